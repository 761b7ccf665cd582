// The page's web process killed (kill -9) in the middle of a recording: the
// app logs it, stops the recording so that its WAV file is complete and holds
// what was recorded up to the kill, and loads the page again, which works.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readlinkSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp, waitUntil } from "./harness.mjs";
import { readWav } from "./wav.mjs";

const SPEECH = "Good morning team. This is the weekly meeting about the project.";

/** The paths of the files that process `pid` holds open. */
function openFiles(pid) {
  const out = [];
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      out.push(readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      // Closed while listed.
    }
  }
  return out;
}

describe("the page's web process ends during a recording", () => {
  let app;
  let recordings;
  before(async () => {
    app = await launchApp({ name: "page-process" });
    recordings = join(app.scratch, "recordings");
    mkdirSync(recordings);
    await app.seedStorage({
      tavimor_api_key: "e2e-api-key",
      tavimor_product_id: "4242",
      tavimor_save_path: recordings,
    });
  });
  after(async () => {
    await app?.quit();
  });

  it("stops the recording with a complete file and brings the page back", async () => {
    const speech = join(app.scratch, "speech.wav");
    assert.equal((await app.run("espeak-ng", ["-s", "150", "-w", speech, SPEECH])).code, 0);
    const spoken = readWav(speech).seconds;

    await app.waitInPage("the test microphone", 'const s = findOne({ id: "recorder-device" }); return s && [...s.options].some((o) => o.value === "Test_Microphone");');
    await app.click({ role: "option", name: "Test_Microphone", within: { id: "recorder-device" }, visible: false });
    assert.equal(await app.value({ id: "recorder-device" }), "Test_Microphone");
    await app.click({ testId: "recorder-start" });
    await app.find({ testId: "recorder-status", text: "Recording..." });
    const wavName = await waitUntil("the recording's WAV file", () => readdirSync(recordings).find((f) => f.endsWith(".wav")));
    const wav = join(recordings, wavName);

    // Speech into the microphone, then wait until the file holds all of it.
    assert.equal((await app.run("paplay", ["-d", "mic_feed", speech])).code, 0);
    await waitUntil("the speech in the WAV file", () => readWav(wav).seconds >= spoken);
    const appPid = app.appPid();
    assert.ok(openFiles(appPid).includes(wav), "the recording is open while it runs");

    const webProcess = app.webProcessPid();
    assert.ok(webProcess, "the app has a web process");
    process.kill(webProcess, "SIGKILL");

    await app.waitForLog(/\[shell::webview\]\[ERROR\] the page's web process crashed or was killed; reloading the page/);
    await app.waitForLog(new RegExp(`stopped the recording of the ended page; its file is ${wav.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
    // The app keeps no handle on the file and wrote its final sizes.
    assert.equal(openFiles(appPid).includes(wav), false);
    const written = readWav(wav);
    assert.equal(written.complete, true, JSON.stringify(written));
    assert.ok(written.seconds >= spoken, `${written.seconds} s recorded, ${spoken} s spoken`);
    assert.ok(written.peak > 0.05, `the speech is in the file (peak ${written.peak})`);

    // The page is back in a new web process, and it works: a new recording
    // starts and stops.
    await waitUntil("a new web process", () => {
      const pid = app.webProcessPid();
      return pid && pid !== webProcess;
    });
    await app.reattach();
    await app.waitForPage();
    assert.equal(await app.session.url(), "tavimor://localhost/index.html");
    await app.find({ testId: "recorder-status", text: "Ready to record" });
    await app.click({ testId: "recorder-start" });
    await app.find({ testId: "recorder-status", text: "Recording..." });
    await app.click({ testId: "recorder-stop" });
    await app.find({ testId: "recorder-status", text: "Ready to record" });
    assert.equal(readdirSync(recordings).filter((f) => f.endsWith(".wav")).length, 2, readdirSync(recordings).join(", "));
    assert.ok(existsSync(wav));
  });
});
