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

/**
 * An id for an entry made at `ms`: the time in milliseconds as decimal text,
 * or, when an entry already has that id (two made in one millisecond, or a
 * clock set back), the time followed by "-" and the first free number.
 */
export function freshHistoryId(ms: number, taken: (id: string) => boolean): string {
  const base = String(ms);
  if (!taken(base)) return base;
  let n = 2;
  while (taken(`${base}-${n}`)) n++;
  return `${base}-${n}`;
}

/**
 * A new history entry, or null when both texts are empty. `taken` tells
 * which ids are in use already; the entry gets one of its own.
 */
export function makeHistoryEntry(
  transcription: string,
  summary: string,
  recordingSubject: string,
  now: Date,
  taken: (id: string) => boolean = () => false,
): HistoryEntry | null {
  if (transcription === "" && summary === "") return null;
  const ms = now.getTime();
  return {
    id: freshHistoryId(ms, taken),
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
  return changeEntry(history, id, (e) => ({ ...e, summary }));
}

/** Gives an entry a new subject; its file name stays. */
export function renameInHistory(history: HistoryEntry[], id: string, subject: string): HistoryEntry[] {
  return changeEntry(history, id, (e) => ({ ...e, subject }));
}

export function deleteFromHistory(history: HistoryEntry[], id: string): HistoryEntry[] {
  const index = history.findIndex((e) => e.id === id);
  if (index < 0) return history;
  return [...history.slice(0, index), ...history.slice(index + 1)];
}

/**
 * The list with the entry of `id` replaced by `change` of it; the same list
 * when no entry has that id. Ids are unique, so one entry at most changes;
 * every other entry stays the same object (what storage compares).
 */
function changeEntry(history: HistoryEntry[], id: string, change: (e: HistoryEntry) => HistoryEntry): HistoryEntry[] {
  const index = history.findIndex((e) => e.id === id);
  if (index < 0) return history;
  const next = history.slice();
  next[index] = change(history[index]!);
  return next;
}

/**
 * The creation time an id stands for: its leading digits as milliseconds,
 * and the number after a "-" for entries made in the same millisecond. Ids
 * without leading digits count as the oldest.
 */
function idTime(id: string): [number, number] {
  const match = /^(\d+)(?:-(\d+))?/.exec(id);
  if (!match) return [-Infinity, 0];
  return [Number(match[1]), match[2] === undefined ? 1 : Number(match[2])];
}

/** Newest first: the history's order, in memory and as read back from storage. */
export function newestFirst(a: HistoryEntry, b: HistoryEntry): number {
  const [ta, na] = idTime(a.id);
  const [tb, nb] = idTime(b.id);
  if (ta !== tb) return ta < tb ? 1 : -1;
  if (na !== nb) return nb - na;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

/** Puts `entry` back where the order places it; the same list when its id is present already. */
export function restoreInHistory(history: HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  if (history.some((e) => e.id === entry.id)) return history;
  const index = history.findIndex((e) => newestFirst(entry, e) < 0);
  const at = index < 0 ? history.length : index;
  return [...history.slice(0, at), entry, ...history.slice(at)];
}

/**
 * The current history with the entries of `incoming` (a backup's) that it
 * does not hold, newest first; where both hold an id, the current entry
 * stays. Nothing of the current history is removed. `added` counts the
 * entries taken from `incoming`.
 */
export function mergeHistory(current: HistoryEntry[], incoming: HistoryEntry[]): { history: HistoryEntry[]; added: number } {
  const known = new Set(current.map((e) => e.id));
  const fresh: HistoryEntry[] = [];
  for (const entry of incoming) {
    if (known.has(entry.id)) continue;
    known.add(entry.id);
    fresh.push(entry);
  }
  if (fresh.length === 0) return { history: current, added: 0 };
  // A stable sort: entries of equal time keep the current ones first.
  const history = [...current, ...fresh].sort(newestFirst);
  return { history, added: fresh.length };
}
