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

/** The meeting a join started the open recording for. */
export interface RecordingMeeting {
  subject: string;
  /** The event's scheduled end (milliseconds since the epoch); null when the calendar gave none. */
  endsAt: number | null;
}

export interface RecorderState {
  phase: RecorderPhase;
  /**
   * Processing chains still running. A new recording may be started, and
   * stopped, while the chain of an earlier one still runs, so this is a count
   * apart from the phase.
   */
  chainsRunning: number;
  /** The meeting of the open (or starting) recording when a join started it; null for any other start. */
  meeting: RecordingMeeting | null;
  /** A speech report or the trigger has come since the open recording started. */
  speechSeen: boolean;
  /** Where the silence count starts: the start, the last speech report or the last resume (ms since the epoch). */
  lastSpeechAt: number;
  /** The silence monitor has asked the open recording to stop. */
  stopRequested: boolean;
  /** Cancel of a stand-by ends the auto-start loop until the next start. */
  loopCancelled: boolean;
}

export type RecorderEvent =
  /** A start has begun; `meeting` for the start a join makes. */
  | { type: "start"; meeting: RecordingMeeting | null }
  /** start_recording failed. */
  | { type: "startFailed" }
  /** start_recording succeeded at `at`: the recording is open. */
  | { type: "started"; waitForSpeech: boolean; at: number }
  /** A speech report at `at`. */
  | { type: "speech"; at: number }
  /** The native side began, at `at`, recording a recording that stood by. */
  | { type: "audioDetected"; at: number }
  | { type: "paused" }
  | { type: "resumed"; at: number }
  /** The silence monitor stops the open recording. */
  | { type: "autoStop" }
  /** The open recording's stop has begun: its chain starts. */
  | { type: "stop" }
  /**
   * A stand-by that has recorded nothing ends without a chain, because a
   * join's start takes its place at once.
   */
  | { type: "standbyYielded" }
  /** A chain (of this or an earlier recording) has ended. */
  | { type: "chainDone" };

export const RECORDER_IDLE: RecorderState = {
  phase: { kind: "idle" },
  chainsRunning: 0,
  meeting: null,
  speechSeen: false,
  lastSpeechAt: 0,
  stopRequested: false,
  loopCancelled: false,
};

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

/** What belongs to one open recording, as it is when none is open. */
const NO_RECORDING = { meeting: null, speechSeen: false, stopRequested: false } as const;

/** The state after `event`; an event that does not apply to the phase leaves the state as it is. */
export function recorderStep(state: RecorderState, event: RecorderEvent): RecorderState {
  const { phase, chainsRunning } = state;
  switch (event.type) {
    case "start":
      // An open recording stays open until the new start answers.
      if (isOpen(phase)) return state;
      return { ...state, ...NO_RECORDING, phase: { kind: "starting" }, meeting: event.meeting, loopCancelled: false };
    case "startFailed":
      return phase.kind === "starting" ? { ...state, ...NO_RECORDING, phase: closed(chainsRunning) } : state;
    case "started":
      if (phase.kind !== "starting") return state;
      return {
        ...state,
        phase: event.waitForSpeech ? { kind: "waiting" } : { kind: "recording", paused: false },
        speechSeen: false,
        stopRequested: false,
        lastSpeechAt: event.at,
      };
    case "speech":
      return isOpen(phase) ? { ...state, speechSeen: true, lastSpeechAt: event.at } : state;
    case "audioDetected":
      if (!isOpen(phase)) return state;
      return {
        ...state,
        phase: phase.kind === "waiting" ? { kind: "recording", paused: false } : phase,
        speechSeen: true,
        lastSpeechAt: event.at,
      };
    case "paused":
      return phase.kind === "recording" ? { ...state, phase: { kind: "recording", paused: true } } : state;
    case "resumed":
      // The pause is no silence of the recording: the count starts afresh.
      return phase.kind === "recording"
        ? { ...state, phase: { kind: "recording", paused: false }, lastSpeechAt: event.at }
        : state;
    case "autoStop":
      return isOpen(phase) ? { ...state, stopRequested: true } : state;
    case "stop":
      // Once per recording: a second stop of it, or a stop with none open, does nothing.
      if (!isOpen(phase)) return state;
      return {
        ...state,
        ...NO_RECORDING,
        phase: { kind: "processing" },
        chainsRunning: chainsRunning + 1,
        // A cancelled stand-by ends the loop; a stopped recording keeps it.
        loopCancelled: phase.kind === "waiting",
      };
    case "standbyYielded":
      return phase.kind === "waiting" ? { ...state, ...NO_RECORDING, phase: { kind: "starting" } } : state;
    case "chainDone": {
      const running = Math.max(0, chainsRunning - 1);
      return { ...state, phase: phase.kind === "processing" ? closed(running) : phase, chainsRunning: running };
    }
  }
}

/** A stand-by that has recorded nothing yet: a join ends it and records the meeting instead. */
export function yieldsToJoin(state: RecorderState): boolean {
  return state.phase.kind === "waiting";
}

/**
 * Whether a long silence stops the open recording: always for one started by
 * hand or by the stand-by loop; for a joined meeting's only once the event's
 * scheduled end has passed (a meeting without a known end stays open until
 * the user stops it), since a waiting room or a break is no end of the meeting.
 */
export function silenceStopApplies(state: RecorderState, now: number): boolean {
  const { meeting } = state;
  if (meeting === null) return true;
  return meeting.endsAt !== null && now > meeting.endsAt;
}

/** A joined meeting's recording that has heard nothing yet: it waits for the meeting's audio. */
export function waitingForMeetingAudio(state: RecorderState): boolean {
  return state.meeting !== null && state.phase.kind === "recording" && !state.speechSeen;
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

/** Whether this tick of the silence monitor, at `now`, stops the open recording. */
export function shouldAutoStop(state: RecorderState, now: number, isVisible: boolean): boolean {
  if (state.phase.kind !== "recording" || state.phase.paused || state.stopRequested || !isVisible) return false;
  return silenceStopApplies(state, now) && silenceSeconds(now, state.lastSpeechAt) > SILENCE_STOP_SECONDS;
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
