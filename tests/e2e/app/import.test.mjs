// The import tab in the real window, its files chosen through the file dialog
// (answered by the test build's TAVIMOR_TEST_DIALOG_ANSWERS): the dialog's
// audio filter, a refused format, a cancelled dialog, a WAV file taken with its
// title and metadata, converted to MP3 and sent to the fake AI service on
// loopback, whose failure is reported; a 21-minute MP3 of more than
// 18 MiB cut into 10-minute chunks by real ffmpeg, every chunk uploaded in
// order, the joined transcript summarised and stored in History; a screen
// capture in WebM (video with Opus audio) taken and transcribed whole; and a
// 51-minute MP3 in six chunks whose fifth upload fails for a passing cause:
// tried again until it goes through, the transcript whole, or failing for
// good, the other five kept with the missing part marked.
// The files lie in a read-only folder, as on a stick or a share: the
// conversion and the chunks go to the app's work folder, which is empty again
// once each chain has ended, and nothing is written beside the files.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { writeLongMp3 } from "./media.mjs";
import { launchApp, waitUntil } from "./harness.mjs";

const MIB = 1024 * 1024;
const chunkText = (n) => `Words of chunk number ${n}.`;
const SUMMARY = "# Long meeting\n- Three parts";

// A folder no one may write to, as a mounted stick is: by its mode, and for
// root (whom the mode does not stop) by the immutable flag of the file system.
function setReadOnly(folder, readOnly) {
  if (readOnly) chmodSync(folder, 0o555);
  try {
    if (process.getuid() === 0) execFileSync("chattr", [readOnly ? "+i" : "-i", folder], { stdio: "pipe" });
  } catch (error) {
    // A file system without the flag: the folder stays writable for root,
    // and the test still sees that nothing is written beside the files.
    console.log(`chattr on ${folder}: ${error.message}`);
  }
  if (!readOnly) chmodSync(folder, 0o755);
}

