// What the recorder's and the import's processing chains share: the command
// caller they are given, the chunking rule, and the transcription of one file
// or of its chunks in order.

import { errorText, type Invoke } from "../lib/bridge";
import type { AddToast, SaveToHistory, SetText, SummaryPrompt } from "../types";
import { smartSelectPrompt } from "./smartSelectPrompt";

export type { AddToast, Invoke, SaveToHistory, SetText };

/** MP3 files of this size or more are cut into chunks before transcription. */
export const CHUNK_THRESHOLD_BYTES = 18 * 1024 * 1024;
/** Length of one chunk. */
export const CHUNK_MINUTES = 10;
/** Joins the transcripts of consecutive chunks. */
export const SEGMENT_SEPARATOR = "\n\n--- Next Segment ---\n\n";
/** The instruction sent when no prompt is chosen. */
export const DEFAULT_PROMPT_TEXT = "Summarize this.";

/** The view's callbacks that both chains report to. */
export interface ChainOutputs {
  addToast: AddToast;
  setTranscription: SetText;
  setSummary: SetText;
  onSaveToHistory: SaveToHistory;
  logError: (...parts: unknown[]) => void;
}

export interface Credentials {
  apiKey: string;
  productId: string;
}

export { errorText };

/** The text after a path's last "/". */
export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function sizeInMiB(bytes: number): number {
  return bytes / 1_048_576;
}

export function isBlank(text: string): boolean {
  return text.trim() === "";
}

/**
 * Transcribes `files` one after the other (never in parallel) and joins the
 * transcripts in order. `beforeEach` runs before each file's call with its
 * number from 1 and the count.
 */
export async function transcribeFiles(
  invoke: Invoke,
  files: readonly string[],
  credentials: Credentials,
  beforeEach?: (number: number, count: number) => void,
): Promise<string> {
  const texts: string[] = [];
  for (let i = 0; i < files.length; i += 1) {
    beforeEach?.(i + 1, files.length);
    texts.push(
      await invoke("transcribe_audio", {
        filePath: files[i],
        apiKey: credentials.apiKey,
        productId: credentials.productId,
      }),
    );
  }
  return texts.join(SEGMENT_SEPARATOR);
}

/** How a chain shows the transcription step; the notifications both show are sent here. */
export interface TranscriptionProgress {
  addToast: AddToast;
  /** The file is large and is about to be cut into chunks. */
  onSplitting: (sizeMiB: number) => void;
  /** Chunk `n` of `count` is about to be transcribed. */
  onChunk: (n: number, count: number) => void;
  /** The file is about to be transcribed whole. */
  onWhole: () => void;
}

/**
 * The transcript of `file` (of `sizeBytes`): cut into chunks of
 * CHUNK_MINUTES and transcribed chunk by chunk when `mayChunk` and the file
 * holds CHUNK_THRESHOLD_BYTES or more, else transcribed whole.
 */
export async function transcribeWholeOrChunked(
  invoke: Invoke,
  file: string,
  sizeBytes: number,
  mayChunk: boolean,
  credentials: Credentials,
  progress: TranscriptionProgress,
): Promise<string> {
  if (!mayChunk || sizeBytes < CHUNK_THRESHOLD_BYTES) {
    progress.onWhole();
    return transcribeFiles(invoke, [file], credentials);
  }
  progress.onSplitting(sizeInMiB(sizeBytes));
  const chunks = await invoke("chunk_audio", { filePath: file, chunkMinutes: CHUNK_MINUTES });
  try {
    progress.addToast(`Processing ${chunks.length} chunks...`, "info", 4000);
    const transcript = await transcribeFiles(invoke, chunks, credentials, progress.onChunk);
    progress.addToast("All chunks transcribed successfully!", "success", 3000);
    return transcript;
  } finally {
    await removeWorkFiles(invoke, chunks);
  }
}

/**
 * Removes files the chain had made in the work folder (conversions, chunks),
 * whatever the chain's outcome; a failed removal is logged, never thrown, so
 * that it hides no outcome of the chain.
 */
export async function removeWorkFiles(invoke: Invoke, paths: readonly string[]): Promise<void> {
  if (paths.length === 0) return;
  try {
    await invoke("remove_work_files", { paths: [...paths] });
  } catch (error) {
    console.error("Failed to remove work files:", error);
  }
}

export interface SummaryRequest extends Credentials {
  prompts: readonly SummaryPrompt[];
  selectedPromptId: string;
  selectedModel: string;
}

/**
 * `summarizeTranscript` for a transcript that is kept whatever the answer:
 * when the summary fails, the transcript is stored with an empty summary
 * (shown with the failure, to be filled in by a later Redo) before the
 * failure goes on to the caller.
 */
export async function summarizeOrKeepTranscript(
  invoke: Invoke,
  transcript: string,
  request: SummaryRequest,
  onSaveToHistory: SaveToHistory,
  onSwitch: (prompt: SummaryPrompt, matches: number) => void,
  beforeCall: () => void,
): Promise<string> {
  try {
    return await summarizeTranscript(invoke, transcript, request, onSwitch, beforeCall);
  } catch (error) {
    onSaveToHistory(transcript, "");
    throw error;
  }
}

/**
 * Chooses the prompt by the transcript's keywords (`onSwitch` hears of a
 * switch away from the selected prompt) and asks summarize_text with it, or
 * with "Summarize this." when there is none; `beforeCall` runs just before.
 */
export async function summarizeTranscript(
  invoke: Invoke,
  transcript: string,
  request: SummaryRequest,
  onSwitch: (prompt: SummaryPrompt, matches: number) => void,
  beforeCall: () => void,
): Promise<string> {
  const choice = smartSelectPrompt(transcript, request.prompts, request.selectedPromptId);
  if (choice.switched && choice.prompt) onSwitch(choice.prompt, choice.matches);
  beforeCall();
  return invoke("summarize_text", {
    text: transcript,
    apiKey: request.apiKey,
    productId: request.productId,
    prompt: choice.prompt ? choice.prompt.content : DEFAULT_PROMPT_TEXT,
    model: request.selectedModel,
  });
}
