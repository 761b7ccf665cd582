import { describe, expect, it } from "vitest";
import type { AudioDevice } from "../types";
import {
  isOpen,
  meetingDevice,
  RECORDER_IDLE,
  recorderLook,
  recorderStep,
  type RecorderEvent,
  type RecorderPhase,
  type RecorderState,
  preferredDevice,
  shouldAutoStop,
  showDevices,
  startRecordingArgs,
  statusLine,
} from "./recorderRules";

const dev = (name: string): AudioDevice => ({ id: name, name });

describe("device list", () => {
  it("shows a BlackHole device under the virtual mic's name and keeps its id", () => {
    expect(showDevices([dev("BlackHole 2ch"), dev("test_mic")])).toEqual([
      { id: "BlackHole 2ch", name: "Tavimor Virtual Mic (BlackHole)" },
      { id: "test_mic", name: "test_mic" },
    ]);
  });

  const cases: Array<{ name: string; devices: string[]; mode: "voice" | "meeting"; expected: string | undefined }> = [
    { name: "meeting prefers Tavimor Audio exactly", devices: ["Mic", "BlackHole 2ch", "Tavimor Audio"], mode: "meeting", expected: "Tavimor Audio" },
    { name: "meeting falls back to a BlackHole device", devices: ["Mic", "BlackHole 2ch"], mode: "meeting", expected: "BlackHole 2ch" },
    { name: "meeting does not take a name merely containing Tavimor Audio", devices: ["Mic", "Tavimor Audio 2"], mode: "meeting", expected: "Mic" },
    { name: "meeting without a meeting device takes the first", devices: ["Mic", "Other"], mode: "meeting", expected: "Mic" },
    { name: "voice skips Tavimor and BlackHole devices", devices: ["Tavimor Audio", "BlackHole 2ch", "test_mic"], mode: "voice", expected: "test_mic" },
    { name: "voice with only virtual devices takes the first", devices: ["Tavimor Audio", "BlackHole 2ch"], mode: "voice", expected: "Tavimor Audio" },
    { name: "an empty list selects nothing", devices: [], mode: "voice", expected: undefined },
  ];

  it.each(cases)("$name", ({ devices, mode, expected }) => {
    expect(preferredDevice(showDevices(devices.map(dev)), mode)?.id).toBe(expected);
  });

  it("finds the join's device: Tavimor Audio, else a virtual mic, else none", () => {
    expect(meetingDevice(showDevices(["BlackHole 2ch", "Tavimor Audio"].map(dev)))?.id).toBe("Tavimor Audio");
    expect(meetingDevice(showDevices(["Mic", "BlackHole 16ch"].map(dev)))?.id).toBe("BlackHole 16ch");
    expect(meetingDevice(showDevices(["Mic"].map(dev)))).toBeUndefined();
  });
});

describe("start_recording arguments", () => {
  it.each([
    {
      name: "empty folder and subject become null",
      request: { deviceId: "", savePath: "", customFilename: "", waitForSpeech: false, mode: "voice" as const, blockedApps: [] },
      expected: { deviceId: "", savePath: null, customFilename: null, waitForSpeech: false, mode: "voice", excludedApps: [] },
    },
    {
      name: "a join passes its subject and the blocked apps",
      request: {
        deviceId: "Tavimor Audio",
        savePath: "/rec",
        customFilename: "Weekly / Sync",
        waitForSpeech: true,
        mode: "meeting" as const,
        blockedApps: ["org.app.one"],
      },
      expected: {
        deviceId: "Tavimor Audio",
        savePath: "/rec",
        customFilename: "Weekly / Sync",
        waitForSpeech: true,
        mode: "meeting",
        excludedApps: ["org.app.one"],
      },
    },
    {
      name: "other starts pass null",
      request: { deviceId: "m", savePath: "/r", customFilename: null, waitForSpeech: false, mode: "voice" as const, blockedApps: [] },
      expected: { deviceId: "m", savePath: "/r", customFilename: null, waitForSpeech: false, mode: "voice", excludedApps: [] },
    },
  ])("$name", ({ request, expected }) => {
    expect(startRecordingArgs(request)).toEqual(expected);
  });
});

describe("silence monitor", () => {
  const base = { isVisible: true, processing: false, stopRequested: false };
  it.each([
    { name: "more than 25 s stops", state: { ...base, silence: 25.001 }, stop: true },
    { name: "exactly 25 s does not", state: { ...base, silence: 25 }, stop: false },
    { name: "hidden view keeps counting", state: { ...base, silence: 90, isVisible: false }, stop: false },
    { name: "a running chain holds it", state: { ...base, silence: 90, processing: true }, stop: false },
    { name: "it fires only once", state: { ...base, silence: 90, stopRequested: true }, stop: false },
  ])("$name", ({ state, stop }) => {
    expect(shouldAutoStop(state)).toBe(stop);
  });

  type LineArgs = [string, boolean, boolean, boolean, number];
  it.each<{ args: LineArgs; text: string }>([
    { args: ["Recording...", true, false, false, 12.9], text: "Recording... Silence detected: 12s" },
    { args: ["Recording...", true, false, false, 10], text: "Recording..." },
    { args: ["Paused", true, true, false, 30], text: "Paused" },
    { args: ["Waiting for audio...", true, false, true, 30], text: "Waiting for audio..." },
    { args: ["Ready to record", false, false, false, 30], text: "Ready to record" },
  ])("status line $text", ({ args, text }) => {
    expect(statusLine(...args)).toBe(text);
  });
});

