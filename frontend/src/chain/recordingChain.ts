// The processing chain after a recording has been stopped: stop the
// recording, convert it to MP3, cut a large meeting recording into chunks,
// transcribe, choose the prompt by keywords, summarise and store the result.
// The recorder view sets up the chain (flags, status) and does the clean-up
// after it; everything between is here, with the command caller and the
// view's callbacks injected, so that it runs the same in tests.

import type { RecordingMode } from "../types";
import {
  CHUNK_MINUTES,
  CHUNK_THRESHOLD_BYTES,
  errorText,
  fileNameOf,
  isBlank,
  sizeInMiB,
  summarizeOrKeepTranscript,
  transcribeFiles,
  type ChainOutputs,
  type Invoke,
  type SummaryRequest,
} from "./common";

export const NO_SPEECH_TRANSCRIPT = "(No speech detected. Check your microphone settings.)";
export const READY_STATUS = "Ready to record";

export interface RecordingChainInput extends SummaryRequest {
  mode: RecordingMode;
  /** A speech report or the trigger arrived during the recording. */
  speechSeen: boolean;
}

export interface RecordingChainHooks extends ChainOutputs {
  setStatus: (text: string) => void;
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

export async function runRecordingChain(
  invoke: Invoke,
  input: RecordingChainInput,
  hooks: RecordingChainHooks,
): Promise<RecordingChainOutcome> {
  try {
    const wavPath = await invoke("stop_recording");

    if (!input.speechSeen) {
      hooks.log("No speech detected during recording. Skipping transcription.");
      hooks.addToast("Recording discarded (No speech/audio detected)", "info");
      hooks.setStatus(READY_STATUS);
      return "discarded";
    }

    await hooks.wait(500);
    hooks.addToast("Recording saved locally: " + fileNameOf(wavPath), "success", 3000);
    hooks.setStatus("Converting to MP3...");
    await hooks.wait(500);

    const mp3Path = await invoke("convert_to_mp3", { wavPath });
    const metadata = await invoke("get_audio_metadata", { filePath: mp3Path });
    const sizeMiB = sizeInMiB(metadata.size);

    let transcript: string;
    if (input.mode === "meeting" && metadata.size >= CHUNK_THRESHOLD_BYTES) {
      hooks.setStatus(`Large file (${sizeMiB.toFixed(1)}MB). Splitting into chunks...`);
      const chunks = await invoke("chunk_audio", { filePath: mp3Path, chunkMinutes: CHUNK_MINUTES });
      hooks.addToast(`Processing ${chunks.length} chunks...`, "info", 4000);
      transcript = await transcribeFiles(invoke, chunks, input, (n, count) =>
        hooks.setStatus(`Transcribing chunk ${n}/${count}...`),
      );
      hooks.addToast("All chunks transcribed successfully!", "success", 3000);
    } else {
      hooks.setStatus("Transcribing (Infomaniak Whisper)...");
      transcript = await transcribeFiles(invoke, [mp3Path], input);
    }

    hooks.setTranscription(transcript);

    if (isBlank(transcript)) {
      hooks.setStatus("Done (No speech detected)");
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
        hooks.setStatus(`Smart Select: Using "${name}"...`);
        hooks.addToast(`Smart Select: Switched to "${name}"`, "success", 4000);
      },
      () => hooks.setStatus(`Summarizing (${input.selectedModel})...`),
    );

    hooks.setSummary(summary);
    hooks.onSaveToHistory(transcript, summary);
    hooks.setStatus("Done!");
    hooks.addToast("Transcription & Summary complete!", "success", 4000);
    hooks.onRecordingComplete();
    hooks.resetStatusLater(3000);
    return "done";
  } catch (error) {
    const message = errorText(error);
    hooks.logError("Processing error:", error);
    hooks.setStatus("Error: " + message);
    hooks.addToast("Error processing: " + message, "error");
    return "failed";
  }
}
