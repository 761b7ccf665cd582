// The import's processing chain: a chosen audio or video file is converted
// when it is a WAV file, cut into chunks when it is large, transcribed,
// summarised with the prompt its keywords choose, and stored in the history.
// Progress shows in notifications and in the view's phase, not in a status
// line. Also the rules for accepting a file and for showing its metadata.


import {
  errorText,
  isBlank,
  sizeInMiB,
  removeWorkFiles,
  summarizeOrKeepTranscript,
  transcribeWholeOrChunked,
  type ChainOutputs,
  type Invoke,
  type SummaryRequest,
} from "./common";
import { chainLog } from "../lib/activityLog";

export type ImportPhase = "idle" | "validating" | "transcribing" | "summarizing" | "complete";

/**
 * The extensions the import takes, in the order they are offered: the common
 * audio formats, then the containers that meeting and screen recorders on this
 * system write. Whether a file holds audio is ffprobe's to say, not its name's.
 */
export const ACCEPTED_EXTENSIONS = ["mp3", "mp4", "m4a", "wav", "flac", "ogg", "aac", "wma", "webm", "mkv", "mov", "opus"] as const;

/** The accepted formats as named to the user: "MP3, MP4, ..., OPUS". */
export const ACCEPTED_FORMATS_TEXT = ACCEPTED_EXTENSIONS.join(", ").toUpperCase();

/** The lower-cased text after the path's last "."; "" when there is none. */
export function extensionOf(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
}

export function isAcceptedFile(path: string): boolean {
  return (ACCEPTED_EXTENSIONS as readonly string[]).includes(extensionOf(path));
}

export const UNSUPPORTED_FORMAT_MESSAGE = "Unsupported format. Supported: " + ACCEPTED_FORMATS_TEXT;

/** The last part of the path (split at "/" or "\") without its last extension. */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/);
  const name = parts[parts.length - 1] ?? "";
  const dot = name.lastIndexOf(".");
  return dot < 0 ? name : name.slice(0, dot);
}

/** Whole minutes, ":", whole seconds with two digits (125.9 s gives "2:05"). */
export function formatDuration(seconds: number): string {
  const whole = Math.floor(seconds);
  const minutes = Math.floor(whole / 60);
  return `${minutes}:${String(whole % 60).padStart(2, "0")}`;
}

/** Below 1 MiB in KB with one decimal, else in MB with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${sizeInMiB(bytes).toFixed(1)} MB`;
}

export interface ImportChainInput extends SummaryRequest {
  filePath: string | null;
}

export interface ImportChainHooks extends ChainOutputs {
  setPhase: (phase: ImportPhase) => void;
  onComplete: () => void;
  /** Runs `fn` after `ms` (the switch to the transcription tab). */
  later: (fn: () => void, ms: number) => void;
  /** Chunk `n` of `count` is being transcribed (large files only). */
  onChunk?: (n: number, count: number) => void;
}

/**
 * "skipped": no file, or no credentials; "no-speech": the transcript was
 * empty; "done": summary made and stored; "failed": a command failed (a
 * failed summary still stores the transcript, with an empty summary).
 */
export type ImportChainOutcome = "skipped" | "no-speech" | "done" | "failed";

/** Each phase of an import as a line of the log. */
const PHASE_STEPS: Record<ImportPhase, string> = {
  idle: "",
  validating: "preparing the file",
  transcribing: "transcribing",
  summarizing: "summarizing",
  complete: "stored in the history",
};

/** The import, with its steps and outcome in the log file. */
export async function runImportChain(
  invoke: Invoke,
  input: ImportChainInput,
  hooks: ImportChainHooks,
): Promise<ImportChainOutcome> {
  if (!input.filePath) return "skipped";
  const log = chainLog("Import", baseName(input.filePath));
  const outcome = await importFile(invoke, input, {
    ...hooks,
    setPhase: (phase) => {
      log.step(PHASE_STEPS[phase]);
      hooks.setPhase(phase);
    },
    onChunk: (n, count) => {
      log.step(`transcribing chunk ${n} of ${count}`);
      hooks.onChunk?.(n, count);
    },
  });
  log.outcome(outcome);
  return outcome;
}

async function importFile(
  invoke: Invoke,
  input: ImportChainInput,
  hooks: ImportChainHooks,
): Promise<ImportChainOutcome> {
  if (!input.filePath) return "skipped";
  if (!input.apiKey || !input.productId) {
    hooks.addToast("Please configure API key in Settings", "error");
    return "skipped";
  }
  // The MP3 made for the service lives in the work folder until the chain ends.
  const workFiles: string[] = [];
  try {
    let file = input.filePath;
    if (file.toLowerCase().endsWith(".wav")) {
      hooks.setPhase("validating");
      hooks.addToast("Converting WAV to MP3...", "info", 2000);
      file = await invoke("convert_import_to_mp3", { filePath: file });
      workFiles.push(file);
    }

    const metadata = await invoke("get_audio_metadata", { filePath: file });

    const transcript = await transcribeWholeOrChunked(invoke, file, metadata.size, true, input, {
      addToast: hooks.addToast,
      onSplitting: (sizeMiB) => {
        hooks.setPhase("validating");
        hooks.addToast(`Large file (${sizeMiB.toFixed(1)}MB). Splitting into chunks...`, "info", 4000);
      },
      onChunk: (n, count) => {
        hooks.setPhase("transcribing");
        hooks.onChunk?.(n, count);
        hooks.addToast(`Transcribing chunk ${n}/${count}...`, "info", 2000);
      },
      onWhole: () => hooks.setPhase("transcribing"),
    });

    hooks.setTranscription(transcript);
    if (isBlank(transcript)) {
      hooks.addToast("No speech detected in file", "error");
      hooks.setPhase("idle");
      return "no-speech";
    }

    const summary = await summarizeOrKeepTranscript(
      invoke,
      transcript,
      input,
      hooks.onSaveToHistory,
      ({ name }) => hooks.addToast(`Smart Select: Switched to "${name}"`, "info", 3000),
      () => hooks.setPhase("summarizing"),
    );

    hooks.setSummary(summary);
    hooks.onSaveToHistory(transcript, summary);
    hooks.setPhase("complete");
    hooks.addToast("Import complete!", "success", 3000);
    hooks.later(hooks.onComplete, 1000);
    return "done";
  } catch (error) {
    hooks.logError("Processing error:", error);
    hooks.addToast("Error: " + errorText(error), "error");
    hooks.setPhase("idle");
    return "failed";
  } finally {
    await removeWorkFiles(invoke, workFiles);
  }
}
