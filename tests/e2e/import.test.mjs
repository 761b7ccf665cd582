// The import tab against the test host: the file dialog's filter, a refused
// format, a WAV file taken with its title and metadata, and its processing:
// converted to MP3 beside it and sent for transcription, whose failure (the
// host sits behind a refusing loopback proxy) is reported and ends the run.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { seedLocalStorage, startHostBehindProxy, startRefusingProxy } from "./ai-proxy.mjs";
import { launchBrowser, openPage } from "./harness.mjs";

describe("the import tab", () => {
  let host;
  let browser;
  let page;
  let proxy;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-e2e-import-"));
  const wav = join(scratch, "Team Call.WAV");
  const notes = join(scratch, "notes.txt");

  before(async () => {
    execFileSync("espeak-ng", ["-w", wav, "Hello and welcome to the call."]);
    writeFileSync(notes, "not audio");
    proxy = await startRefusingProxy();
    host = await startHostBehindProxy(proxy.url, { logDir: join(scratch, "logs") });
    browser = await launchBrowser();
    await seedLocalStorage(browser.context, { tavimor_api_key: "e2e-api-key", tavimor_product_id: "4242" });
    ({ page } = await openPage(browser.context, host));
    await page.locator('[data-testid="app-root"][data-ready="true"]').waitFor();
    await page.getByRole("tab", { name: "Import" }).click();
    await page.getByTestId("import-view").waitFor();
  });

  after(async () => {
    if (page && process.env.TAVIMOR_E2E_OUT) {
      await page.screenshot({ path: join(process.env.TAVIMOR_E2E_OUT, "import.png") }).catch(() => {});
    }
    await browser?.close();
    const exit = await host?.stop();
    proxy?.close();
    rmSync(scratch, { recursive: true, force: true });
    assert.deepEqual(exit, { code: 0, signal: null });
  });

  const answerDialogs = (answers) =>
    fetch(host.origin + "/__test/dialog-answers", { method: "POST", body: JSON.stringify(answers) });
  const dialogs = async () => (await fetch(host.origin + "/__test/dialogs")).json();
  const browse = () => page.getByRole("button", { name: "Browse Files" }).click();

  it("refuses a file of another format and asks with the audio filter", async () => {
    await answerDialogs([notes]);
    await browse();
    await page.getByText("Unsupported format. Supported: MP3, MP4, M4A, WAV, FLAC, OGG, AAC, WMA").waitFor();
    assert.equal(await page.getByTestId("import-file-title").count(), 0);
    const asked = (await dialogs()).at(-1);
    assert.deepEqual(asked, {
      dialog: "open",
      options: {
        multiple: false,
        filters: [{ name: "Audio/Video", extensions: ["mp3", "mp4", "m4a", "wav", "flac", "ogg", "aac", "wma"] }],
      },
    });
  });

  it("does nothing when the dialog is cancelled", async () => {
    const count = (await dialogs()).length;
    await browse();
    await page.waitForFunction(
      async ([origin, n]) => (await (await fetch(origin + "/__test/dialogs")).json()).length > n,
      [host.origin, count],
    );
    assert.equal(await page.getByTestId("import-file-title").count(), 0);
  });

  it("takes a WAV file in capitals with its base name and metadata", async () => {
    await answerDialogs([wav]);
    await browse();
    await page.getByText("File loaded successfully").waitFor();
    assert.equal(await page.getByTestId("import-file-title").textContent(), "Team Call");
    assert.match(await page.getByTestId("import-file-info").textContent(), /^0:0\d • \d+\.\d KB • WAV$/);
    assert.equal(await page.getByLabel("Meeting Title").inputValue(), "Team Call");
  });

  it("converts it, sends it for transcription and reports the service's failure", async () => {
    const tunnels = proxy.requests.length;
    const converting = page.getByText("Converting WAV to MP3...").waitFor();
    await page.getByRole("button", { name: "Transcribe & Summarize" }).click();
    await converting;
    const failure = page.getByText(/^Error: Network error during transcription: /);
    await failure.waitFor();
    assert.match(await failure.textContent(), /403/);
    assert.ok(proxy.requests.length > tunnels, JSON.stringify(proxy.requests));
    assert.ok(existsSync(join(scratch, "Team Call.mp3")), "the MP3 is written beside the WAV file");
    // Back to idle: no phase box, the main button offered again.
    await page.getByTestId("import-phase").waitFor({ state: "detached" });
    assert.equal(await page.getByRole("button", { name: "Transcribe & Summarize" }).isEnabled(), true);
  });
});
