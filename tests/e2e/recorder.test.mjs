// A real recording through the recorder tab against the test host: the
// PulseAudio test microphone is listed, a recording starts, espeak-ng speech
// played into the microphone is reported, and the stop runs the chain:
// the WAV file is kept, converted to MP3 and sent for transcription. The AI
// service's address is built into the binary, so the host is started behind
// a loopback HTTPS proxy that refuses every tunnel: nothing leaves the
// machine, and the transcription's error text is what the view must show.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { holdPulseLock, seedLocalStorage, startHostBehindProxy, startRefusingProxy } from "./ai-proxy.mjs";
import { launchBrowser, openPage } from "./harness.mjs";

// Plays a file into a sink without blocking this process's event loop (the
// page's checks keep running meanwhile).
const playInto = (sink, file) => promisify(execFile)("paplay", ["-d", sink, file]);

const haveSoundServer = Boolean(process.env.PULSE_SERVER);

describe("a recording in the recorder tab", { skip: haveSoundServer ? false : "needs the PulseAudio of with-services.sh" }, () => {
  let host;
  let browser;
  let page;
  let proxy;
  let releaseLock;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-e2e-recorder-"));
  const recordings = join(scratch, "recordings");
  const speech = join(scratch, "speech.wav");

  before(async () => {
    execFileSync("mkdir", ["-p", recordings]);
    execFileSync("espeak-ng", ["-s", "150", "-w", speech, "Good morning team. This is the weekly meeting about the project."]);
    releaseLock = await holdPulseLock();
    proxy = await startRefusingProxy();
    host = await startHostBehindProxy(proxy.url, { logDir: join(scratch, "logs") });
    browser = await launchBrowser();
    // Credentials and the recordings folder as an earlier version left them
    // in the page's storage; the root moves the key into the secret store.
    await seedLocalStorage(browser.context, {
      tavimor_api_key: "e2e-api-key",
      tavimor_product_id: "4242",
      tavimor_save_path: recordings,
    });
    ({ page } = await openPage(browser.context, host));
    await page.locator('[data-testid="app-root"][data-ready="true"]').waitFor();
    // Every message the native side sends, seen from a second event stream.
    await page.evaluate(() => {
      window.__seen = [];
      const spy = new EventSource("/__ipc/events");
      spy.onmessage = (e) => window.__seen.push(JSON.parse(e.data));
      return new Promise((resolve) => (spy.onopen = resolve));
    });
  });

  after(async () => {
    if (page && process.env.TAVIMOR_E2E_OUT) {
      await page.screenshot({ path: join(process.env.TAVIMOR_E2E_OUT, "recorder.png") }).catch(() => {});
    }
    await browser?.close();
    const exit = await host?.stop();
    proxy?.close();
    releaseLock?.();
    rmSync(scratch, { recursive: true, force: true });
    assert.deepEqual(exit, { code: 0, signal: null });
  });

  const view = () => page.getByTestId("recorder-view");
  const status = () => page.getByTestId("recorder-status");
  const toast = (text) => page.getByText(text, { exact: false }).first();

  it("lists the test microphone and offers the start once the credentials are there", async () => {
    const device = view().locator("#recorder-device");
    await device.locator("option", { hasText: "Test_Microphone" }).waitFor({ state: "attached" });
    await device.selectOption("Test_Microphone");
    assert.equal(await device.inputValue(), "Test_Microphone");
    const start = page.getByTestId("recorder-start");
    assert.equal((await start.textContent()).trim(), "Start Recording");
    assert.equal(await start.isEnabled(), true);
    assert.equal((await page.getByTestId("recorder-heading").textContent()).trim(), "Ready to Record");
  });

  it("discards a recording during which no speech was reported", async () => {
    await page.getByTestId("recorder-start").click();
    await status().filter({ hasText: /^Recording\.\.\.$/ }).waitFor();
    assert.equal((await page.getByTestId("recorder-heading").textContent()).trim(), "Listening...");
    await page.getByRole("button", { name: "Pause" }).click();
    await status().filter({ hasText: /^Paused$/ }).waitFor();
    assert.equal((await page.getByTestId("recorder-heading").textContent()).trim(), "Paused");
    await page.getByRole("button", { name: "Resume" }).click();
    await status().filter({ hasText: /^Recording\.\.\.$/ }).waitFor();
    await page.getByTestId("recorder-stop").click();
    await toast("Recording discarded (No speech/audio detected)").waitFor();
    await status().filter({ hasText: /^Ready to record$/ }).waitFor();
    // The WAV file stays where it was written, unprocessed.
    const files = readdirSync(recordings);
    assert.equal(files.filter((f) => /^recording_\d+\.wav$/.test(f)).length, 1, files.join(", "));
    assert.equal(files.filter((f) => f.endsWith(".mp3")).length, 0, files.join(", "));
  });

  it("records speech, keeps the file, converts it and shows the transcription's error", async () => {
    await page.getByTestId("recorder-start").click();
    await status().filter({ hasText: /^Recording\.\.\.$/ }).waitFor();

    execFileSync("paplay", ["-d", "mic_feed", speech]);
    await page.waitForFunction(() =>
      window.__seen.some((m) => m.kind === "event" && m.event === "vad-event" && m.payload?.is_speech === true),
    );

    const tunnelsBefore = proxy.requests.length;
    const saved = toast("Recording saved locally: recording_");
    const savedShown = saved.waitFor();
    await page.getByTestId("recorder-stop").click();
    await savedShown;
    const wav = /recording_\d+\.wav/.exec(await saved.textContent())?.[0];
    await status().filter({ hasText: /^Error: / }).waitFor();

    const shown = (await status().textContent()).trim();
    const error = shown.slice("Error: ".length);
    assert.notEqual(error, "");
    await toast(`Error processing: ${error}`).waitFor();
    // The upload went to the loopback proxy, which refused it.
    assert.ok(proxy.requests.length > tunnelsBefore, JSON.stringify(proxy.requests));
    assert.match(proxy.requests.at(-1), /^CONNECT .+:443$/);
    assert.match(error, /403/);

    // The WAV file named in the notice and its MP3 sit in the recordings folder.
    const files = readdirSync(recordings);
    assert.ok(wav && files.includes(wav), `${wav} in ${files.join(", ")}`);
    const mp3 = wav.replace(/\.wav$/, ".mp3");
    assert.ok(files.includes(mp3), files.join(", "));
    assert.ok(statSync(join(recordings, mp3)).size > 0);

    // The chain ended without a summary or a switch of tabs.
    assert.equal((await page.getByTestId("recorder-heading").textContent()).trim(), "Ready to Record");
    assert.equal(await page.getByRole("tab", { name: "Recording" }).getAttribute("aria-selected"), "true");
  });

  it("stands by until speech starts the recording, and runs the chain on Stop", async () => {
    const box = page.getByRole("checkbox", { name: "Auto-start when audio detected" });
    await box.check();
    const standby = page.getByRole("button", { name: "Standby (Auto-Start)" });
    await standby.click();
    await status().filter({ hasText: /^Waiting for audio\.\.\.$/ }).waitFor();
    assert.equal((await page.getByTestId("recorder-heading").textContent()).trim(), "Waiting for Audio...");
    assert.equal((await page.getByTestId("recorder-stop").textContent()).trim(), "Cancel");
    assert.equal(await page.getByRole("button", { name: "Pause" }).count(), 0);

    // The notice shows for a few seconds only: watch for it (and the status)
    // before the speech starts, so that a slow check cannot miss it.
    const noticed = toast("Audio detected! Recording started.").waitFor();
    const autoStarted = status().filter({ hasText: /^Recording \(Auto-Started\)\.\.\.$/ }).waitFor();
    await playInto("mic_feed", speech);
    await Promise.all([autoStarted, noticed]);
    assert.equal((await page.getByTestId("recorder-stop").textContent()).trim(), "Stop");

    await page.getByTestId("recorder-stop").click();
    // The box shows again while the chain runs; turning it off ends the loop.
    await box.uncheck();
    await status().filter({ hasText: /^Error: Network error during transcription: / }).waitFor();
  });
});
