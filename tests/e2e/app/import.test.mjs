// The import tab in the real window, its files chosen through the file dialog
// (answered by the test build's TAVIMOR_TEST_DIALOG_ANSWERS): the dialog's
// audio filter, a refused format, a cancelled dialog, a WAV file taken with its
// title and metadata, converted to MP3 beside it and sent to the fake AI
// service on loopback, whose failure is reported; and a 21-minute MP3 of more
// than 18 MiB cut into 10-minute chunks by real ffmpeg, every chunk uploaded
// in order, the joined transcript summarised and stored in History; and a
// screen capture in WebM (video with Opus audio) taken and transcribed whole.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { writeLongMp3 } from "./media.mjs";
import { launchApp, waitUntil } from "./harness.mjs";

const MIB = 1024 * 1024;
const chunkText = (n) => `Words of chunk number ${n}.`;
const SUMMARY = "# Long meeting\n- Three parts";

describe("the import tab in the real window", () => {
  let app;
  let ai;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-app-import-files-"));
  const long = join(scratch, "Long Call.mp3");
  const answers = join(scratch, "dialog-answers.json");
  const wav = join(scratch, "Team Call.WAV");
  const notes = join(scratch, "notes.txt");
  const screencast = join(scratch, "Screencast.webm");

  before(async () => {
    writeLongMp3(long);
    execFileSync("espeak-ng", ["-w", wav, "Hello and welcome to the call."]);
    writeFileSync(notes, "not audio");
    // What a screen recorder writes: VP8 video with Opus sound, 3 seconds.
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3",
      "-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-c:v", "libvpx", "-c:a", "libopus", screencast]);
    // The dialogs' answers in the order the tests below open them.
    writeFileSync(answers, JSON.stringify([notes, null, wav, long, screencast]));
    ai = await startFakeAi({ product: "4242", transcript: chunkText, summary: SUMMARY });
    app = await launchApp({ name: "import-chunks", env: { TAVIMOR_TEST_AI_API_BASE: ai.base, TAVIMOR_TEST_DIALOG_ANSWERS: answers } });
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

  const browse = () => app.click({ role: "button", name: "Browse Files" });
  const dialogAnswers = () => [...app.log().matchAll(/test answer to the open dialog (\{.*\}): (.*)\n/g)].map((m) => [JSON.parse(m[1]), JSON.parse(m[2])]);
  const toast = (start) =>
    app.waitInPage(`a notice beginning "${start}"`,
      'return [...document.querySelectorAll("[data-toast-type]")].map((t) => t.textContent).find((t) => t.startsWith(args[0])) || null;', start);
  // The file's metadata line, once get_audio_metadata has answered.
  const fileInfo = () => app.waitInPage("the file's metadata", 'const i = findOne({ testId: "import-file-info" }); return i && i.textContent;');
  const fileTitles = () => app.script('return findAll({ testId: "import-file-title" }).length;');

  it("refuses a file of another format and asks with the audio filter", async () => {
    await app.click({ role: "tab", name: "Import" });
    await app.find({ testId: "import-view" });
    await browse();
    assert.equal(await toast("Unsupported format."), "Unsupported format. Supported: MP3, MP4, M4A, WAV, FLAC, OGG, AAC, WMA, WEBM, MKV, MOV, OPUS");
    assert.equal(await fileTitles(), 0);
    assert.deepEqual(dialogAnswers(), [[
      { title: "Choose an Audio or Video File to Import", multiple: false, filters: [{ name: "Audio/Video", extensions: ["mp3", "mp4", "m4a", "wav", "flac", "ogg", "aac", "wma", "webm", "mkv", "mov", "opus"] }] },
      notes,
    ]]);
  });

  it("does nothing when the dialog is cancelled", async () => {
    await browse();
    await waitUntil("the cancelled dialog", () => dialogAnswers().length === 2);
    assert.equal(dialogAnswers()[1][1], null);
    assert.equal(await fileTitles(), 0);
  });

  it("takes a WAV file in capitals with its base name and metadata", async () => {
    await browse();
    await toast("File loaded successfully");
    await app.find({ testId: "import-file-title", text: "Team Call" });
    assert.match(await fileInfo(), /^0:0\d • \d+\.\d KB • WAV$/);
    assert.equal(await app.value({ role: "textbox", name: "Meeting Title" }), "Team Call");
  });

  it("converts it to MP3 beside it, sends it for transcription and reports the service's failure", async () => {
    ai.failUploads(1);
    const before = ai.requests.length;
    await app.click({ role: "button", name: "Transcribe & Summarize" });
    assert.match(await toast("Error: "), /^Error: Transcription failed: .*the fake service is unavailable/);
    const upload = ai.requests.slice(before).find((r) => r.path === "/1/ai/4242/openai/audio/transcriptions");
    assert.ok(upload, "the upload reached the service");
    assert.ok(existsSync(join(scratch, "Team Call.mp3")), "the MP3 is written beside the WAV file");
    // Back to idle: no phase box, the main button offered again.
    await app.waitInPage("the phase box to go", 'return findAll({ testId: "import-phase", visible: false }).length === 0;');
    await app.waitInPage("the main button enabled", 'const b = findOne({ role: "button", name: "Transcribe & Summarize" }); return b && !b.disabled;');
    assert.equal(await app.script('return JSON.parse(localStorage.getItem("infomaniak_history") || "[]").length;'), 0, "nothing stored");
  });

  it("takes a long file from the dialog, transcribes its chunks in order and stores the summary", async () => {
    const earlier = ai.requests.length;
    await app.click({ role: "button", name: "Change file" });
    await browse();
    await waitUntil("the long file's answer", () => dialogAnswers().length === 4);
    await app.find({ testId: "import-file-title", text: "Long Call" });
    assert.match(await fileInfo(), /^21:00 • 19\.\d MB • MP3$/);
    await app.click({ role: "button", name: "Transcribe & Summarize" });

    const stored = await app.waitInPage("the entry in the stored history",
      'const h = JSON.parse(localStorage.getItem("infomaniak_history") || "[]"); return h.length ? h : null;');
    assert.equal(stored.length, 1);
    assert.equal(stored[0].summary, SUMMARY);
    // The chunks' transcripts in their order, joined by the segment separator.
    const parts = stored[0].transcription.split("\n\n--- Next Segment ---\n\n");
    assert.equal(parts.length, 3, stored[0].transcription);
    parts.forEach((part, i) => assert.match(part, new RegExp(chunkText(i + 1).replace(/\./g, "\\."))));

    // Three uploads, each an MP3 chunk no larger than the threshold, the
    // first two of ten minutes (about 9.2 MiB at 128 kbit/s), the last short.
    const uploads = ai.requests.slice(earlier).filter((r) => r.path === "/1/ai/4242/openai/audio/transcriptions");
    assert.equal(uploads.length, 3);
    const sizes = uploads.map((u) => u.body.length);
    for (const size of sizes.slice(0, 2)) assert.ok(size > 8 * MIB && size < 10 * MIB, `chunk sizes ${sizes}`);
    assert.ok(sizes[2] < 2 * MIB, `chunk sizes ${sizes}`);
    for (const upload of uploads) {
      assert.equal(upload.authorization, "Bearer e2e-api-key");
      const start = upload.body.indexOf(Buffer.from("\r\n\r\n")) + 4;
      const head = upload.body.subarray(start, start + 3);
      assert.ok(head.toString("latin1") === "ID3" || (head[0] === 0xff && (head[1] & 0xe0) === 0xe0), "an MP3 chunk");
    }
    const chat = ai.requests.slice(earlier).find((r) => r.path === "/2/ai/4242/openai/v1/chat/completions");
    const asked = JSON.parse(chat.body.toString("utf8"));
    assert.equal(asked.model, "fake-llm");
    const user = asked.messages.find((m) => m.role === "user").content;
    assert.ok([1, 2, 3].every((n) => user.includes(chunkText(n))), user);

    await app.click({ role: "tab", name: "History" });
    await app.waitInPage("the entry in History", 'return document.body.innerText.includes("Long meeting");');
  });

  it("takes a WebM screen capture and sends it whole for transcription", async () => {
    const earlier = ai.requests.length;
    // The view went with the last import (its tab was left): it starts afresh.
    await app.click({ role: "tab", name: "Import" });
    await app.find({ testId: "import-view" });
    if (await app.script('return !!findOne({ role: "button", name: "Change file" });')) await app.click({ role: "button", name: "Change file" });
    await browse();
    await waitUntil("the screen capture's answer", () => dialogAnswers().length === 5);
    await app.find({ testId: "import-file-title", text: "Screencast" });
    assert.match(await fileInfo(), /^0:03 • \d+\.\d KB • WEBM$/);
    await app.click({ role: "button", name: "Transcribe & Summarize" });
    await app.waitInPage("the second entry in the stored history",
      'return JSON.parse(localStorage.getItem("infomaniak_history") || "[]").length === 2;');
    const uploads = ai.requests.slice(earlier).filter((r) => r.path === "/1/ai/4242/openai/audio/transcriptions");
    assert.equal(uploads.length, 1);
    assert.ok(uploads[0].body.includes(Buffer.from("webm")), "the WebM file itself is uploaded");
  });
});
