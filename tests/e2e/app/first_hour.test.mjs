// What a new user meets in the real window: Cancel ends the stand-by for good
// and leaves no empty WAV file, a double click on Start opens one recording,
// Stop keeps its place when a recording ends; an error notification stays
// until it is closed, says what failed in words, is in the log file that
// Settings -> Logs shows, and inside a dialog sits above its buttons.
//
// With TAVIMOR_E2E_SHOTS set to a folder, the steps are also saved there as
// screenshots of the whole screen.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { launchApp, waitUntil } from "./harness.mjs";
import { prepareRecording, recordSpeech, SPEECH } from "./recording.mjs";

const FAILURE = "Error processing: Transcription failed: the fake service is unavailable (HTTP 503)";

describe("the first hour of a new user in the real window", () => {
  let app;
  let ai;
  let recordings;
  before(async () => {
    ai = await startFakeAi({ product: "4242", transcript: SPEECH, summary: "# Summary" });
    app = await launchApp({ name: "first-hour", env: { TAVIMOR_TEST_AI_API_BASE: ai.base, TAVIMOR_TEST_AI_RETRY_MS: "100" } });
    recordings = await prepareRecording(app);
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await ai?.close();
    }
  });

  const shot = (name) => app.screenshot(name);
  const textIs = (testId, text) =>
    app.waitInPage(`"${text}" in ${testId}`, "const e = findOne({ testId: args[0] }); return e && squash(e.textContent) === args[1];", testId, text);
  const wavs = () => readdirSync(recordings).filter((f) => f.endsWith(".wav"));
  // Lets the page's own timers run for `ms` (the loop's restart is due 1 s after a chain).
  const pageTime = (ms) => app.script(`return new Promise((resolve) => setTimeout(() => resolve(true), ${ms}));`);
  const stopBox = () => app.script('const r = findOne({ testId: "recorder-stop", visible: false }).getBoundingClientRect(); return [r.x, r.y, r.width, r.height];');
  const errorToasts = () => app.script('return [...document.querySelectorAll("[data-toast-type=error]")].map((t) => squash(t.textContent));');

  it("ends the stand-by on Cancel: no new stand-by, no empty WAV file, Stop in the same place", async () => {
    await app.click({ role: "option", name: "Test_Microphone", within: { id: "recorder-device" }, visible: false });
    const idleStop = await stopBox();
    await app.click({ role: "checkbox", name: "Auto-start when audio detected" });
    await app.click({ role: "button", name: "Standby (Auto-Start)" });
    await textIs("recorder-status", "Waiting for audio...");
    await waitUntil("the stand-by's WAV file", () => wavs().length === 1);
    assert.deepEqual(await stopBox(), idleStop);
    await app.click({ testId: "recorder-stop" });
    await textIs("recorder-status", "Ready to record");
    // The file held no audio and is gone; the loop does not open a new one.
    await waitUntil("the empty WAV file removed", () => wavs().length === 0);
    await pageTime(3000);
    assert.deepEqual(wavs(), []);
    await textIs("recorder-heading", "Ready to Record");
    assert.equal(await app.script('return findOne({ testId: "recorder-start" }).disabled;'), false);
    assert.equal(await app.script('return findOne({ testId: "recorder-stop", visible: false }).disabled;'), true);
    assert.deepEqual(await stopBox(), idleStop);
    await app.click({ role: "checkbox", name: "Auto-start when audio detected" });
  });

  it("opens one recording for a double click on Start", async () => {
    await app.script('const b = findOne({ testId: "recorder-start" }); b.click(); b.click(); return true;');
    await textIs("recorder-status", "Recording...");
    await waitUntil("the recording's WAV file", () => wavs().length === 1);
    await shot("double-click-one-recording");
    await pageTime(1500);
    assert.equal(wavs().length, 1, wavs().join(", "));
    await app.click({ testId: "recorder-stop" });
    await textIs("recorder-status", "Ready to record");
  });

  it("keeps a failed upload's error on show, in words, and writes it to the log file", async () => {
    ai.failUploads(3); // the upload and its two new tries
    await recordSpeech(app, recordings);
    await app.click({ testId: "recorder-stop" });
    await app.waitInPage("the error notification", "return [...document.querySelectorAll('[data-toast-type=error]')].some((t) => squash(t.textContent) === args[0]);", FAILURE);
    await app.waitForLog(/\[webview\]\[ERROR\] Error processing: Transcription failed: the fake service is unavailable \(HTTP 503\)$/m);
    // Long after a notice would have gone, the error is still there.
    await pageTime(5000);
    assert.deepEqual(await errorToasts(), [FAILURE]);
    await shot("error-stays-in-words");

    await app.click({ role: "button", name: "Settings" });
    await app.click({ role: "tab", name: "Logs" });
    const logged = await app.waitInPage("the failure in Settings -> Logs",
      'const t = findOne({ testId: "log-text" })?.textContent || ""; return t.includes(args[0]) ? t : null;', FAILURE);
    assert.match(logged, /\]\[webview\]\[ERROR\] Error processing: Transcription failed: the fake service is unavailable \(HTTP 503\)/);
    assert.doesNotMatch(logged, /\{"error"/);
    await shot("failure-in-settings-logs");

    // Closed by the user, it goes.
    await app.click({ role: "button", name: "Close", within: { role: "alert" } });
    await app.waitInPage("the error closed", 'return document.querySelectorAll("[data-toast-type=error]").length === 0;');
  });

  it("leaves Settings by Cancel and confirms a save", async () => {
    await app.click({ role: "tab", name: "General" });
    await shot("settings-cancel-and-save");
    await app.click({ role: "button", name: "Cancel" });
    await app.find({ testId: "recorder-view" });
    await app.click({ role: "button", name: "Settings" });
    await app.click({ role: "button", name: "Save Changes" });
    await app.waitInPage("the save's confirmation", 'return [...document.querySelectorAll("[data-toast-type=success]")].some((t) => squash(t.textContent) === "Settings saved");');
    await shot("settings-saved");
  });

  it("shows a failed send above the dialog's buttons, without a repeated prefix, and logs it", async () => {
    const entry = {
      id: "1767225600000", date: "1/1/2026, 10:00:00 AM", transcription: "[00:00] Hello",
      summary: "# Weekly meeting - The **project**\n- Ship the release", subject: "Weekly meeting", filename: "Weekly_meeting.md",
    };
    // Port 9 on loopback: nothing listens, the connection is refused at once.
    const smtp = { host: "127.0.0.1", port: "9", user: "u", pass: "", sender: "me@example.org", senderName: "" };
    await app.seedStorage({ infomaniak_history: JSON.stringify([entry]), tavimor_smtp_config: JSON.stringify(smtp) });
    await app.click({ role: "tab", name: "History" });
    await app.find({ testId: "history-preview", text: "Weekly meeting - The project Ship the release" });
    await app.click({ role: "button", name: "Send Email" });
    const dialog = { role: "dialog", name: "Send Summary via Email" };
    await app.fill({ role: "textbox", name: "To", within: dialog }, "someone@example.org");
    await app.click({ role: "button", name: "Send Email", within: dialog });
    const text = await app.waitInPage("the send's error in the dialog",
      'const t = findOne({ role: "alert", within: args[0] }); return t ? squash(t.textContent) : null;', dialog);
    assert.match(text, /^Failed to send email: (?!Failed to send)/);
    // Drawn in the dialog's own column above its buttons: it covers none of
    // them. (The send button says "Sending..." until the dialog has taken
    // the failure: measured once both buttons are back.)
    const overlap = await app.waitInPage("the dialog's buttons back after the failed send", `
      const toast = findOne({ role: "alert", within: args[0] }).getBoundingClientRect();
      const buttons = ["Send Email", "Cancel"].map((name) => findOne({ role: "button", name, within: args[0] }));
      if (buttons.some((b) => !b)) return null;
      return String(buttons.map((b) => b.getBoundingClientRect())
        .some((b) => b.left < toast.right && toast.left < b.right && b.top < toast.bottom && toast.top < b.bottom));`, dialog);
    assert.equal(overlap, "false");
    await app.waitForLog(/\[webview\]\[ERROR\] Failed to send email: /);
    await shot("send-error-above-dialog-buttons");
  });

  it("shows the whole template name, a focus ring on a drop-down and the history card as text", async () => {
    await app.click({ role: "button", name: "Close", within: { role: "dialog", name: "Send Summary via Email" } });
    await shot("history-card-plain-text");
    await app.click({ role: "tab", name: "Recording" });
    await app.script('document.getElementById("recorder-prompt").focus(); return true;');
    const fits = await app.script('const s = document.getElementById("recorder-prompt"); return s.scrollWidth <= s.clientWidth + 1 && s.title;');
    assert.equal(fits, "Meeting Protokoll (General)");
    const outline = await app.script('const s = document.getElementById("recorder-prompt"); return [document.activeElement === s, getComputedStyle(s).outlineStyle, getComputedStyle(s).outlineWidth];');
    assert.deepEqual(outline, [true, "solid", "2px"]);
    await shot("template-menu-and-focus-ring");
  });
});
