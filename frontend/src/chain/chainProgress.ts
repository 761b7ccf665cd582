// What the recorder shows while its processing chain runs: the status line
// carries the chain's step beside its text, so that the heading that names
// the step, how far a chunked transcription has come and whether the line is
// a failure are read from the step, never from the wording of the text.

export type ChainStep = "saving" | "converting" | "splitting" | "transcribing" | "summarizing" | "failed" | "other";

/** The recorder's status line: the text shown and the step it belongs to. */
export interface StatusLine {
  text: string;
  step: ChainStep;
  /** For a chunked transcription: the chunks done and their count. */
  chunk?: { done: number; count: number };
}

/** A line of the step `step` ("other": no chain step, as "Recording..."). */
export function statusLine(text: string, step: ChainStep = "other"): StatusLine {
  return { text, step };
}

/** "Error: <message>", drawn as a failure. */
export function failedStatus(message: string): StatusLine {
  return { text: "Error: " + message, step: "failed" };
}

/** "Transcribing chunk n/count...": chunk n is under way, the ones before it are done. */
export function chunkStatus(n: number, count: number): StatusLine {
  return { text: `Transcribing chunk ${n}/${count}...`, step: "transcribing", chunk: { done: n - 1, count } };
}

const HEADINGS: Record<ChainStep, string> = {
  saving: "Saving Recording...",
  converting: "Converting Audio...",
  splitting: "Splitting Recording...",
  transcribing: "Transcribing...",
  summarizing: "Summarizing...",
  failed: "Processing...",
  other: "Processing...",
};

/** The heading for the chain's step. */
export function chainHeading(status: StatusLine): string {
  return HEADINGS[status.step];
}

/** How far a chunked transcription has come; null for any other line. */
export function chunkProgress(status: StatusLine): { done: number; count: number } | null {
  return status.chunk && status.chunk.count > 0 ? status.chunk : null;
}
