// The recorder tab in the real window: the test microphone is listed and the
// start offered; a recording without speech is discarded and its WAV file
// left unprocessed; a recording with speech is converted and uploaded, and
// the service's failure is what the view shows; stand-by starts a recording
// when speech begins, and Stop runs the chain.
import assert from "node:assert/strict";
import { readdirSync, statSync } from "node:fs";
import { basename, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { launchApp, waitUntil } from "./harness.mjs";
import { prepareRecording, recordSpeech, SPEECH } from "./recording.mjs";

describe("the recorder tab in the real window", () => {
  let app;
  let ai;
  let recordings;
  before(async () => {
    ai = await startFakeAi({ product: "4242", transcript: SPEECH, summary: "# Summary" });
    app = await launchApp({ name: "recorder", env: { TAVIMOR_TEST_AI_API_BASE: ai.base, TAVIMOR_TEST_AI_RETRY_MS: "100" } });
    recordings = await prepareRecording(app);
    // Notices show for a few seconds only: every text the page adds is kept,
    // so that a check on a loaded machine cannot miss one.
    await app.script(`
      window.__texts = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) {
          const t = squash(n.textContent);
          if (t && window.__texts.length < 5000) window.__texts.push(t);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await ai?.close();
    }
  });

  const textIs = (testId, text) =>
    app.waitInPage(`"${text}" in ${testId}`, "const e = findOne({ testId: args[0] }); return e && squash(e.textContent) === args[1];", testId, text);
  const noticed = (text) =>
    app.waitInPage(`the notice "${text}"`, "return window.__texts.some((t) => t.includes(args[0]));", text);
  const files = () => readdirSync(recordings);

  it("lists the test microphone and offers the start", async () => {
    await app.click({ role: "option", name: "Test_Microphone", within: { id: "recorder-device" }, visible: false });
    assert.equal(await app.value({ id: "recorder-device" }), "Test_Microphone");
    await textIs("recorder-start", "Start Recording");
    assert.equal(await app.script('return findOne({ testId: "recorder-start" }).disabled;'), false);
    await textIs("recorder-heading", "Ready to Record");
  });

  it("discards a recording during which no speech was heard, and leaves its WAV file unprocessed", async () => {
    await app.click({ testId: "recorder-start" });
    await textIs("recorder-status", "Recording...");
    await textIs("recorder-heading", "Listening...");
    await app.click({ role: "button", name: "Pause" });
    await textIs("recorder-status", "Paused");
    await textIs("recorder-heading", "Paused");
    await app.click({ role: "button", name: "Resume" });
    await textIs("recorder-status", "Recording...");
    await app.click({ testId: "recorder-stop" });
    await noticed("Recording discarded (No speech/audio detected)");
    await textIs("recorder-status", "Ready to record");
    const kept = files();
    assert.equal(kept.filter((f) => /^recording_\d+\.wav$/.test(f)).length, 1, kept.join(", "));
    assert.equal(kept.filter((f) => f.endsWith(".mp3")).length, 0, kept.join(", "));
    assert.equal(ai.requests.some((r) => r.path.endsWith("/audio/transcriptions")), false);
  });

  it("records speech, keeps the file and its MP3, and shows the service's failure", async () => {
    const before = new Set(files());
    ai.failUploads(3); // the upload and its two new tries
    const { wav } = await recordSpeech(app, recordings);
    assert.ok(!before.has(basename(wav)), "a new file for the new recording");
    await app.click({ testId: "recorder-stop" });
    await noticed(`Recording saved locally: ${basename(wav)}`);
    const shown = await app.waitInPage("the error in the status",
      'const t = squash(findOne({ testId: "recorder-status" })?.textContent); return t.startsWith("Error: ") ? t : null;');
    const error = shown.slice("Error: ".length);
    assert.match(error, /^Transcription failed: .*the fake service is unavailable/);
    await noticed(`Error processing: ${error}`);
    // The upload reached the service, which refused it.
    assert.ok(ai.requests.some((r) => r.path === "/1/ai/4242/openai/audio/transcriptions"));
    const mp3 = basename(wav).replace(/\.wav$/, ".mp3");
    assert.ok(files().includes(mp3), files().join(", "));
    assert.ok(statSync(join(recordings, mp3)).size > 0);
    // The chain ended without a summary or a switch of tabs.
    await textIs("recorder-heading", "Ready to Record");
    assert.equal(await app.script('return findOne({ role: "tab", name: "Recording" }).getAttribute("aria-selected");'), "true");
    assert.equal(ai.requests.some((r) => r.path.endsWith("/chat/completions")), false);
  });

  it("stands by until speech starts the recording, and runs the chain on Stop", async () => {
    const wavsBefore = files().filter((f) => f.endsWith(".wav")).length;
    await app.click({ role: "checkbox", name: "Auto-start when audio detected" });
    await app.click({ role: "button", name: "Standby (Auto-Start)" });
    await textIs("recorder-status", "Waiting for audio...");
    await textIs("recorder-heading", "Waiting for Audio...");
    await textIs("recorder-stop", "Cancel");
    assert.equal(await app.script('return findOne({ role: "button", name: "Pause" }) === null;'), true);

    const speech = join(app.scratch, "standby-speech.wav");
    assert.equal((await app.run("espeak-ng", ["-s", "150", "-w", speech, SPEECH])).code, 0);
    assert.equal((await app.run("paplay", ["-d", "mic_feed", speech])).code, 0);
    await textIs("recorder-status", "Recording (Auto-Started)...");
    await noticed("Audio detected! Recording started.");
    await textIs("recorder-stop", "Stop");
    await waitUntil("the auto-started recording's WAV file", () => files().filter((f) => f.endsWith(".wav")).length > wavsBefore);

    const uploads = () => ai.requests.filter((r) => r.path.endsWith("/audio/transcriptions")).length;
    const uploadsBefore = uploads();
    await app.click({ testId: "recorder-stop" });
    // The box shows again while the chain runs; turning it off ends the loop.
    await app.click({ role: "checkbox", name: "Auto-start when audio detected" });
    await waitUntil("the recording's upload", () => uploads() > uploadsBefore);
    const stored = await app.waitForStoredHistory();
    assert.equal(stored.length, 1);
    assert.equal(stored[0].summary, "# Summary");
  });
});
