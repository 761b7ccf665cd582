// Years of history in the real window: a list of one-hour meetings that an
// earlier version kept in local storage (as much as fits there) moved over
// whole at the first start, the history database filled up to 2,000 one-hour
// entries, all of them in History after a restart, the first screen of cards
// drawn at once, and a meeting imported after that still there after another
// restart. The entries are seeded by page scripts, not recorded.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { launchApp, waitUntil } from "./harness.mjs";

const TOTAL = 2000;
const DAY_MS = 86_400_000;
const FIRST_ID = 1_600_000_000_000;

// Page-side: an entry the size of a one-hour meeting (about 9,000 spoken
// words, a 3,000-character summary: about 59,000 code units as JSON).
const MAKE_ENTRY = String.raw`
const makeEntry = (n) => {
  const id = String(${FIRST_ID} + n * ${DAY_MS});
  const line = "[00:00] we went through the budget and the plan for the next quarter again today ";
  return {
    id,
    date: new Date(Number(id)).toLocaleString(),
    transcription: "Meeting " + n + ". " + line.repeat(680),
    summary: "## Summary " + n + "\n" + "- a decision and an action item for the team ".repeat(66),
    subject: "Daily meeting " + n,
    filename: "Daily_meeting_" + n + ".md",
  };
};`;

