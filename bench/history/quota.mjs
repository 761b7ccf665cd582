// The history database's room in the real window: fills an IndexedDB store
// of the app's page with records of 8 MiB until the engine refuses one, and
// prints how much it took (then removes the database again).
//   usage: bench/run history_quota   (needs a dev build: build/dev/src/tavimor-ai)
import { resolve } from "node:path";
import { launchApp } from "../../tests/e2e/app/harness.mjs";

const root = resolve(import.meta.dirname, "../..");
process.env.TAVIMOR_APP ??= resolve(root, "build/dev/src/tavimor-ai");

const app = await launchApp({ name: "history-quota" });
try {
  await app.session.setTimeouts({ script: 1_800_000 });
  const result = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const record = "\u4e00".repeat(4 * 1024 * 1024); // 8 MiB: a character outside Latin-1 is kept as UTF-16
    const open = indexedDB.open("quota_probe", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("r");
    open.onerror = () => done({ error: String(open.error) });
    open.onsuccess = () => {
      const db = open.result;
      let stored = 0;
      const started = performance.now();
      const next = () => {
        const tx = db.transaction("r", "readwrite");
        tx.objectStore("r").put(record, stored);
        tx.oncomplete = () => { stored++; if (stored < 1024) next(); else finish("no refusal"); };
        tx.onabort = tx.onerror = () => finish(tx.error && tx.error.name);
      };
      const finish = (why) => {
        db.close();
        indexedDB.deleteDatabase("quota_probe");
        done({ mib: stored * 8, why, seconds: (performance.now() - started) / 1000 });
      };
      next();
    };`);
  console.log(`IndexedDB per origin in the app's window: ${JSON.stringify(result)}`);
} finally {
  await app.quit();
}
