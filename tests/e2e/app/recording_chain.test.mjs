// A recording with real speech on the test microphone through the whole chain
// in the real window: the WAV file, its MP3, the transcription from the fake
// AI service on loopback (the test build's TAVIMOR_TEST_AI_API_BASE), the
// summary, and the entry in History.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { basename, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { launchApp } from "./harness.mjs";
import { prepareRecording, recordSpeech } from "./recording.mjs";
import { readWav } from "./wav.mjs";

const TRANSCRIPT = "Good morning team. This is the weekly meeting about the project.";
const SUMMARY = "# Weekly meeting\n- The **project** was discussed";

describe("a recording through the whole chain in the real window", () => {
  let app;
  let ai;
  let recordings;
  before(async () => {
    ai = await startFakeAi({ product: "4242", transcript: TRANSCRIPT, summary: SUMMARY });
    app = await launchApp({ name: "recording-chain", env: { TAVIMOR_TEST_AI_API_BASE: ai.base } });
    recordings = await prepareRecording(app);
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await ai?.close();
    }
  });

  it("records speech, transcribes and summarises it, and keeps it in History", async () => {
    await app.waitInPage("the fake service's model", 'const s = findOne({ id: "recorder-model" }); return s && [...s.options].some((o) => o.value === "fake-llm");');
    await app.click({ role: "option", name: "fake-llm", within: { id: "recorder-model" }, visible: false });
    const { wav } = await recordSpeech(app, recordings);
    const wavName = basename(wav);
    await app.click({ testId: "recorder-stop" });

    // The chain ends by storing the entry (its notices and the "Done!" status
    // last a few seconds only, too short to wait for on a loaded machine).
    const stored = await app.waitForStoredHistory();
    assert.equal(stored.length, 1);
    assert.equal(stored[0].summary, SUMMARY);
    assert.match(stored[0].transcription, /Good morning team\. This is the weekly meeting about the project\./);

    // What reached the service: the MP3 with the key, then the transcript.
    const upload = ai.requests.find((r) => r.path === "/1/ai/4242/openai/audio/transcriptions");
    assert.ok(upload, JSON.stringify(ai.requests.map((r) => r.path)));
    assert.equal(upload.authorization, "Bearer e2e-api-key");
    assert.match(upload.type, /^multipart\/form-data; boundary=/);
    const mp3 = wavName.replace(/\.wav$/, ".mp3");
    // The file part always carries the name "recording.wav"; its bytes are the MP3.
    assert.ok(upload.body.includes(Buffer.from('name="file"; filename="recording.wav"')));
    const part = upload.body.indexOf(Buffer.from("\r\n\r\n")) + 4;
    assert.equal(upload.body.subarray(part, part + 3).toString("latin1"), "ID3", "the uploaded bytes are an MP3");
    assert.ok(upload.body.length > 10_000, `an upload of ${upload.body.length} bytes`);
    const chat = ai.requests.find((r) => r.path === "/2/ai/4242/openai/v1/chat/completions");
    assert.ok(chat);
    const asked = JSON.parse(chat.body.toString("utf8"));
    assert.equal(asked.model, "fake-llm");
    assert.ok(asked.messages.some((m) => m.role === "user" && m.content.includes(TRANSCRIPT)), chat.body.toString());

    const files = readdirSync(recordings);
    assert.ok(files.includes(wavName) && files.includes(mp3), files.join(", "));
    const kept = readWav(join(recordings, wavName));
    assert.equal(kept.complete, true);
    assert.ok(kept.peak > 0.05);

    // History holds the entry with its summary and transcript.
    await app.click({ role: "tab", name: "History" });
    const history = await app.waitInPage("the entry in History", 'const t = document.body.innerText; return t.includes("The project was discussed") || t.includes("Weekly meeting") ? t : null;');
    assert.match(history, /Weekly meeting/);
  });
});
