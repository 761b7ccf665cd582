// The window stays responsive while ffmpeg works: a 30-minute WAV file is
// imported and, while its conversion to MP3 runs, a click on History takes
// effect (the History view is shown while the app's ffmpeg is still running),
// the import's step in progress is shown while it runs, and the chain then
// ends as always, its entry in History and its MP3 (made in the work folder)
// gone, nothing beside the WAV file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { childProcesses, launchApp, waitUntil } from "./harness.mjs";

describe("the window while ffmpeg converts a long import", () => {
  let app;
  let ai;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-app-responsive-files-"));
  const wav = join(scratch, "Long Meeting.wav");
  const answers = join(scratch, "dialog-answers.json");

  before(async () => {
    // 30 minutes of 16 kHz mono: seconds of work for ffmpeg's MP3 encoder.
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1800",
      "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", wav]);
    writeFileSync(answers, JSON.stringify([wav]));
    ai = await startFakeAi({ product: "4242", transcript: "Words of the long meeting.", summary: "# Long meeting" });
    app = await launchApp({ name: "responsive", env: { TAVIMOR_TEST_AI_API_BASE: ai.base, TAVIMOR_TEST_DIALOG_ANSWERS: answers } });
    await app.seedStorage({ tavimor_api_key: "e2e-api-key", tavimor_product_id: "4242", tavimor_selected_model: "fake-llm" });
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await ai?.close();
      rmSync(scratch, { recursive: true, force: true });
    }
  });

  // The file's metadata line, once get_audio_metadata has answered.
  const fileInfo = () => app.waitInPage("the file's metadata", 'const i = findOne({ testId: "import-file-info" }); return i && i.textContent;');
  const ffmpegRuns = () => childProcesses(app.appPid()).some((p) => p.comm === "ffmpeg");

  it("takes a click on History while the conversion runs, and ends the chain as always", async () => {
    await app.click({ role: "tab", name: "Import" });
    await app.click({ role: "button", name: "Browse Files" });
    await app.find({ testId: "import-file-title", text: "Long Meeting" });
    assert.match(await fileInfo(), /^30:00 • .* • WAV$/);

    await app.click({ role: "button", name: "Transcribe & Summarize" });
    await waitUntil("the app's ffmpeg converting the file", ffmpegRuns);
    // The import's step while it converts is shown, as before.
    const step = await app.waitInPage("the import's step",
      'const p = findOne({ testId: "import-phase", visible: false }); return p && p.textContent;');
    assert.equal(step, "Validating file...");
    await app.click({ role: "tab", name: "History" });
    await app.find({ testId: "history-view" });
    assert.ok(ffmpegRuns(), "the History view came while ffmpeg was still converting");

    const stored = await app.waitForStoredHistory();
    assert.equal(stored[0].summary, "# Long meeting");
    assert.deepEqual(readdirSync(scratch).sort(), ["Long Meeting.wav", "dialog-answers.json"], "nothing beside the WAV file");
    const work = join(app.folders.XDG_CACHE_HOME, "com.tavimor.ai", "work");
    await waitUntil("an empty work folder", () => !existsSync(work) || readdirSync(work).length === 0);
    assert.ok(ai.requests.some((r) => r.path === "/1/ai/4242/openai/audio/transcriptions"), "the MP3 was uploaded");
  });
});
