// The processing chain after a recording has been stopped: stop the
// recording, convert it to MP3, cut a large meeting recording into chunks,
// transcribe, choose the prompt by keywords, summarise and store the result.
// The recorder view sets up the chain (flags, status) and does the clean-up
// after it; everything between is here, with the command caller and the
// view's callbacks injected, so that it runs the same in tests.

import type { RecordingMode } from "../types";
import {
  errorText,
  fileNameOf,
  isBlank,
  summarizeOrKeepTranscript,
  transcribeWholeOrChunked,
  type ChainOutputs,
  type Invoke,
  type SummaryRequest,
} from "./common";
import { chunkStatus, failedStatus, statusLine, type StatusLine } from "./chainProgress";
import { chainLog } from "../lib/activityLog";

export const NO_SPEECH_TRANSCRIPT = "(No speech detected. Check your microphone settings.)";
export const READY_STATUS = "Ready to record";

export interface RecordingChainInput extends SummaryRequest {
  mode: RecordingMode;
  /** A speech report or the trigger arrived during the recording. */
  speechSeen: boolean;
}

export interface RecordingChainHooks extends ChainOutputs {
  setStatus: (status: StatusLine) => void;
  onRecordingComplete: () => void;
  /** Shows "Ready to record" after `ms`, unless the status has changed meanwhile. */
  resetStatusLater: (ms: number) => void;
  wait: (ms: number) => Promise<void>;
  log: (...parts: unknown[]) => void;
}

/**
 * "discarded": no speech was seen, the WAV file was left alone;
 * "no-speech": the transcript was empty, no summary was asked for;
 * "done": summary made and stored; "failed": a command failed (a failed
 * summary still stores the transcript, with an empty summary).
 */
export type RecordingChainOutcome = "discarded" | "no-speech" | "done" | "failed";

/** The recording's chain, with its steps (the status line's texts) and outcome in the log file. */
export async function runRecordingChain(
  invoke: Invoke,
  input: RecordingChainInput,
  hooks: RecordingChainHooks,
): Promise<RecordingChainOutcome> {
  const log = chainLog("Recording", "");
  const outcome = await processRecording(invoke, input, {
    ...hooks,
    setStatus: (line) => {
      log.step(line.text);
      hooks.setStatus(line);
    },
  });
  log.outcome(outcome);
  return outcome;
}

async function processRecording(
  invoke: Invoke,
  input: RecordingChainInput,
  hooks: RecordingChainHooks,
): Promise<RecordingChainOutcome> {
  try {
    const wavPath = await invoke("stop_recording");

    if (!input.speechSeen) {
      hooks.log("No speech detected during recording. Skipping transcription.");
      hooks.addToast("Recording discarded (No speech/audio detected)", "info");
      hooks.setStatus(statusLine(READY_STATUS));
      return "discarded";
    }

    await hooks.wait(500);
    hooks.addToast("Recording saved locally: " + fileNameOf(wavPath), "success", 3000);
    hooks.setStatus(statusLine("Converting to MP3...", "converting"));
    await hooks.wait(500);

    const mp3Path = await invoke("convert_to_mp3", { wavPath });
    const metadata = await invoke("get_audio_metadata", { filePath: mp3Path });

    // Only a meeting recording is cut into chunks.
    const transcript = await transcribeWholeOrChunked(invoke, mp3Path, metadata.size, input.mode === "meeting", input, {
      addToast: hooks.addToast,
      onSplitting: (sizeMiB) =>
        hooks.setStatus(statusLine(`Large file (${sizeMiB.toFixed(1)}MB). Splitting into chunks...`, "splitting")),
      onChunk: (n, count) => hooks.setStatus(chunkStatus(n, count)),
      onWhole: () => hooks.setStatus(statusLine("Transcribing (Infomaniak Whisper)...", "transcribing")),
    });

    hooks.setTranscription(transcript);

    if (isBlank(transcript)) {
      hooks.setStatus(statusLine("Done (No speech detected)"));
      hooks.setTranscription(NO_SPEECH_TRANSCRIPT);
      hooks.resetStatusLater(3000);
      return "no-speech";
    }

    const summary = await summarizeOrKeepTranscript(
      invoke,
      transcript,
      input,
      hooks.onSaveToHistory,
      ({ name }, matches) => {
        hooks.log(`Smart Select: Switched to '${name}' with ${matches} matches.`);
        hooks.setStatus(statusLine(`Smart Select: Using "${name}"...`, "summarizing"));
        hooks.addToast(`Smart Select: Switched to "${name}"`, "success", 4000);
      },
      () => hooks.setStatus(statusLine(`Summarizing (${input.selectedModel})...`, "summarizing")),
    );

    hooks.setSummary(summary);
    hooks.onSaveToHistory(transcript, summary);
    hooks.setStatus(statusLine("Done!"));
    hooks.addToast("Transcription & Summary complete!", "success", 4000);
    hooks.onRecordingComplete();
    hooks.resetStatusLater(3000);
    return "done";
  } catch (error) {
    const message = errorText(error);
    hooks.logError("Processing error:", error);
    hooks.setStatus(failedStatus(message));
    hooks.addToast("Error processing: " + message, "error");
    return "failed";
  }
}
