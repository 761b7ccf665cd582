// An import over the chunking threshold in the real window: a 21-minute MP3
// of more than 18 MiB, chosen through the file dialog (answered by the test
// build's TAVIMOR_TEST_DIALOG_ANSWERS), is cut into 10-minute chunks by real
// ffmpeg, every chunk is uploaded to the fake AI service on loopback in order,
// and the joined transcript is summarised and stored in History.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { launchApp } from "./harness.mjs";

const MIB = 1024 * 1024;
const chunkText = (n) => `Words of chunk number ${n}.`;
const SUMMARY = "# Long meeting\n- Three parts";

describe("an import cut into chunks in the real window", () => {
  let app;
  let ai;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-app-import-files-"));
  const long = join(scratch, "Long Call.mp3");
  const answers = join(scratch, "dialog-answers.json");

  before(async () => {
    // 21 minutes at 128 kbit/s: about 19.2 MiB, three chunks of 10, 10 and 1 minutes.
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1260",
      "-ac", "1", "-c:a", "libmp3lame", "-b:a", "128k", long]);
    assert.ok(statSync(long).size > 18 * MIB, `the file has ${statSync(long).size} bytes`);
    writeFileSync(answers, JSON.stringify([long]));
    ai = await startFakeAi({ product: "4242", transcript: chunkText, summary: SUMMARY });
    app = await launchApp({ name: "import-chunks", env: { TAVIMOR_TEST_AI_API_BASE: ai.base, TAVIMOR_TEST_DIALOG_ANSWERS: answers } });
    await app.seedStorage({ tavimor_api_key: "e2e-api-key", tavimor_product_id: "4242", tavimor_selected_model: "fake-llm" });
  });
  after(async () => {
    await app?.quit();
    await ai?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  it("takes the file from the dialog, transcribes its chunks in order and stores the summary", async () => {
    await app.click({ role: "tab", name: "Import" });
    await app.click({ role: "button", name: "Browse Files" });
    await app.find({ testId: "import-file-title", text: "Long Call" });
    assert.match(await app.script('return findOne({ testId: "import-file-info" }).textContent;'), /^21:00 • 19\.\d MB • MP3$/);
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
    const uploads = ai.requests.filter((r) => r.path === "/1/ai/4242/openai/audio/transcriptions");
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
    const chat = ai.requests.find((r) => r.path === "/2/ai/4242/openai/v1/chat/completions");
    const asked = JSON.parse(chat.body.toString("utf8"));
    assert.equal(asked.model, "fake-llm");
    const user = asked.messages.find((m) => m.role === "user").content;
    assert.ok([1, 2, 3].every((n) => user.includes(chunkText(n))), user);

    await app.click({ role: "tab", name: "History" });
    await app.waitInPage("the entry in History", 'return document.body.innerText.includes("Long meeting");');
  });
});
