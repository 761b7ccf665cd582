import type { HistoryEntry } from "../types";

export const UNTITLED_SUBJECT = "Untitled Recording";

/** The longest file name, in bytes, of common file systems (ext4, Btrfs, XFS, NTFS, FAT). */
export const FILE_NAME_MAX_BYTES = 255;
/** The most that saving a new file puts after the stem: "_1000" of a taken name, then ".md". */
const LONGEST_MARKDOWN_SUFFIX = "_1000.md".length;

/**
 * The Markdown file name of an entry: the subject made file-safe (ASCII only,
 * so one character is one byte), cut so that a taken name's "_N" and ".md"
 * still fit FILE_NAME_MAX_BYTES; or "Meeting_" and the time.
 */
export function historyFileName(subject: string, nowMs: number): string {
  if (subject === "") return `Meeting_${nowMs}.md`;
  const stem = subject.replace(/[^A-Za-z0-9_-]/g, "_");
  return `${stem.slice(0, FILE_NAME_MAX_BYTES - LONGEST_MARKDOWN_SUFFIX)}.md`;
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