describe("the import tab in the real window", () => {
  let app;
  let ai;
  let sourceNames;
  // Nothing new beside the imported files, and the work folder empty once the chain has ended.
  const workFolder = () => join(app.folders.XDG_CACHE_HOME, "com.tavimor.ai", "work");
  const leavesNothingBehind = async () => {
    assert.deepEqual(readdirSync(scratch).sort(), sourceNames);
    await waitUntil("an empty work folder", () => !existsSync(workFolder()) || readdirSync(workFolder()).length === 0);
  };
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-app-import-files-"));
  const long = join(scratch, "Long Call.mp3");
  const answers = join(scratch, "dialog-answers.json");
  const wav = join(scratch, "Team Call.WAV");
  const notes = join(scratch, "notes.txt");
  const screencast = join(scratch, "Screencast.webm");
  const six = join(scratch, "Six Parts.mp3");

  before(async () => {
    writeLongMp3(long);
    // 51 minutes at 64 kbit/s (about 23 MiB, six chunks), made by repeating
    // one encoded minute rather than encoding all of it.
    const minute = join(scratch, "minute.mp3");
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=330:duration=60",
      "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", minute]);
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-stream_loop", "50", "-i", minute, "-c", "copy", six]);
    assert.ok(statSync(six).size > 18 * MIB, `the file has ${statSync(six).size} bytes`);
    execFileSync("espeak-ng", ["-w", wav, "Hello and welcome to the call."]);
    writeFileSync(notes, "not audio");
    // What a screen recorder writes: VP8 video with Opus sound, 3 seconds.
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3",
      "-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-c:v", "libvpx", "-c:a", "libopus", screencast]);
    // The dialogs' answers in the order the tests below open them.
    writeFileSync(answers, JSON.stringify([notes, null, wav, long, screencast, six, six]));
    sourceNames = readdirSync(scratch).sort();
    setReadOnly(scratch, true);
    ai = await startFakeAi({ product: "4242", transcript: chunkText, summary: SUMMARY });
    app = await launchApp({ name: "import-chunks", env: { TAVIMOR_TEST_AI_API_BASE: ai.base, TAVIMOR_TEST_DIALOG_ANSWERS: answers, TAVIMOR_TEST_AI_RETRY_MS: "200" } });
    await app.seedStorage({ tavimor_api_key: "e2e-api-key", tavimor_product_id: "4242", tavimor_selected_model: "fake-llm" });
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await ai?.close();
      setReadOnly(scratch, false);
      rmSync(scratch, { recursive: true, force: true });
    }
  });

  const browse = () => app.click({ role: "button", name: "Browse Files" });
  const dialogAnswers = () => [...app.log().matchAll(/test answer to the open dialog (\{.*\}): (.*)\n/g)].map((m) => [JSON.parse(m[1]), JSON.parse(m[2])]);
  // An import hands over to the transcription tab a second after its entry
  // is stored, for the user still on the import view. Every import that
  // stores an entry waits for its own here, with the view left alone until
  // then, so that no hand-over is still due when the next flow starts (it
  // would take the tab away under it).
  const handedOver = () =>
    app.waitInPage("the import's hand-over to the transcription tab",
      'return findOne({ role: "tab", name: "Transcription" })?.getAttribute("aria-selected") === "true";');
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

  it("converts it to MP3 in the work folder, sends it for transcription and reports the service's failure", async () => {
    // The first try and both new tries fail.
    ai.failUploads(3);
    const before = ai.requests.length;
    await app.click({ role: "button", name: "Transcribe & Summarize" });
    assert.match(await toast("Error: "), /^Error: Transcription failed: .*the fake service is unavailable/);
    const tries = ai.requests.slice(before).filter((r) => r.path === "/1/ai/4242/openai/audio/transcriptions");
    assert.equal(tries.length, 3, "the upload and its two new tries reached the service");
    await leavesNothingBehind();
    // Back to idle: no phase box, the main button offered again.
    await app.waitInPage("the phase box to go", 'return findAll({ testId: "import-phase", visible: false }).length === 0;');
    await app.waitInPage("the main button enabled", 'const b = findOne({ role: "button", name: "Transcribe & Summarize" }); return b && !b.disabled;');
    assert.equal((await app.storedHistory()).length, 0, "nothing stored");
  });

  it("takes a long file from the dialog, transcribes its chunks in order and stores the summary", async () => {
    const earlier = ai.requests.length;
    await app.click({ role: "button", name: "Change file" });
    await browse();
    await waitUntil("the long file's answer", () => dialogAnswers().length === 4);
    await app.find({ testId: "import-file-title", text: "Long Call" });
    assert.match(await fileInfo(), /^21:00 • 19\.\d MB • MP3$/);
    await app.click({ role: "button", name: "Transcribe & Summarize" });

    const stored = await app.waitForStoredHistory();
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

    await handedOver();
    await leavesNothingBehind();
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
    await app.waitForStoredHistory(2);
    await handedOver();
    const uploads = ai.requests.slice(earlier).filter((r) => r.path === "/1/ai/4242/openai/audio/transcriptions");
    assert.equal(uploads.length, 1);
    assert.ok(uploads[0].body.includes(Buffer.from("webm")), "the WebM file itself is uploaded");
  });

  const UPLOAD = "/1/ai/4242/openai/audio/transcriptions";
  // Chooses the six-part file and transcribes it; answers the new history
  // entry and the uploads it made.
  const importSixParts = async (answersSoFar) => {
    const earlier = ai.requests.length;
    const entries = (await app.storedHistory()).length;
    await app.click({ role: "tab", name: "Import" });
    await app.find({ testId: "import-view" });
    if (await app.script('return !!findOne({ role: "button", name: "Change file" });')) await app.click({ role: "button", name: "Change file" });
    await browse();
    await waitUntil("the six-part file's answer", () => dialogAnswers().length === answersSoFar);
    await app.find({ testId: "import-file-title", text: "Six Parts" });
    await app.click({ role: "button", name: "Transcribe & Summarize" }).catch(async (error) => {
      throw new Error(`${error.message}; the import view shows: ${await app.script('return findOne({ testId: "import-view" })?.innerText;')}`);
    });
    const stored = await waitUntil("a new entry in the stored history", async () => {
      const h = await app.storedHistory();
      return h.length > entries ? h : null;
    });
    await handedOver();
    await app.click({ role: "tab", name: "History" });
    return { entry: stored[0], uploads: ai.requests.slice(earlier).filter((r) => r.path === UPLOAD) };
  };
  const partTimes = (parts) => parts.map((part) => /^\[(\d\d:\d\d)\]/.exec(part)?.[1]);

  it("tries a chunk's passing failure again: the fifth of six fails twice and the transcript is whole", async () => {
    ai.answerDirectly(true);
    ai.failUpload(5, 2);
    const { entry, uploads } = await importSixParts(6);
    assert.equal(uploads.length, 8, "six chunks and two new tries of the fifth");
    const parts = entry.transcription.split("\n\n--- Next Segment ---\n\n");
    assert.equal(parts.length, 6, entry.transcription);
    assert.ok(!entry.transcription.includes("Gap in the transcript"), entry.transcription);
    // Each chunk's line time carries the chunk's start in the whole file.
    assert.deepEqual(partTimes(parts), ["00:05", "10:05", "20:05", "30:05", "40:05", "50:05"]);
    assert.equal(entry.summary, SUMMARY);
    await toast("All chunks transcribed successfully!");
  });

  it("keeps the other five chunks with a marked gap when the fifth fails for good", async () => {
    // Every try the app makes: the upload and its two new tries.
    ai.failUpload(5, 3);
    const { entry, uploads } = await importSixParts(7);
    assert.equal(uploads.length, 8, "six chunks and two new tries of the fifth");
    const parts = entry.transcription.split("\n\n--- Next Segment ---\n\n");
    assert.equal(parts.length, 6, entry.transcription);
    assert.deepEqual(partTimes(parts), ["00:05", "10:05", "20:05", "30:05", "40:00", "50:05"]);
    assert.match(parts[4], /^\[40:00\] \[Gap in the transcript: 40:00 to 50:00 of the recording is missing \(chunk 5 of 6 could not be transcribed: Transcription failed: the fake service is unavailable \(HTTP 503\)\)\]$/);
    assert.equal(entry.summary, SUMMARY, "the transcript with its gap is summarised");
    const chat = ai.requests.filter((r) => r.path === "/2/ai/4242/openai/v1/chat/completions").at(-1);
    assert.ok(JSON.parse(chat.body.toString("utf8")).messages.some((m) => m.content.includes("Gap in the transcript: 40:00 to 50:00")));
    assert.equal(await toast("Part 40:00"),
      "Part 40:00 to 50:00 of the recording is missing from the transcript: Transcription failed: the fake service is unavailable (HTTP 503)");
    // Shown in the transcription tab like any transcript, from History.
    await app.click({ testId: "history-title", nth: 0 });
    await app.find({ testId: "transcription-view" });
    assert.equal(await app.script('return findOne({ testId: "transcription-text" }).textContent;'), entry.transcription);
  });
});
