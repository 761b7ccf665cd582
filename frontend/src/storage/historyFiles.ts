// The Markdown files of history entries in the recordings folder. A new entry
// gets a file of its own (never replacing one of another entry that cleans up
// to the same name); a regenerated summary rewrites the entry's own file.

import type { invoke as bridgeInvoke } from "../lib/bridge";
import type { HistoryEntry } from "../types";
import { historyMarkdown } from "./history";

type Invoke = typeof bridgeInvoke;

/** The text after a path's last "/". */
export const fileNameOf = (path: string): string => path.slice(path.lastIndexOf("/") + 1);

/** Gives the entry with `id` the name of the file actually written for it. */
export function setFileNameInHistory(history: HistoryEntry[], id: string, filename: string): HistoryEntry[] {
  const index = history.findIndex((e) => e.id === id);
  if (index < 0 || history[index]!.filename === filename) return history;
  return history.map((e, i) => (i === index ? { ...e, filename } : e));
}

export interface HistoryFiles {
  /**
   * Writes a new entry's file as `folder`/`entry.filename`, or under the next
   * free "_2", "_3", ... name when that one is taken; answers the file name
   * used. Rejects with the native side's error text.
   */
  writeNew(folder: string, entry: HistoryEntry): Promise<string>;
  /**
   * Writes the entry's file again with its present texts, under the path its
   * file was written to in this page's life (waiting for that write when it
   * still runs); an entry of an earlier page goes to `folder`/`entry.filename`.
   * When this page's first write of it failed, no file of it exists, so it is
   * written as a new one. Answers the file name used; rejects with the error
   * text.
   */
  rewrite(folder: string, entry: HistoryEntry): Promise<string>;
}

/** One per page: remembers which path each entry's file went to. */
export function createHistoryFiles(invoke: Invoke): HistoryFiles {
  // Entry id -> the path its file was written to; null when that write failed.
  const written = new Map<string, Promise<string | null>>();
  const writeNew = (folder: string, entry: HistoryEntry) => {
    const path = invoke("save_new_text_file", { path: `${folder}/${entry.filename}`, content: historyMarkdown(entry) });
    written.set(entry.id, path.catch(() => null));
    return path.then(fileNameOf);
  };
  return {
    writeNew,
    async rewrite(folder, entry) {
      const earlier = written.get(entry.id);
      if (earlier === undefined) {
        await invoke("save_text_file", { path: `${folder}/${entry.filename}`, content: historyMarkdown(entry) });
        return entry.filename;
      }
      const path = await earlier;
      if (path === null) return writeNew(folder, entry);
      await invoke("save_text_file", { path, content: historyMarkdown(entry) });
      return fileNameOf(path);
    },
  };
}
