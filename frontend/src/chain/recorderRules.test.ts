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
  silenceStopApplies,
  waitingForMeetingAudio,
  yieldsToJoin,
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
  const T0 = 1_000_000;
  const recording: RecorderPhase = { kind: "recording", paused: false };
  const open = (over: Partial<RecorderState> = {}): RecorderState => ({
    ...RECORDER_IDLE,
    phase: recording,
    lastSpeechAt: T0,
    ...over,
  });
  const after = (seconds: number) => T0 + seconds * 1000;
  it.each([
    { name: "more than 25 s stops", state: open(), now: after(25.001), stop: true },
    { name: "exactly 25 s does not", state: open(), now: after(25), stop: false },
    { name: "hidden view keeps counting", state: open(), now: after(90), visible: false, stop: false },
    { name: "a closed recording is not stopped", state: open({ phase: { kind: "processing" }, chainsRunning: 1 }), now: after(90), stop: false },
    { name: "a pause holds it", state: open({ phase: { kind: "recording", paused: true } }), now: after(90), stop: false },
    { name: "a stand-by holds it", state: open({ phase: { kind: "waiting" } }), now: after(90), stop: false },
    { name: "it fires only once", state: open({ stopRequested: true }), now: after(90), stop: false },
    {
      name: "a joined meeting before its end stays open",
      state: open({ meeting: { subject: "Board meeting", endsAt: after(3600) } }),
      now: after(3599),
      stop: false,
    },
    {
      name: "a joined meeting past its end stops as any recording",
      state: open({ meeting: { subject: "Board meeting", endsAt: after(60) } }),
      now: after(61),
      stop: true,
    },
    {
      name: "a joined meeting without a known end stays open",
      state: open({ meeting: { subject: "Board meeting", endsAt: null } }),
      now: after(7200),
      stop: false,
    },
  ])("$name", ({ state, now, visible, stop }) => {
    expect(shouldAutoStop(state, now, visible ?? true)).toBe(stop);
  });

  it("applies the silence stop to a meeting only once its scheduled end has passed", () => {
    const meeting = (endsAt: number | null) => open({ meeting: { subject: "M", endsAt } });
    expect(silenceStopApplies(open(), T0)).toBe(true);
    expect(silenceStopApplies(meeting(T0), T0)).toBe(false);
    expect(silenceStopApplies(meeting(T0), T0 + 1)).toBe(true);
    expect(silenceStopApplies(meeting(null), T0 + 1e9)).toBe(false);
  });

  it("counts the silence afresh from a resume, not through the pause", () => {
    let state = recorderStep(open(), { type: "paused" });
    state = recorderStep(state, { type: "resumed", at: after(60) });
    expect(shouldAutoStop(state, after(61), true)).toBe(false);
    expect(shouldAutoStop(state, after(85), true)).toBe(false);
    expect(shouldAutoStop(state, after(85.5), true)).toBe(true);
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
  const at = (phase: RecorderPhase, chainsRunning = 0, over: Partial<RecorderState> = {}): RecorderState => ({
    ...RECORDER_IDLE,
    phase,
    chainsRunning,
    ...over,
  });
  const start: RecorderEvent = { type: "start", meeting: null };
  const heard = { speechSeen: true, lastSpeechAt: 5 };

  it.each<{ name: string; from: RecorderState; event: RecorderEvent; to: RecorderState }>([
    { name: "a start begins from idle", from: at(idle), event: start, to: at(starting) },
    { name: "a start begins while a chain runs", from: at(processing, 1), event: start, to: at(starting, 1) },
    { name: "a start leaves an open recording open", from: at(recording), event: start, to: at(recording) },
    { name: "a failed start is idle", from: at(starting), event: { type: "startFailed" }, to: at(idle) },
    { name: "a failed start shows the running chain", from: at(starting, 1), event: { type: "startFailed" }, to: at(processing, 1) },
    { name: "a start records", from: at(starting), event: { type: "started", waitForSpeech: false, at: 5 }, to: at(recording, 0, { lastSpeechAt: 5 }) },
    { name: "a standby start waits", from: at(starting, 2), event: { type: "started", waitForSpeech: true, at: 5 }, to: at(waiting, 2, { lastSpeechAt: 5 }) },
    { name: "audio ends the wait", from: at(waiting), event: { type: "audioDetected", at: 5 }, to: at(recording, 0, heard) },
    { name: "audio keeps a pause", from: at(paused), event: { type: "audioDetected", at: 5 }, to: at(paused, 0, heard) },
    { name: "audio after the stop changes nothing", from: at(processing, 1), event: { type: "audioDetected", at: 5 }, to: at(processing, 1) },
    { name: "pause", from: at(recording), event: { type: "paused" }, to: at(paused) },
    { name: "resume", from: at(paused), event: { type: "resumed", at: 5 }, to: at(recording, 0, { lastSpeechAt: 5 }) },
    { name: "no pause while waiting", from: at(waiting), event: { type: "paused" }, to: at(waiting) },
    { name: "a pause answered after the stop changes nothing", from: at(processing, 1), event: { type: "paused" }, to: at(processing, 1) },
    { name: "stop of a recording starts its chain", from: at(recording), event: { type: "stop" }, to: at(processing, 1) },
    { name: "stop of a paused recording", from: at(paused), event: { type: "stop" }, to: at(processing, 1) },
    { name: "cancel of a waiting recording ends the loop", from: at(waiting), event: { type: "stop" }, to: at(processing, 1, { loopCancelled: true }) },
    { name: "a new start re-arms the loop", from: at(idle, 0, { loopCancelled: true }), event: start, to: at(starting) },
    { name: "a speech report counts while open", from: at(waiting), event: { type: "speech", at: 5 }, to: at(waiting, 0, heard) },
    { name: "a speech report after the stop changes nothing", from: at(processing, 1), event: { type: "speech", at: 5 }, to: at(processing, 1) },
    {
      name: "a stop takes the recording's meeting and speech with it",
      from: at(recording, 0, { ...heard, meeting: { subject: "M", endsAt: null }, stopRequested: true }),
      event: { type: "stop" },
      to: at(processing, 1, { lastSpeechAt: 5 }),
    },
    { name: "a stand-by gives way to a join's start", from: at(waiting, 1, heard), event: { type: "standbyYielded" }, to: at(starting, 1, { lastSpeechAt: 5 }) },
    { name: "a recording does not give way", from: at(recording), event: { type: "standbyYielded" }, to: at(recording) },
    {
      name: "a join's start carries its meeting",
      from: at(idle),
      event: { type: "start", meeting: { subject: "M", endsAt: 9 } },
      to: at(starting, 0, { meeting: { subject: "M", endsAt: 9 } }),
    },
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
      { type: "start", meeting: null },
      { type: "started", waitForSpeech: false, at: 5 },
      { type: "stop" },
      { type: "start", meeting: null },
      { type: "started", waitForSpeech: true, at: 5 },
      { type: "audioDetected", at: 3 },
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

  it("gives way to a join only while standing by, and says a meeting waits for its audio until it is heard", () => {
    const meeting = { subject: "Board meeting", endsAt: null };
    expect([idle, starting, waiting, recording, paused, processing].map((p) => yieldsToJoin(at(p)))).toEqual([
      false, false, true, false, false, false,
    ]);
    let state = recorderStep(at(idle), { type: "start", meeting });
    state = recorderStep(state, { type: "started", waitForSpeech: false, at: 1 });
    expect(waitingForMeetingAudio(state)).toBe(true);
    expect(waitingForMeetingAudio(at(recording))).toBe(false);
    state = recorderStep(state, { type: "speech", at: 2 });
    expect(waitingForMeetingAudio(state)).toBe(false);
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
