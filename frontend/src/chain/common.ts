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
 * number from 1 and the count. A failure of any file rejects.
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
    texts.push(await transcribeOne(invoke, files[i] ?? "", credentials));
  }
  return texts.join(SEGMENT_SEPARATOR);
}

function transcribeOne(invoke: Invoke, file: string, credentials: Credentials): Promise<string> {
  return invoke("transcribe_audio", {
    filePath: file,
    apiKey: credentials.apiKey,
    productId: credentials.productId,
  });
}

/** Where chunk `index` (from 0) starts in the whole file, in seconds. */
export function chunkStartSeconds(index: number): number {
  return index * CHUNK_MINUTES * 60;
}

/** A time as the transcript lines write it: "mm:ss", the minutes not folded into hours. */
export function transcriptTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(whole / 60))}:${two(whole % 60)}`;
}

/**
 * `text` with the "[mm:ss]" at the start of each line moved on by
 * `offsetSeconds`, so that a chunk's line times point into the whole file.
 * Text without such times (a plain-text answer) stays as it is.
 */
export function shiftTranscriptTimes(text: string, offsetSeconds: number): string {
  if (offsetSeconds === 0) return text;
  return text.replace(
    /^\[(\d{2,}):([0-5]\d)\]/gm,
    (_match, minutes: string, seconds: string) =>
      `[${transcriptTime(Number(minutes) * 60 + Number(seconds) + offsetSeconds)}]`,
  );
}

/** The part of the recording that chunk `index` of `count` holds: "40:00 to 50:00", the last "50:00 to the end". */
export function chunkPart(index: number, count: number): string {
  const start = transcriptTime(chunkStartSeconds(index));
  return index + 1 < count ? `${start} to ${transcriptTime(chunkStartSeconds(index + 1))}` : `${start} to the end`;
}

/** What stands in a transcript for a chunk that could not be transcribed. */
export function gapNote(index: number, count: number, reason: string): string {
  return (
    `[${transcriptTime(chunkStartSeconds(index))}] [Gap in the transcript: ${chunkPart(index, count)} ` +
    `of the recording is missing (chunk ${index + 1} of ${count} could not be transcribed: ${reason})]`
  );
}

/** The error notification for a chunk that could not be transcribed. */
export function missingPartNotice(index: number, count: number, reason: string): string {
  return `Part ${chunkPart(index, count)} of the recording is missing from the transcript: ${reason}`;
}

/**
 * Transcribes the chunks of one file in order, each line's time moved on by
 * its chunk's start. A chunk that fails (after the native side's own new
 * tries of a passing failure) leaves a gap note in its place and an error
 * notification; the other chunks' transcript stays. Rejects with the first
 * failure only when every chunk failed. Answers the joined transcript and
 * how many chunks are missing from it.
 */
export async function transcribeChunks(
  invoke: Invoke,
  chunks: readonly string[],
  credentials: Credentials,
  progress: Pick<TranscriptionProgress, "addToast" | "onChunk">,
): Promise<{ transcript: string; missing: number }> {
  const texts: string[] = [];
  let firstFailure: unknown = null;
  let missing = 0;
  for (let i = 0; i < chunks.length; i += 1) {
    progress.onChunk(i + 1, chunks.length);
    try {
      texts.push(shiftTranscriptTimes(await transcribeOne(invoke, chunks[i] ?? "", credentials), chunkStartSeconds(i)));
    } catch (error) {
      missing += 1;
      firstFailure ??= error;
      const reason = errorText(error);
      texts.push(gapNote(i, chunks.length, reason));
      progress.addToast(missingPartNotice(i, chunks.length, reason), "error");
    }
  }
  if (chunks.length > 0 && missing === chunks.length) throw firstFailure;
  return { transcript: texts.join(SEGMENT_SEPARATOR), missing };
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
 * holds CHUNK_THRESHOLD_BYTES or more (see transcribeChunks), else
 * transcribed whole.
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
    const { transcript, missing } = await transcribeChunks(invoke, chunks, credentials, progress);
    if (missing === 0) progress.addToast("All chunks transcribed successfully!", "success", 3000);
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
