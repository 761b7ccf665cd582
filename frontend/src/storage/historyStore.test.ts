import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it } from "vitest";
import { MemoryStore } from "../testing/memoryStore";
import type { HistoryEntry } from "../types";
import { historyChanges, loadHistory, openHistoryStore, type HistoryStore } from "./historyStore";
import { KEYS } from "./settings";

const entry = (id: string, subject = `entry ${id}`): HistoryEntry => ({
  id,
  date: "d",
  transcription: `words of ${id}`,
  summary: "s",
  subject,
  filename: `${id}.md`,
});
const ids = (list: HistoryEntry[]) => list.map((e) => e.id);

let factory: IDBFactory;
beforeEach(() => {
  factory = new IDBFactory();
});

describe("the history database", () => {
  it("keeps one record per entry across openings and reads them newest first", async () => {
    const first = await openHistoryStore(factory);
    await first.write([entry("100"), entry("300"), entry("200")], []);
    await first.write([entry("300", "renamed")], ["100"]);
    first.close();

    const again = await openHistoryStore(factory);
    const read = await again.readAll();
    expect(ids(read)).toEqual(["300", "200"]);
    expect(read[0]!.subject).toBe("renamed");
  });

  it("a refused write stores nothing of its batch and loses nothing stored before", async () => {
    const store = await openHistoryStore(factory);
    await store.write([entry("1"), entry("2")], []);
    // A value the database cannot store fails the whole transaction.
    const broken = { ...entry("3"), subject: (() => "x") as unknown as string };
    await expect(store.write([entry("4"), broken], ["1"])).rejects.toThrow();
    expect(ids(await store.readAll())).toEqual(["2", "1"]);
  });
});

describe("historyChanges", () => {
  it("names only the entries that are new or changed, and the ids gone", () => {
    const a = entry("3");
    const b = entry("2");
    const c = entry("1");
    const renamed = { ...b, subject: "new" };
    const added = entry("4");
    expect(historyChanges([a, b, c], [added, a, renamed])).toEqual({ put: [added, renamed], remove: ["1"] });
    expect(historyChanges([a, b], [a, b])).toEqual({ put: [], remove: [] });
  });
});

describe("the list of an earlier version", () => {
  const older = [entry("30"), entry("20"), entry("10")];

  async function opened(): Promise<HistoryStore> {
    return openHistoryStore(factory);
  }

  it("is moved over whole at the first start, and its key removed then", async () => {
    const local = new MemoryStore({ [KEYS.history]: JSON.stringify(older) });
    const store = await opened();
    const loaded = await loadHistory(store, local);
    expect(loaded).toEqual({ history: older });
    expect(local.getItem(KEYS.history)).toBeNull();
    expect(await store.readAll()).toEqual(older);
    // The next start reads the database alone.
    expect((await loadHistory(store, local)).history).toEqual(older);
  });

  it("joins what the database already holds; the stored version of an entry wins", async () => {
    const store = await opened();
    await store.write([entry("40"), entry("20", "renamed in the database")], []);
    const local = new MemoryStore({ [KEYS.history]: JSON.stringify(older) });
    const { history } = await loadHistory(store, local);
    expect(ids(history)).toEqual(["40", "30", "20", "10"]);
    expect(history[2]!.subject).toBe("renamed in the database");
    expect(ids(await store.readAll())).toEqual(["40", "30", "20", "10"]);
  });

  it("stays under its key, and in the history shown, when the database refuses it", async () => {
    const real = await opened();
    const refusing: HistoryStore = { ...real, write: () => Promise.reject(new DOMException("full", "QuotaExceededError")) };
    const text = JSON.stringify(older);
    const local = new MemoryStore({ [KEYS.history]: text });
    const loaded = await loadHistory(refusing, local);
    expect(loaded.history).toEqual(older);
    expect(loaded.moveFailed).toBeInstanceOf(DOMException);
    expect(local.getItem(KEYS.history)).toBe(text);
  });

  it("is left alone when it is not JSON", async () => {
    const local = new MemoryStore({ [KEYS.history]: "[{" });
    expect(await loadHistory(await opened(), local)).toEqual({ history: [] });
    expect(local.getItem(KEYS.history)).toBe("[{");
  });
});