describe("a history of years in the real window", () => {
  let app;
  let ai;
  /** The one-hour meetings that fitted into local storage as an earlier version kept them. */
  let older = 0;
  before(async () => {
    ai = await startFakeAi({ product: "4242", transcript: "Words of the newest meeting.", summary: "# Newest\n- kept" });
    app = await launchApp({
      name: "history-store",
      env: { TAVIMOR_TEST_AI_API_BASE: ai.base },
      prepare: ({ HOME }) => {
        const wav = join(HOME, "Newest Meeting.wav");
        execFileSync("espeak-ng", ["-w", wav, "The newest meeting of the year."]);
        const answers = join(HOME, "dialog-answers.json");
        writeFileSync(answers, JSON.stringify([wav]));
        return { TAVIMOR_TEST_DIALOG_ANSWERS: answers };
      },
    });
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await ai?.close();
    }
  });

  /** Count, the newest ids and subjects, and whether local storage still holds the older list: what a check needs of 118 MB. */
  const database = (newest = 3) =>
    app.session.executeAsync(`
      const [newest, done] = arguments;
      const open = indexedDB.open("tavimor_history");
      open.onerror = () => done({ error: String(open.error) });
      open.onsuccess = () => {
        const db = open.result;
        const store = db.transaction("entries", "readonly").objectStore("entries");
        const keys = store.getAllKeys();
        keys.onsuccess = () => {
          const ids = keys.result.slice().sort((a, b) => Number(b.split("-")[0]) - Number(a.split("-")[0]) || (b < a ? -1 : 1));
          db.close();
          done({ count: ids.length, newest: ids.slice(0, newest), older: localStorage.getItem("infomaniak_history") !== null });
        };
      };`, newest);
  const cardCount = () => app.script('return document.querySelectorAll(\'[data-testid="history-entry"]\').length;');
  /** From the click on the History tab to its first cards on the screen, measured in the page. */
  const firstScreen = () =>
    app.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const tab = document.querySelector('header [role="tab"][data-tab="history"]');
      // Whether the tab's place was ever drawn without the view in it (its
      // code not handed over within the render that opened the tab).
      let shownEmpty = false;
      const watch = new MutationObserver(() => {
        const place = document.querySelector('[data-view="history"]');
        if (place && !place.querySelector('[data-testid="history-view"]')) shownEmpty = true;
      });
      watch.observe(document.body, { childList: true, subtree: true });
      const started = performance.now();
      tab.click();
      // The frame whose rendering step first holds cards: it is painted next.
      const check = () => {
        if (!document.querySelector('[data-testid="history-entry"]')) return requestAnimationFrame(check);
        watch.disconnect();
        done({ ms: performance.now() - started, cards: document.querySelectorAll('[data-testid="history-entry"]').length, shownEmpty });
      };
      requestAnimationFrame(check);`);

  it("moves the list an earlier version kept in local storage over whole at the first start", async () => {
    // As many entries as local storage takes, newest first.
    const fitted = await app.script(`${MAKE_ENTRY}
      const parts = [];
      for (let n = 99; n >= 0; n--) parts.push(JSON.stringify(makeEntry(n)));
      for (let count = parts.length; count > 0; count--) {
        const text = "[" + parts.slice(parts.length - count).join(",") + "]";
        try {
          localStorage.setItem("infomaniak_history", text);
          return { count, units: text.length };
        } catch (e) {
          if (e.name !== "QuotaExceededError") throw e;
        }
      }
      return { count: 0 };`);
    older = fitted.count;
    assert.ok(older >= 40, `${older} one-hour entries fitted (${fitted.units} code units)`);
    await app.session.refresh();
    await app.waitForPage();
    const moved = await waitUntil("the older list moved over", async () => {
      const db = await database();
      return db.older ? null : db;
    });
    assert.equal(moved.count, older);
    assert.deepEqual(moved.newest, [older - 1, older - 2, older - 3].map((n) => String(FIRST_ID + n * DAY_MS)));
  });

  it("keeps 2,000 one-hour entries across a restart and shows them all in History, the first screen at once", async (t) => {
    const seeded = await app.session.executeAsync(`${MAKE_ENTRY}
      const args0 = arguments[0];
      const done = arguments[arguments.length - 1];
      const started = performance.now();
      const open = indexedDB.open("tavimor_history");
      open.onerror = () => done({ error: String(open.error) });
      open.onsuccess = () => {
        const db = open.result;
        let n = args0;
        const batch = () => {
          if (n >= ${TOTAL}) {
            db.close();
            const report = (estimate) => done({ ms: performance.now() - started, estimate });
            if (navigator.storage && navigator.storage.estimate) navigator.storage.estimate().then(report, (e) => report({ error: String(e) }));
            else report(null);
            return;
          }
          const tx = db.transaction("entries", "readwrite");
          const store = tx.objectStore("entries");
          for (const end = Math.min(n + 100, ${TOTAL}); n < end; n++) store.put(makeEntry(n));
          tx.oncomplete = batch;
          tx.onerror = tx.onabort = () => done({ error: String(tx.error) });
        };
        batch();
      };`, older);
    assert.equal(seeded.error, undefined, seeded.error);
    t.diagnostic(`${older} entries moved from local storage, seeded ${TOTAL - older} more in ${Math.round(seeded.ms)} ms; storage estimate ${JSON.stringify(seeded.estimate)}`);

    const startedAt = Date.now();
    await app.restart();
    t.diagnostic(`restart with ${TOTAL} entries until the tab bar: ${Date.now() - startedAt} ms`);
    assert.equal((await database()).count, TOTAL);

    const first = await firstScreen();
    await app.click({ role: "tab", name: "Recording" });
    const again = await firstScreen();
    t.diagnostic(`History's first screen: ${first.cards} cards after ${Math.round(first.ms)} ms, on the next opening after ${Math.round(again.ms)} ms`);
    // A page of cards, not the whole history, is drawn at first.
    assert.ok(first.cards > 0 && first.cards <= 50, `${first.cards} cards drawn first`);
    // The view's code, loaded while the app started, is drawn with the tab's first render.
    assert.equal(first.shownEmpty, false, "the History tab was drawn empty before its cards");
    assert.match(await app.script('return findOne({ testId: "history-title" }).textContent;'), new RegExp(`Daily meeting ${TOTAL - 1}$`));

    // Every entry is within reach: the list grows as its end comes into view.
    await waitUntil(`all ${TOTAL} cards`, async () => {
      await app.script('const more = [...document.querySelectorAll("button")].find((b) => b.textContent.startsWith("Show more")); if (more) more.scrollIntoView(); return true;');
      return (await cardCount()) === TOTAL;
    });
    assert.match(await app.script('const all = document.querySelectorAll(\'[data-testid="history-title"]\'); return all[all.length - 1].textContent;'), /Daily meeting 0$/);
  });

  it("keeps a meeting imported after those 2,000 across another restart", async () => {
    await app.seedStorage({ tavimor_api_key: "e2e-api-key", tavimor_product_id: "4242", tavimor_selected_model: "fake-llm" });
    await app.click({ role: "tab", name: "Import" });
    await app.click({ role: "button", name: "Browse Files" });
    await app.find({ testId: "import-file-title", text: "Newest Meeting" });
    await app.click({ role: "button", name: "Transcribe & Summarize" });
    const stored = await waitUntil("the imported entry stored", async () => {
      const db = await database(1);
      return db.count === TOTAL + 1 ? db : null;
    });

    await app.restart();
    const kept = await database(1);
    assert.equal(kept.count, TOTAL + 1);
    assert.deepEqual(kept.newest, stored.newest);
    await firstScreen();
    const newest = await app.script('return document.querySelector(\'[data-testid="history-entry"]\').textContent;');
    assert.match(newest, /^Newest Meeting/);
    assert.match(newest, /Newest/);
  });
});
