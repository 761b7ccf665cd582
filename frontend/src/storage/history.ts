import type { HistoryEntry } from "../types";

export const UNTITLED_SUBJECT = "Untitled Recording";

/** The Markdown file name of an entry: the subject made file-safe, or "Meeting_" and the time. */
export function historyFileName(subject: string, nowMs: number): string {
  if (subject === "") return `Meeting_${nowMs}.md`;
  return `${subject.replace(/[^A-Za-z0-9_-]/g, "_")}.md`;
}

/** A new history entry, or null when both texts are empty. */
export function makeHistoryEntry(
  transcription: string,
  summary: string,
  recordingSubject: string,
  now: Date,
): HistoryEntry | null {
  if (transcription === "" && summary === "") return null;
  const ms = now.getTime();
  return {
    id: String(ms),
    date: now.toLocaleString(),
    transcription,
    summary,
    subject: recordingSubject !== "" ? recordingSubject : UNTITLED_SUBJECT,
    filename: historyFileName(recordingSubject, ms),
  };
}

/** The Markdown file written for an entry. */
export function historyMarkdown(entry: HistoryEntry): string {
  return [
    `# ${entry.subject}`,
    `Date: ${entry.date}`,
    "",
    "## Summary",
    entry.summary,
    "",
    "## Transcription",
    entry.transcription,
  ].join("\n");
}

/**
 * Puts a regenerated summary into the entry with `id` (the first one, should
 * two share it). Answers the same list when no entry has that id.
 */
export function updateSummaryInHistory(history: HistoryEntry[], id: string, summary: string): HistoryEntry[] {
  const index = history.findIndex((e) => e.id === id);
  if (index < 0) return history;
  return history.map((e, i) => (i === index ? { ...e, summary } : e));
}

/** Gives an entry a new subject; its file name stays. */
export function renameInHistory(history: HistoryEntry[], id: string, subject: string): HistoryEntry[] {
  return history.map((e) => (e.id === id ? { ...e, subject } : e));
}

export function deleteFromHistory(history: HistoryEntry[], id: string): HistoryEntry[] {
  return history.filter((e) => e.id !== id);
}
