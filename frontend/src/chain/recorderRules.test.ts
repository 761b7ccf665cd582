import { describe, expect, it } from "vitest";
import type { AudioDevice } from "../types";
import {
  meetingDevice,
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
