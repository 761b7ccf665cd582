// The page's web process killed (kill -9) in the middle of a recording: the
// app logs it, stops the recording so that its WAV file is complete and holds
// what was recorded up to the kill, and loads the page again, which works.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readlinkSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { launchApp, waitUntil } from "./harness.mjs";
import { prepareRecording, recordSpeech } from "./recording.mjs";
import { readWav } from "./wav.mjs";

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
    recordings = await prepareRecording(app);
  });
  after(async () => {
    await app?.quit();
  });

  it("stops the recording with a complete file and brings the page back", async () => {
    const { wav, spoken } = await recordSpeech(app, recordings);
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
