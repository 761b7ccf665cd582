// The history in the web engine's IndexedDB: one record per entry, keyed by
// its id, so that a change writes only the entries it touches and the list
// is not bound by local storage's few megabytes. Read once at start; the
// list that earlier versions kept under one local-storage key is moved here
// then.

import type { HistoryEntry } from "../types";
import { mergeHistory, newestFirst } from "./history";
import { KEYS, readJson, toHistory, type KeyValueStore } from "./settings";

export const HISTORY_DATABASE = "tavimor_history";
const ENTRIES = "entries";
const VERSION = 1;

/** The stored history. Every method is asynchronous; writes run in the order they were made. */
export interface HistoryStore {
  /** Every stored entry, newest first; records of the wrong shape are left out. */
  readAll(): Promise<HistoryEntry[]>;
  /**
   * Stores `put` (replacing entries of the same ids) and removes `remove`, in
   * one transaction: all of it is stored, or nothing of it and the promise
   * rejects (a full disk). What was stored before stays either way.
   */
  write(put: HistoryEntry[], remove: string[]): Promise<void>;
  close(): void;
}

const done = <T>(request: IDBRequest<T>): Promise<T> =>
  new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("the history database failed"));
  });

const finished = (tx: IDBTransaction): Promise<void> =>
  new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    const fail = () => reject(tx.error ?? new Error("the history was not stored"));
    tx.onerror = fail;
    tx.onabort = fail;
  });

/** Opens (and on first use creates) the history database of `factory`. */
export async function openHistoryStore(factory: IDBFactory = indexedDB): Promise<HistoryStore> {
  const request = factory.open(HISTORY_DATABASE, VERSION);
  request.onupgradeneeded = () => {
    const db = request.result;
    if (!db.objectStoreNames.contains(ENTRIES)) db.createObjectStore(ENTRIES, { keyPath: "id" });
  };
  const db = await done(request);
  return {
    async readAll() {
      const tx = db.transaction(ENTRIES, "readonly");
      const records = await done(tx.objectStore(ENTRIES).getAll());
      // The shape check of the old list, without its new ids: a record's id is its key.
      return (toHistory(records.filter((r: { id?: unknown }) => typeof r?.id === "string" && r.id !== "")) ?? []).sort(newestFirst);
    },
    write(put, remove) {
      const tx = db.transaction(ENTRIES, "readwrite");
      const entries = tx.objectStore(ENTRIES);
      const stored = finished(tx);
      try {
        for (const entry of put) entries.put({ ...entry });
        for (const id of remove) entries.delete(id);
      } catch (error) {
        tx.abort();
        return stored.catch(() => Promise.reject(error));
      }
      return stored;
    },
    close: () => db.close(),
  };
}

/** What a change of the history list writes: the entries that are new or changed, and the ids gone. */
export function historyChanges(before: HistoryEntry[], after: HistoryEntry[]): { put: HistoryEntry[]; remove: string[] } {
  // Entries are never changed in place: a changed one is a new object. A
  // change touches a few entries, so the lists agree at both ends: only the
  // part between is compared by id.
  let start = 0;
  const shorter = Math.min(before.length, after.length);
  while (start < shorter && before[start] === after[start]) start++;
  let endBefore = before.length;
  let endAfter = after.length;
  while (endBefore > start && endAfter > start && before[endBefore - 1] === after[endAfter - 1]) {
    endBefore--;
    endAfter--;
  }
  const old = new Map<string, HistoryEntry>();
  for (let i = start; i < endBefore; i++) old.set(before[i]!.id, before[i]!);
  const put: HistoryEntry[] = [];
  for (let i = start; i < endAfter; i++) {
    const entry = after[i]!;
    if (old.get(entry.id) !== entry) put.push(entry);
    old.delete(entry.id);
  }
  return { put, remove: [...old.keys()] };
}

export interface LoadedHistory {
  history: HistoryEntry[];
  /** The older list could not be moved over (it stays where it was, and is in `history`). */
  moveFailed?: unknown;
}

/**
 * The history at start: the stored records, and a list that an earlier
 * version left in local storage moved over. The old key is removed only once
 * every one of its entries is stored; an entry both hold keeps the stored
 * version. A list under the old key that is not JSON is left alone.
 */
export async function loadHistory(store: HistoryStore, local: KeyValueStore): Promise<LoadedHistory> {
  const stored = await store.readAll();
  const older = toHistory(readJson(local, KEYS.history));
  if (older === undefined) return { history: stored };
  const { history } = mergeHistory(stored, older);
  const have = new Set(stored.map((e) => e.id));
  try {
    await store.write(older.filter((e) => !have.has(e.id)), []);
    local.removeItem(KEYS.history);
    return { history };
  } catch (error) {
    return { history, moveFailed: error };
  }
}
