// The Markdown file of a history entry in the real window: an import whose
// summary fails is stored with an empty summary in its file; a Redo in the
// transcription tab writes that same file again, with the new summary, and no
// other file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { launchApp, waitUntil } from "./harness.mjs";

const TRANSCRIPT = "Welcome to the planning call.";
const SUMMARY = "# Planning\n- Budget approved";

describe("history Markdown files in the real window", () => {
  let app;
  let ai;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-app-history-files-"));
  const recordings = join(scratch, "recordings");
  const audio = join(scratch, "Planning.wav");
  const answers = join(scratch, "dialog-answers.json");

  before(async () => {
    mkdirSync(recordings);
    execFileSync("espeak-ng", ["-w", audio, TRANSCRIPT]);
    writeFileSync(answers, JSON.stringify([audio]));
    ai = await startFakeAi({ product: "4242", transcript: TRANSCRIPT, summary: SUMMARY });
    app = await launchApp({ name: "history-files", env: { TAVIMOR_TEST_AI_API_BASE: ai.base, TAVIMOR_TEST_DIALOG_ANSWERS: answers } });
    await app.seedStorage({
      tavimor_api_key: "e2e-api-key",
      tavimor_product_id: "4242",
      tavimor_selected_model: "fake-llm",
      tavimor_save_path: recordings,
    });
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await ai?.close();
      rmSync(scratch, { recursive: true, force: true });
    }
  });

  const markdownFiles = () => readdirSync(recordings).filter((f) => f.endsWith(".md"));
  const storedHistory = () => app.storedHistory();

  it("a Redo after a failed summary writes the entry's file again under its name", async () => {
    ai.failSummaries(1);
    await app.click({ role: "tab", name: "Import" });
    await app.click({ role: "button", name: "Browse Files" });
    await app.find({ testId: "import-file-title", text: "Planning" });
    await app.click({ role: "button", name: "Transcribe & Summarize" });

    const [entry] = await app.waitForStoredHistory();
    assert.equal(entry.summary, "");
    await waitUntil("the entry's Markdown file", () => markdownFiles().length === 1);
    assert.deepEqual(markdownFiles(), [entry.filename]);
    const file = join(recordings, entry.filename);
    assert.match(readFileSync(file, "utf8"), /## Summary\n\n\n## Transcription\n/);

    await app.click({ role: "tab", name: "Transcription" });
    await app.click({ role: "button", name: "Regenerate Summary" });
    await app.click({ role: "button", name: "Generate New" });
    await waitUntil("the new summary in the entry's file", () => readFileSync(file, "utf8").includes(`## Summary\n${SUMMARY}\n`));
    assert.deepEqual(markdownFiles(), [entry.filename]);
    const [after] = await storedHistory();
    assert.equal(after.summary, SUMMARY);
    assert.equal(after.filename, entry.filename);
  });
});
