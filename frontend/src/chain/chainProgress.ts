// What the recorder shows while its processing chain runs: a heading that
// names the step, read from the chain's status text, and how far a chunked
// transcription has come.

/** The heading for a chain step, from the status text the chain last set. */
export function chainHeading(status: string): string {
  if (status.startsWith("Saving")) return "Saving Recording...";
  if (status.startsWith("Converting")) return "Converting Audio...";
  if (status.startsWith("Large file")) return "Splitting Recording...";
  if (status.startsWith("Transcribing")) return "Transcribing...";
  if (status.startsWith("Smart Select") || status.startsWith("Summarizing")) return "Summarizing...";
  return "Processing...";
}

/** "Transcribing chunk 2/5..." as 2 of 5; null for any other status. */
export function chunkProgress(status: string): { done: number; count: number } | null {
  const match = /^Transcribing chunk (\d+)\/(\d+)/.exec(status);
  if (!match) return null;
  const count = Number(match[2]);
  // The chunk named is the one under way: the ones before it are done.
  return count > 0 ? { done: Number(match[1]) - 1, count } : null;
}
