// Notifications in the real window never lie over the work: at 800x600 and
// 1280x800 no visible notification meets an enabled control or a progress
// line of the view on show, with a failed import's error on show (in the
// import view, then in the recorder), during a chunked import (whose progress
// is one note, not a pile), and in the compose dialog with its failed send
// (where the error of another view stays out). The log file and Settings ->
// Logs tell the imports' steps and outcomes and the send, with their time.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { writeLongMp3 } from "./media.mjs";
import { launchApp, waitUntil } from "./harness.mjs";
import { NOTES_OVER_CONTROLS } from "./layout.mjs";

const SIZES = [[800, 600], [1280, 800]];

describe("notifications in the real window", () => {
  let app;
  let ai;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-app-notes-files-"));
  const short = join(scratch, "Short Call.wav");
  const long = join(scratch, "Long Call.mp3");
  const answers = join(scratch, "dialog-answers.json");

  before(async () => {
    execFileSync("espeak-ng", ["-w", short, "Hello and welcome to the call."]);
    writeLongMp3(long);
    // The dialogs' answers in the order the tests below open them.
    writeFileSync(answers, JSON.stringify([short, long, short]));
    ai = await startFakeAi({ product: "4242", transcript: (n) => `Words of part ${n}.`, summary: "# Summary\n- One point" });
    app = await launchApp({ name: "notifications", env: { TAVIMOR_TEST_AI_API_BASE: ai.base, TAVIMOR_TEST_DIALOG_ANSWERS: answers, TAVIMOR_TEST_AI_RETRY_MS: "200" } });
    // Port 9 on loopback: nothing listens, a send is refused at once.
    const smtp = { host: "127.0.0.1", port: "9", user: "u", pass: "secret-password", sender: "me@example.org", senderName: "" };
    await app.seedStorage({
      tavimor_api_key: "e2e-api-key",
      tavimor_product_id: "4242",
      tavimor_selected_model: "fake-llm",
      tavimor_smtp_config: JSON.stringify(smtp),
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

  // A fresh import view (it goes when its tab is left with no import running)
  // offers Browse Files at once; one that still holds a file offers Change file first.
  const browse = async () => {
    await app.click({ role: "tab", name: "Import" });
    await app.find({ testId: "import-view" });
    if (await app.script('return !!findOne({ role: "button", name: "Change file" });')) await app.click({ role: "button", name: "Change file" });
    await app.click({ role: "button", name: "Browse Files" });
  };
  const notes = (type) =>
    app.script("const type = arguments[0]; return [...document.querySelectorAll(type ? `[data-toast-type=${type}]` : '[data-toast-type]')].map((t) => squash(t.textContent));", type ?? "");
  /** At each size: no visible notification meets a control of `scope`; screenshots named `shot`-WxH. */
  const clearOfNotes = async (scope, shot) => {
    for (const [width, height] of SIZES) {
      await app.resizeWindow(width, height);
      const seen = await app.waitInPage(`the layout of ${scope}`, NOTES_OVER_CONTROLS, scope);
      assert.ok(seen.notes.length > 0, `no notification on show in ${scope}`);
      assert.ok(seen.controls > 0, `no control found in ${scope}`);
      assert.deepEqual(seen.overlaps, [], `at ${width}x${height}, notes ${JSON.stringify(seen.notes)}`);
      if (shot) await app.screenshot(`${shot}-${width}x${height}`);
    }
  };

  it("keeps a failed import's error clear of the import view and of the recorder", async () => {
    // The upload and both of its new tries fail.
    ai.failUploads(3);
    await browse();
    await app.find({ testId: "import-file-title", text: "Short Call" });
    await app.click({ role: "button", name: "Transcribe & Summarize" });
    await app.waitInPage("the import's error", 'return [...document.querySelectorAll("[data-toast-type=error]")].some((t) => t.textContent.startsWith("Error: "));');
    await clearOfNotes('[data-view="import"]');
    await app.click({ role: "tab", name: "Recording" });
    await clearOfNotes('[data-view="recorder"]');
  });

  it("shows a chunked import's progress as one note, clear of the view, and clears the last import's error", async () => {
    ai.holdUploads();
    await browse();
    await app.find({ testId: "import-file-title", text: "Long Call" });
    await app.click({ role: "button", name: "Transcribe & Summarize" });
    await waitUntil("the first chunk's upload", () => ai.heldUploads() === 1);
    await app.waitInPage("the chunk's note", 'return [...document.querySelectorAll("[data-toast-type=info]")].some((t) => t.textContent.startsWith("Transcribing chunk 1/3"));');
    assert.equal((await notes("info")).length, 1, JSON.stringify(await notes()));
    assert.deepEqual(await notes("error"), [], "the failed import's error went with the new import");
    await clearOfNotes('[data-view="import"]', "import-progress");
    ai.holdUploads(false);
    await app.find({ testId: "transcription-view" });
  });

  it("keeps another view's error out of the compose dialog and its own error clear of its controls", async () => {
    // An error of the import view, on show when the dialog opens.
    ai.failUploads(3);
    await browse();
    await app.find({ testId: "import-file-title", text: "Short Call" });
    await app.click({ role: "button", name: "Transcribe & Summarize" });
    await app.waitInPage("the import's error", 'return [...document.querySelectorAll("[data-toast-type=error]")].some((t) => t.textContent.startsWith("Error: "));');

    await app.click({ role: "tab", name: "History" });
    await app.click({ role: "button", name: "Send Email" });
    const dialog = { role: "dialog", name: "Send Summary via Email" };
    await app.fill({ role: "textbox", name: "To", within: dialog }, "someone@example.org, other@example.org");
    await app.click({ role: "button", name: "Send Email", within: dialog });
    await app.waitInPage("the send's error in the dialog", 'return findOne({ role: "alert", within: args[0] });', dialog);
    const inDialog = await app.script('return findAll({ role: "alert", within: arguments[0] }).map((t) => squash(t.textContent));', dialog);
    assert.equal(inDialog.length, 1, JSON.stringify(inDialog));
    assert.match(inDialog[0], /^Failed to send email: /);
    await app.waitInPage("the dialog's buttons back", 'return findOne({ role: "button", name: "Send Email", within: args[0] });', dialog);
    await clearOfNotes('[role="dialog"]', "compose-error");
    await app.click({ role: "button", name: "Cancel", within: dialog });
  });

  it("tells the imports' steps and outcomes and the send in the log file and in Settings -> Logs, with their time", async () => {
    const lines = [
      /\[webview\]\[INFO\] Import "Short Call": started$/m,
      /\[webview\]\[ERROR\] Import "Short Call": failed$/m,
      /\[webview\]\[INFO\] Import "Long Call": transcribing chunk 3 of 3$/m,
      /\[webview\]\[INFO\] Import "Long Call": stored in the history$/m,
      /\[webview\]\[INFO\] Import "Long Call": done$/m,
      /\[webview\]\[ERROR\] E-mail to 2 recipients not sent: /m,
      /\[webview\]\[ERROR\] Failed to send email: /m,
    ];
    for (const line of lines) await app.waitForLog(line);
    const log = app.log();
    assert.doesNotMatch(log, /secret-password|someone@example\.org|other@example\.org|One point/);
    await app.click({ role: "button", name: "Settings" });
    await app.click({ role: "tab", name: "Logs" });
    const shown = await app.waitInPage("the lines in Settings -> Logs",
      'const t = findOne({ testId: "log-text" })?.textContent || ""; return t.includes("E-mail to 2 recipients") ? t : null;');
    for (const line of lines) assert.match(shown, line);
    assert.match(shown, /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[webview\]\[INFO\] Import "Long Call": done$/m);
  });
});
