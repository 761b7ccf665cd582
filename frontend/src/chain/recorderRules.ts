// The recorder's rules that do not need the page: how devices are shown and
// preferred, what start_recording is given, and when the silence monitor
// stops a recording.

import type { ArgsOf } from "../lib/bridge";
import type { AudioDevice, ModelInfo, RecordingMode } from "../types";

export const BLACKHOLE_DISPLAY_NAME = "Tavimor Virtual Mic (BlackHole)";
export const MEETING_DEVICE_NAME = "Tavimor Audio";

/** Seconds of silence after which a recording is stopped (strictly more). */
export const SILENCE_STOP_SECONDS = 25;
/** Seconds of silence after which the status line shows the count. */
export const SILENCE_NOTE_SECONDS = 10;

/** Devices as shown: a BlackHole device gets the virtual mic's name and keeps its id. */
export function showDevices(devices: readonly AudioDevice[]): AudioDevice[] {
  return devices.map((d) => (d.name.includes("BlackHole") ? { id: d.id, name: BLACKHOLE_DISPLAY_NAME } : { ...d }));
}

/** The meeting device: exactly "Tavimor Audio", else the first "Tavimor Virtual" one. */
export function meetingDevice(shown: readonly AudioDevice[]): AudioDevice | undefined {
  return shown.find((d) => d.name === MEETING_DEVICE_NAME) ?? shown.find((d) => d.name.includes("Tavimor Virtual"));
}

/** The device picked when none is selected, from the shown names; undefined for an empty list. */
export function preferredDevice(shown: readonly AudioDevice[], mode: RecordingMode): AudioDevice | undefined {
  if (mode === "meeting") return meetingDevice(shown) ?? shown[0];
  return shown.find((d) => !d.name.includes("Tavimor") && !d.name.includes("BlackHole")) ?? shown[0];
}

export interface StartRequest {
  deviceId: string;
  savePath: string;
  /** Only for the start that a join makes: the meeting's subject. */
  customFilename: string | null;
  waitForSpeech: boolean;
  mode: RecordingMode;
  blockedApps: readonly string[];
}

/** The arguments of start_recording. */
export function startRecordingArgs(request: StartRequest): ArgsOf<"start_recording"> {
  return {
    deviceId: request.deviceId,
    savePath: request.savePath === "" ? null : request.savePath,
    customFilename: request.customFilename === "" ? null : request.customFilename,
    waitForSpeech: request.waitForSpeech,
    mode: request.mode,
    excludedApps: [...request.blockedApps],
  };
}

/** Seconds since the last speech report, with fractions. */
export function silenceSeconds(now: number, lastSpeechTime: number): number {
  return (now - lastSpeechTime) / 1000;
}

export interface MonitorState {
  silence: number;
  isVisible: boolean;
  /** The open recording's stop has begun (a chain of an earlier one does not count). */
  processing: boolean;
  /** Set once the monitor has asked for a stop, until the next start. */
  stopRequested: boolean;
}

/** Whether this tick of the silence monitor stops the recording. */
export function shouldAutoStop(state: MonitorState): boolean {
  return state.isVisible && !state.processing && !state.stopRequested && state.silence > SILENCE_STOP_SECONDS;
}

/** The status line: the status text, with the silence count after 10 s of silence while recording. */
export function statusLine(status: string, recording: boolean, paused: boolean, waiting: boolean, silence: number): string {
  if (recording && !paused && !waiting && silence > SILENCE_NOTE_SECONDS) {
    return `${status} Silence detected: ${Math.floor(silence)}s`;
  }
  return status;
}

/** Models sorted by name with a locale-aware comparison. */
export function sortModels(models: readonly ModelInfo[]): ModelInfo[] {
  return [...models].sort((a, b) => a.name.localeCompare(b.name));
}