describe("recorder phase", () => {
  const idle: RecorderPhase = { kind: "idle" };
  const starting: RecorderPhase = { kind: "starting" };
  const waiting: RecorderPhase = { kind: "waiting" };
  const recording: RecorderPhase = { kind: "recording", paused: false };
  const paused: RecorderPhase = { kind: "recording", paused: true };
  const processing: RecorderPhase = { kind: "processing" };
  const at = (phase: RecorderPhase, chainsRunning = 0): RecorderState => ({ phase, chainsRunning });

  it.each<{ name: string; from: RecorderState; event: RecorderEvent; to: RecorderState }>([
    { name: "a start begins from idle", from: at(idle), event: { type: "start" }, to: at(starting) },
    { name: "a start begins while a chain runs", from: at(processing, 1), event: { type: "start" }, to: at(starting, 1) },
    { name: "a start leaves an open recording open", from: at(recording), event: { type: "start" }, to: at(recording) },
    { name: "a failed start is idle", from: at(starting), event: { type: "startFailed" }, to: at(idle) },
    { name: "a failed start shows the running chain", from: at(starting, 1), event: { type: "startFailed" }, to: at(processing, 1) },
    { name: "a start records", from: at(starting), event: { type: "started", waitForSpeech: false }, to: at(recording) },
    { name: "a standby start waits", from: at(starting, 2), event: { type: "started", waitForSpeech: true }, to: at(waiting, 2) },
    { name: "audio ends the wait", from: at(waiting), event: { type: "audioDetected" }, to: at(recording) },
    { name: "audio keeps a pause", from: at(paused), event: { type: "audioDetected" }, to: at(paused) },
    { name: "audio after the stop changes nothing", from: at(processing, 1), event: { type: "audioDetected" }, to: at(processing, 1) },
    { name: "pause", from: at(recording), event: { type: "paused" }, to: at(paused) },
    { name: "resume", from: at(paused), event: { type: "resumed" }, to: at(recording) },
    { name: "no pause while waiting", from: at(waiting), event: { type: "paused" }, to: at(waiting) },
    { name: "a pause answered after the stop changes nothing", from: at(processing, 1), event: { type: "paused" }, to: at(processing, 1) },
    { name: "stop of a recording starts its chain", from: at(recording), event: { type: "stop" }, to: at(processing, 1) },
    { name: "stop of a paused recording", from: at(paused), event: { type: "stop" }, to: at(processing, 1) },
    { name: "cancel of a waiting recording", from: at(waiting), event: { type: "stop" }, to: at(processing, 1) },
    { name: "stop of a new recording beside an earlier chain", from: at(recording, 1), event: { type: "stop" }, to: at(processing, 2) },
    { name: "a second stop does nothing", from: at(processing, 1), event: { type: "stop" }, to: at(processing, 1) },
    { name: "no stop while starting", from: at(starting, 1), event: { type: "stop" }, to: at(starting, 1) },
    { name: "no stop when idle", from: at(idle), event: { type: "stop" }, to: at(idle) },
    { name: "the last chain's end is idle", from: at(processing, 1), event: { type: "chainDone" }, to: at(idle) },
    { name: "an earlier chain's end keeps the later one", from: at(processing, 2), event: { type: "chainDone" }, to: at(processing, 1) },
    { name: "a chain's end leaves a new recording alone", from: at(recording, 1), event: { type: "chainDone" }, to: at(recording) },
    { name: "a chain's end leaves a start alone", from: at(starting, 1), event: { type: "chainDone" }, to: at(starting) },
  ])("$name", ({ from, event, to }) => {
    expect(recorderStep(from, event)).toEqual(to);
  });

  it("runs a second recording while the first one's chain runs", () => {
    const events: RecorderEvent[] = [
      { type: "start" },
      { type: "started", waitForSpeech: false },
      { type: "stop" },
      { type: "start" },
      { type: "started", waitForSpeech: true },
      { type: "audioDetected" },
      { type: "stop" },
      { type: "stop" },
      { type: "chainDone" },
      { type: "chainDone" },
    ];
    const seen: Array<[string, number, boolean, string]> = [];
    let state = RECORDER_IDLE;
    for (const event of events) {
      state = recorderStep(state, event);
      seen.push([state.phase.kind, state.chainsRunning, isOpen(state.phase), recorderLook(state)]);
    }
    expect(seen).toEqual([
      ["starting", 0, false, "idle"],
      ["recording", 0, true, "recording"],
      ["processing", 1, false, "processing"],
      ["starting", 1, false, "processing"],
      ["waiting", 1, true, "waiting"],
      ["recording", 1, true, "recording"],
      ["processing", 2, false, "processing"],
      ["processing", 2, false, "processing"],
      ["processing", 1, false, "processing"],
      ["idle", 0, false, "idle"],
    ]);
  });

  it.each<{ state: RecorderState; look: string }>([
    { state: at(idle), look: "idle" },
    { state: at(starting), look: "idle" },
    { state: at(waiting, 1), look: "waiting" },
    { state: at(paused, 1), look: "paused" },
    { state: at(recording), look: "recording" },
    { state: at(processing, 1), look: "processing" },
  ])("looks $look", ({ state, look }) => {
    expect(recorderLook(state)).toBe(look);
  });
});
