// Chains that run at once and storage that fills, in the real window with the
// fake AI service on loopback: a recording that the native side ends on an
// error still goes through its chain; a recording's chain and an import that
// run at the same time each keep their own transcript with their own summary;
// the page's local storage is measured to its limit and filled, and then an
// import's entry is still stored in the history database with its Markdown
// file, and a logo that cannot fit is refused when chosen; a chain that ends while a new
// recording is open leaves the recorder on show.
// With TAVIMOR_E2E_SHOTS set to a folder, the steps are also saved there as
// screenshots of the whole screen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { launchApp, waitUntil } from "./harness.mjs";
import { prepareRecording, recordSpeech } from "./recording.mjs";

// Upload n answers "Words of upload n."; the storage test's upload is long.
const LONG_UPLOAD = 4;
const transcriptOf = (n) => `Words of upload ${n}.` + (n === LONG_UPLOAD ? " And more words.".repeat(400) : "");
const summaryOf = (asked) => `Summary: upload ${/Words of upload (\d+)/.exec(asked)?.[1] ?? "none"}`;

describe("jobs at once and full storage in the real window", () => {
  let app;
  let ai;
  let recordings;
  let answers;
  let call;
  let logo;

  before(async () => {
    ai = await startFakeAi({ product: "4242", transcript: transcriptOf, summary: summaryOf });
    app = await launchApp({
      name: "jobs",
      env: { TAVIMOR_TEST_AI_API_BASE: ai.base },
      prepare: (folders) => {
        answers = join(folders.HOME, "dialog-answers.json");
        call = join(folders.HOME, "Team Call.wav");
        logo = join(folders.HOME, "logo.png");
        execFileSync("espeak-ng", ["-w", call, "Hello and welcome to the call."]);
        // Noise compresses badly: a PNG of several hundred kilobytes.
        execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "nullsrc=s=600x600,geq=random(1)*255:random(2)*255:128",
          "-frames:v", "1", logo]);
        // The dialogs' answers in the order the tests below open them.
        writeFileSync(answers, JSON.stringify([call, call, logo]));
        return { TAVIMOR_TEST_DIALOG_ANSWERS: answers };
      },
    });
    recordings = await prepareRecording(app);
    await app.seedStorage({ tavimor_selected_model: "fake-llm" });
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await ai?.close();
    }
  });

  const toast = (start) =>
    app.waitInPage(`a notice beginning "${start}"`,
      'return [...document.querySelectorAll("[data-toast-type]")].map((t) => t.textContent).find((t) => t.startsWith(args[0])) || null;', start);
  const historyOf = (count) => app.waitForStoredHistory(count);
  const shot = (name) => app.screenshot(name);
  async function importCall() {
    await app.click({ role: "tab", name: "Import" });
    await app.click({ role: "button", name: "Browse Files" });
    await app.find({ testId: "import-file-title", text: "Team Call" });
    await app.click({ role: "button", name: "Transcribe & Summarize" });
  }

  it("runs the chain on what was recorded when the native side ends the recording on an error", async () => {
    await recordSpeech(app, recordings);
    // The native side's report, handed to the page as the shell delivers events.
    await app.script('window.__TAVIMOR_IPC__.onMessage({ kind: "event", event: "recording-error", payload: "Microphone stream failed: the device went away" });');
    await toast("Recording stopped: Microphone stream failed: the device went away");
    await app.waitInPage("the recorder out of the recording state", 'return findOne({ testId: "recorder-stop" }).disabled;');
    const [entry] = await historyOf(1);
    assert.equal(entry.transcription.includes("Words of upload 1."), true, entry.transcription);
    assert.equal(entry.summary, "Summary: upload 1");
  });

  it("keeps a recording's chain and an import that run at once apart, and the import busy when its tab is entered again", async () => {
    ai.holdSummaries();
    await app.click({ role: "tab", name: "Recording" });
    await recordSpeech(app, recordings);
    await app.click({ testId: "recorder-stop" });
    await waitUntil("the recording's summary asked for", () => ai.heldSummaries() === 1);
    await importCall();
    await waitUntil("the import's summary asked for", () => ai.heldSummaries() === 2);

    await app.click({ role: "tab", name: "History" });
    await app.click({ role: "tab", name: "Import" });
    const button = await app.find({ role: "button", name: "Processing..." });
    assert.equal(await app.session.property(button, "disabled"), true);

    // The import's answer first, then the recording's.
    ai.releaseSummary(1);
    await historyOf(2);
    ai.releaseSummary(0);
    ai.holdSummaries(false);
    const entries = await historyOf(3);
    for (const e of entries) {
      const n = /Words of upload (\d+)/.exec(e.transcription)?.[1];
      assert.equal(e.summary, `Summary: upload ${n}`, JSON.stringify(e));
    }
    assert.deepEqual(entries.map((e) => /Words of upload (\d+)/.exec(e.transcription)?.[1]).sort(), ["1", "2", "3"]);

    // The import ends on its own tab, so it switches to the transcription tab
    // (a second after its chain); waiting for that switch also lets the next
    // test start with no job left to end under it. The tab shows one job's
    // transcript with that job's summary.
    await app.waitInPage("the import's switch to the transcription tab",
      'return findOne({ role: "tab", name: "Transcription" }).getAttribute("aria-selected") === "true";');
    const shown = await app.waitInPage("a transcript on show", 'const v = findOne({ testId: "transcription-view" }) || document.querySelector("[data-view=transcription]"); const t = v && v.innerText; return t && /Words of upload \\d/.test(t) ? t : null;');
    const words = [...shown.matchAll(/Words of upload (\d+)/g)].map((m) => m[1]);
    const summaries = [...shown.matchAll(/Summary: upload (\d+)/g)].map((m) => m[1]);
    assert.equal(new Set([...words, ...summaries]).size, 1, shown);
  });

  it("measures local storage, and when it is full still stores the history and writes the Markdown file", async () => {
    // The largest value that still fits, found by halving; then what all keys hold.
    const limit = await app.script(`
      localStorage.removeItem("probe");
      let lo = 0, hi = 64 * 1024 * 1024;
      while (lo < hi) {
        const mid = Math.ceil((lo + hi) / 2);
        try { localStorage.setItem("probe", "x".repeat(mid)); lo = mid; } catch (e) { hi = mid - 1; }
      }
      localStorage.setItem("probe", "x".repeat(lo));
      let units = 0;
      for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); units += k.length + localStorage.getItem(k).length; }
      let wide = 0;
      localStorage.removeItem("probe");
      lo = 0; hi = 64 * 1024 * 1024;
      while (lo < hi) {
        const mid = Math.ceil((lo + hi) / 2);
        try { localStorage.setItem("probe", "\\u00e9".repeat(mid)); lo = mid; } catch (e) { hi = mid - 1; }
      }
      wide = lo;
      localStorage.removeItem("probe");
      return { units, probe: lo, wide };`);
    console.log(`local storage per origin: ${limit.units} UTF-16 code units in all keys and values; a single value of "\u00e9" fits ${limit.wide} times`);
    assert.ok(limit.units > 1_000_000, JSON.stringify(limit));

    // Filled to 2000 code units below the limit: the history is kept elsewhere, so the long import's entry is stored.
    await app.script(`
      let used = 0;
      for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); used += k.length + localStorage.getItem(k).length; }
      localStorage.setItem("filler", "x".repeat(arguments[0] - used - "filler".length - 2000));`, limit.units);
    const markdownBefore = new Set(readdirSync(recordings).filter((f) => f.endsWith(".md")));
    await importCall();
    const file = await waitUntil("the import's Markdown file",
      () => readdirSync(recordings).find((f) => f.endsWith(".md") && !markdownBefore.has(f) && readFileSync(join(recordings, f), "utf8").includes("Words of upload 4.")));
    assert.match(readFileSync(join(recordings, file), "utf8"), /## Summary\nSummary: upload 4/);
    await shot("storage-full-history");
    const stored = await historyOf(4);
    assert.match(stored[0].transcription, /Words of upload 4\./);
    assert.equal(await app.script('return [...document.querySelectorAll("[data-toast-type]")].some((t) => t.textContent.includes("not saved"));'), false);

    // A logo that cannot fit is refused when it is chosen.
    await app.click({ testId: "open-settings" });
    await app.click({ role: "button", name: "Upload Logo" });
    await app.find({ text: "Logo upload failed: the image is too large to store (local storage is full)." });
    await shot("storage-full-logo");
    assert.equal(await app.script('return localStorage.getItem("customLogo");'), null);
    await app.script('localStorage.removeItem("filler");');
    // Error notifications stay until closed: the user closes them before going on.
    await app.script('document.querySelectorAll(\'[data-testid="toasts"] button[aria-label="Close"]\').forEach((b) => b.click());');
    await app.waitInPage("no notification left", 'return document.querySelectorAll(\'[data-testid="toasts"] [role="alert"]\').length === 0;');
  });

  it("a chain that ends while a new recording is open stays on the recorder and says the transcript is ready", async () => {
    await app.click({ role: "button", name: "Save Changes" });
    await app.click({ role: "tab", name: "Recording" });
    ai.holdSummaries();
    await recordSpeech(app, recordings);
    await app.click({ testId: "recorder-stop" });
    await waitUntil("the chain's summary asked for", () => ai.heldSummaries() === 1);
    await app.click({ testId: "recorder-start" });
    await app.find({ testId: "recorder-status", text: "Recording..." });

    ai.holdSummaries(false);
    await toast("Transcript ready");
    // The new entry, and with it the one that did not fit before (kept in memory meanwhile).
    await historyOf(5);
    assert.equal(await app.script('return findOne({ role: "tab", name: "Recording" }).getAttribute("aria-selected");'), "true");
    assert.equal(await app.script('return findOne({ testId: "recorder-stop" }).disabled;'), false);
    await shot("transcript-ready-while-recording");
    await app.click({ testId: "recorder-stop" });
    await app.find({ testId: "recorder-start" });
  });
});
