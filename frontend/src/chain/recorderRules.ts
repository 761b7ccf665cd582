// The recorder's rules that do not need the page: where a recording stands
// (its phase and the processing chains still running), how devices are shown
// and preferred, what start_recording is given, and when the silence monitor
// stops a recording.

import type { ArgsOf } from "../lib/bridge";
import type { AudioDevice, ModelInfo, RecordingMode } from "../types";

export const BLACKHOLE_DISPLAY_NAME = "Tavimor Virtual Mic (BlackHole)";
export const MEETING_DEVICE_NAME = "Tavimor Audio";

/** Seconds of silence after which a recording is stopped (strictly more). */
export const SILENCE_STOP_SECONDS = 25;
/** Seconds of silence after which the status line shows the count. */
export const SILENCE_NOTE_SECONDS = 10;

// ---------------------------------------------------------------------------
// The recorder's phase

/** Where the recorder stands. */
export type RecorderPhase =
  /** No recording open and no chain running. */
  | { kind: "idle" }
  /** start_recording has been asked and has not answered. */
  | { kind: "starting" }
  /** A recording is open and stands by until audio begins. */
  | { kind: "waiting" }
  /** A recording is open and records (or is paused). */
  | { kind: "recording"; paused: boolean }
  /** No recording open; a processing chain runs. */
  | { kind: "processing" };

export interface RecorderState {
  phase: RecorderPhase;
  /**
   * Processing chains still running. A new recording may be started, and
   * stopped, while the chain of an earlier one still runs, so this is a count
   * apart from the phase.
   */
  chainsRunning: number;
}

export type RecorderEvent =
  /** A start has begun. */
  | { type: "start" }
  /** start_recording failed. */
  | { type: "startFailed" }
  /** start_recording succeeded: the recording is open. */
  | { type: "started"; waitForSpeech: boolean }
  /** The native side began recording a recording that stood by. */
  | { type: "audioDetected" }
  | { type: "paused" }
  | { type: "resumed" }
  /** The open recording's stop has begun: its chain starts. */
  | { type: "stop" }
  /** A chain (of this or an earlier recording) has ended. */
  | { type: "chainDone" };

export const RECORDER_IDLE: RecorderState = { phase: { kind: "idle" }, chainsRunning: 0 };

/** Whether a recording is open: started and its stop not yet begun. */
export function isOpen(phase: RecorderPhase): boolean {
  return phase.kind === "waiting" || phase.kind === "recording";
}

export function isPaused(phase: RecorderPhase): boolean {
  return phase.kind === "recording" && phase.paused;
}

/** The phase when no recording is open: processing while any chain runs. */
function closed(chainsRunning: number): RecorderPhase {
  return chainsRunning > 0 ? { kind: "processing" } : { kind: "idle" };
}

/** The state after `event`; an event that does not apply to the phase leaves the state as it is. */
export function recorderStep(state: RecorderState, event: RecorderEvent): RecorderState {
  const { phase, chainsRunning } = state;
  switch (event.type) {
    case "start":
      // An open recording stays open until the new start answers.
      return isOpen(phase) ? state : { phase: { kind: "starting" }, chainsRunning };
    case "startFailed":
      return { phase: closed(chainsRunning), chainsRunning };
    case "started":
      return { phase: event.waitForSpeech ? { kind: "waiting" } : { kind: "recording", paused: false }, chainsRunning };
    case "audioDetected":
      return phase.kind === "waiting" ? { phase: { kind: "recording", paused: false }, chainsRunning } : state;
    case "paused":
    case "resumed":
      return phase.kind === "recording" ? { phase: { kind: "recording", paused: event.type === "paused" }, chainsRunning } : state;
    case "stop":
      // Once per recording: a second stop of it, or a stop with none open, does nothing.
      return isOpen(phase) ? { phase: { kind: "processing" }, chainsRunning: chainsRunning + 1 } : state;
    case "chainDone": {
      const running = Math.max(0, chainsRunning - 1);
      return { phase: phase.kind === "processing" ? closed(running) : phase, chainsRunning: running };
    }
  }
}

/** How the view draws the state: a chain shows while no recording is open. */
export type RecorderLook = "idle" | "processing" | "waiting" | "paused" | "recording";

export function recorderLook(state: RecorderState): RecorderLook {
  const { phase } = state;
  if (phase.kind === "waiting") return "waiting";
  if (phase.kind === "recording") return phase.paused ? "paused" : "recording";
  return state.chainsRunning > 0 ? "processing" : "idle";
}

// ---------------------------------------------------------------------------
// Devices and the start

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
