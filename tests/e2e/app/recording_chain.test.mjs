// A first recording, with no recordings folder chosen, with real speech on the
// test microphone through the whole chain in the real window: the WAV file
// and its MP3 in the default folder ("Tavimor AI" in the documents folder of
// the test's user-dirs.dirs), shown in Settings, the transcription from the
// fake AI service on loopback (the test build's TAVIMOR_TEST_AI_API_BASE),
// the summary, the Markdown file beside the recording, and the entry in
// History.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { launchApp, waitUntil } from "./harness.mjs";
import { recordSpeech } from "./recording.mjs";
import { readWav } from "./wav.mjs";

const TRANSCRIPT = "Good morning team. This is the weekly meeting about the project.";
const SUMMARY = "# Weekly meeting\n- The **project** was discussed";

describe("a recording through the whole chain in the real window", () => {
  let app;
  let ai;
  let recordings;
  before(async () => {
    ai = await startFakeAi({ product: "4242", transcript: TRANSCRIPT, summary: SUMMARY });
    app = await launchApp({
      name: "recording-chain",
      env: { TAVIMOR_TEST_AI_API_BASE: ai.base },
      // The desktop's documents folder has a name of its own.
      prepare: (folders) => writeFileSync(join(folders.XDG_CONFIG_HOME, "user-dirs.dirs"), 'XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n'),
    });
    // Credentials only: no recordings folder is chosen.
    await app.seedStorage({ tavimor_api_key: "e2e-api-key", tavimor_product_id: "4242" });
    recordings = join(app.home, "Dokumente", "Tavimor AI");
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await ai?.close();
    }
  });

  it("records speech into the default folder, transcribes and summarises it, and keeps it in History", async () => {
    // The default folder is in force at once, and shown in Settings.
    await app.waitInPage("the default recordings folder stored",
      'return localStorage.getItem("tavimor_save_path") === args[0];', recordings);
    await app.click({ testId: "open-settings" });
    assert.equal(await app.value({ id: "settings-save-path" }), recordings);
    await app.click({ role: "button", name: "Cancel" });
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

    assert.equal(wav, join(recordings, wavName));
    const files = readdirSync(recordings);
    assert.ok(files.includes(wavName) && files.includes(mp3), files.join(", "));
    // The entry's Markdown file beside the recording.
    assert.equal(stored[0].filename, `Meeting_${stored[0].id}.md`);
    const markdown = await waitUntil("the Markdown file", () => readdirSync(recordings).find((f) => f.endsWith(".md")));
    assert.match(readFileSync(join(recordings, markdown), "utf8"), /## Summary\n# Weekly meeting/);
    const kept = readWav(join(recordings, wavName));
    assert.equal(kept.complete, true);
    assert.ok(kept.peak > 0.05);

    // History holds the entry with its summary and transcript.
    await app.click({ role: "tab", name: "History" });
    const history = await app.waitInPage("the entry in History", 'const t = document.body.innerText; return t.includes("The project was discussed") || t.includes("Weekly meeting") ? t : null;');
    assert.match(history, /Weekly meeting/);
  });
});
