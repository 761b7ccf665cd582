// The History tab's first screen in the real window: from the click on the
// tab to its first cards drawn, with 3 and with 2,000 stored one-hour
// entries, and with 2,000 entries of a few words each (seeded into the
// history database of a fresh start, the app restarted), each opened ROUNDS
// times after the first; printed as ratios of the medians to the 3-entry
// one (the first opening, which loads the view's code, apart).
//   usage: bench/run history_first_screen [ROUNDS]   (needs build/dev/src/tavimor-ai)
import { resolve } from "node:path";
import { launchApp } from "../../tests/e2e/app/harness.mjs";

const root = resolve(import.meta.dirname, "../..");
process.env.TAVIMOR_APP ??= resolve(root, "build/dev/src/tavimor-ai");
const rounds = Number(process.argv[2] ?? 10);

const seed = (app, count, repeat) =>
  app.session.executeAsync(`
    const [count, repeat, done] = arguments;
    const line = "[00:00] we went through the budget and the plan for the next quarter again today ";
    const open = indexedDB.open("tavimor_history");
    open.onsuccess = () => {
      const db = open.result;
      let n = 0;
      const batch = () => {
        if (n >= count) { db.close(); done(n); return; }
        if (n === 0) db.transaction("entries", "readwrite").objectStore("entries").clear();
        const tx = db.transaction("entries", "readwrite");
        for (const end = Math.min(n + 100, count); n < end; n++) {
          tx.objectStore("entries").put({ id: String(1600000000000 + n * 86400000), date: "d", transcription: line.repeat(repeat * 10),
            summary: "- a decision and an action item for the team ".repeat(repeat), subject: "Meeting " + n, filename: "" });
        }
        tx.oncomplete = batch;
      };
      batch();
    };`, count, repeat);

const open = (app) =>
  app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    document.querySelector('header [role="tab"][data-tab="recorder"]').click();
    setTimeout(() => {
      const started = performance.now();
      document.querySelector('header [role="tab"][data-tab="history"]').click();
      // The frame whose rendering step first holds cards: it is painted next.
      const check = () => {
        if (!document.querySelector('[data-testid="history-entry"]')) return requestAnimationFrame(check);
        done(performance.now() - started);
      };
      requestAnimationFrame(check);
    }, 300);`);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const app = await launchApp({ name: "history-first-screen" });
try {
  const figures = {};
  // [name, entries, size: 68 is a one-hour meeting, 1 a few words]
  for (const [name, count, repeat] of [["3 one-hour", 3, 68], ["2000 one-hour", 2000, 68], ["2000 short", 2000, 1]]) {
    await seed(app, count, repeat);
    await app.restart();
    const first = await open(app);
    const times = [];
    for (let i = 0; i < rounds; i++) times.push(await open(app));
    figures[name] = { first: Math.round(first), median: Math.round(median(times)) };
  }
  const ref = figures["3 one-hour"].median;
  const ratios = Object.entries(figures).map(([name, f]) => `${name}: ${(f.median / ref).toFixed(2)}`).join(", ");
  console.log(`History's first screen (ms): ${JSON.stringify(figures)}; ratios to 3 entries: ${ratios}`);
} finally {
  await app.quit();
}
