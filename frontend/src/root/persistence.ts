// What the root keeps across restarts, written from one place: a listener on
// the root's store that writes what changed (each history entry on its own
// record, the chosen model, the last backup's date), and the settings' save,
// whose caller needs to know at once whether storage took it.

import {
  historyChanges,
  historyFailureText,
  KEYS,
  storageFailureText,
  writeSettings,
  type HistoryStore,
  type KeyValueStore,
  type SavedSettings,
} from "../storage";
import type { HistoryEntry } from "../types";
import type { RootState } from "./rootState";
import type { Store } from "./store";

export interface PersistenceDeps {
  local: () => KeyValueStore;
  /** The history's store, once open; null when it could not be opened. */
  history: Promise<HistoryStore | null>;
  /** Tells the user of a write that storage refused. */
  report: (text: string) => void;
}

export interface Persistence {
  /** Writes the saved settings all or nothing; false (and the user told) when storage refused them. */
  saveSettings(settings: SavedSettings): boolean;
  /** Resolves once every history write made so far has ended (stored or refused). */
  flushed(): Promise<void>;
  stop(): void;
}

/**
 * Subscribes to `store`. The history is written only after it was read
 * (`historyRead`); a write that storage refuses is said, and its entries are
 * written again with the next change, so nothing waits for a restart that
 * would drop it without a word. Runs on the page's one thread.
 */
export function persistRootState<A>(store: Store<RootState, A>, deps: PersistenceDeps): Persistence {
  let last = store.getState();
  // Entries (or deletions, as null) not stored yet: the next write takes them along.
  const unsaved = new Map<string, HistoryEntry | null>();
  let writes: Promise<void> = Promise.resolve();

  const writeHistory = (before: HistoryEntry[], after: HistoryEntry[]) => {
    const { put, remove } = historyChanges(before, after);
    for (const entry of put) unsaved.set(entry.id, entry);
    for (const id of remove) unsaved.set(id, null);
    if (unsaved.size === 0) return;
    const batch = new Map(unsaved);
    unsaved.clear();
    writes = writes.then(async () => {
      try {
        const history = await deps.history;
        if (!history) throw new Error("the history database is not available");
        const toPut = [...batch.values()].filter((e): e is HistoryEntry => e !== null);
        const toRemove = [...batch].filter(([, e]) => e === null).map(([id]) => id);
        await history.write(toPut, toRemove);
      } catch (error) {
        console.error("Failed to store the history:", error);
        // Later changes of the same entries win over this batch.
        for (const [id, entry] of batch) if (!unsaved.has(id)) unsaved.set(id, entry);
        deps.report(historyFailureText(error));
      }
    });
  };

  const writeLocal = (key: string, value: string, what: string, quiet = false) => {
    try {
      deps.local().setItem(key, value);
    } catch (error) {
      console.error(`Failed to store ${what}:`, error);
      if (!quiet) deps.report(storageFailureText(`${what} was not saved`, error));
    }
  };

  const unsubscribe = store.subscribe(() => {
    const now = store.getState();
    const before = last;
    last = now;
    if (now.historyRead && before.historyRead && now.history !== before.history) writeHistory(before.history, now.history);
    if (now.selectedModel !== before.selectedModel) writeLocal(KEYS.selectedModel, now.selectedModel, "the chosen model");
    if (now.lastBackupDate !== before.lastBackupDate) writeLocal(KEYS.lastBackupDate, now.lastBackupDate, "the backup's date", true);
  });

  return {
    saveSettings(settings) {
      try {
        writeSettings(deps.local(), settings);
        return true;
      } catch (error) {
        console.error("Failed to store the settings:", error);
        deps.report(storageFailureText("the settings were not saved", error));
        return false;
      }
    },
    flushed: () => writes,
    stop: unsubscribe,
  };
}
