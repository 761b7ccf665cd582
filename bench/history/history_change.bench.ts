// One history change through the page's own path: an action on the root's
// store, the persistence module's diff, the write to the history database
// (fake-indexeddb), awaited until stored. Sizes are interleaved round by
// round so that a change in the machine's load touches every size alike;
// the figure per size is the median of its rounds.
import { IDBFactory } from "fake-indexeddb";
import { it } from "vitest";
import { persistRootState } from "../../frontend/src/root/persistence";
import { initialRootState, rootStep, type RootAction } from "../../frontend/src/root/rootState";
import { createStore } from "../../frontend/src/root/store";
import { openHistoryStore, type HistoryStore } from "../../frontend/src/storage/historyStore";
import { startSettings, readSettings } from "../../frontend/src/storage/settings";
import { MemoryStore } from "../../frontend/src/testing/memoryStore";
import type { HistoryEntry } from "../../frontend/src/types";

const SIZES = [1, 100, 2000];
const ROUNDS = Number(process.env.HISTORY_BENCH_ROUNDS ?? 40);

/** An entry the size of a one-hour meeting: about 59,000 code units as JSON. */
function meeting(n: number): HistoryEntry {
  return {
    id: String(1_600_000_000_000 + n * 86_400_000),
    date: "1/1/2026, 10:00:00",
    transcription: `Meeting ${n}. ` + "[00:00] we went through the budget and the plan for the next quarter again today ".repeat(680),
    summary: "- a decision and an action item for the team ".repeat(66),
    subject: `Daily meeting ${n}`,
    filename: `Daily_meeting_${n}.md`,
  };
}

async function setUp(size: number) {
  const db: HistoryStore = await openHistoryStore(new IDBFactory());
  const history = Array.from({ length: size }, (_, i) => meeting(size - 1 - i));
  await db.write(history, []);
  const local = new MemoryStore();
  const store = createStore(rootStep, initialRootState(startSettings(readSettings(local)), { selectedModel: "", lastBackupDate: "", history }));
  const persistence = persistRootState(store, { local: () => local, history: Promise.resolve(db), report: (t) => { throw new Error(t); } });
  let round = 0;
  /** Renames the newest entry and waits until the database holds it. */
  const change = async () => {
    const id = store.getState().history[0]!.id;
    const action: RootAction = { type: "entryRenamed", id, subject: `renamed ${++round}` };
    const started = performance.now();
    store.dispatch(action);
    await persistence.flushed();
    return performance.now() - started;
  };
  /** The earlier versions' write: the whole list as one JSON text. */
  const rewrite = () => {
    const started = performance.now();
    local.setItem("infomaniak_history", JSON.stringify(store.getState().history));
    return performance.now() - started;
  };
  return { change, rewrite };
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2]! : (s[s.length / 2 - 1]! + s[s.length / 2]!) / 2;
};

it("a history change at 1, 100 and 2,000 entries", async () => {
  const benches = await Promise.all(SIZES.map(setUp));
  const changes = SIZES.map(() => [] as number[]);
  const rewrites = SIZES.map(() => [] as number[]);
  // Warm-up rounds, not counted.
  for (const b of benches) for (let i = 0; i < 3; i++) await b.change();
  for (let r = 0; r < ROUNDS; r++) {
    // The order of the sizes turns from round to round.
    for (let k = 0; k < SIZES.length; k++) {
      const i = (r + k) % SIZES.length;
      changes[i]!.push(await benches[i]!.change());
    }
  }
  // Apart, after the changes: its garbage would weigh on the changes measured next to it.
  for (let r = 0; r < Math.min(ROUNDS, 10); r++) {
    for (const [i, b] of benches.entries()) rewrites[i]!.push(b.rewrite());
  }
  const ref = median(changes[0]!);
  const refRewrite = median(rewrites[0]!);
  const lines = SIZES.map((size, i) => {
    const c = median(changes[i]!);
    const w = median(rewrites[i]!);
    return `${String(size).padStart(5)} entries: change ${c.toFixed(3)} ms = ${(c / ref).toFixed(2)}x the one-entry change; ` +
      `whole-list rewrite ${w.toFixed(1)} ms = ${(w / refRewrite).toFixed(0)}x`;
  });
  console.log(`history change, median of ${ROUNDS} rounds (rewrite: ${Math.min(ROUNDS, 10)})\n${lines.join("\n")}`);
});
