// The compose dialog's preview in Chromium against the test host, for what
// the real window cannot show: the browser's console reports of the scripts
// that the sandboxed preview refused to run. (Sending, and the preview's text
// in the app's own engine, are tested in the real window: app/email_send and
// app/email_preview.)
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { launchBrowser, openPage, seedLocalStorage, startHost } from "./harness.mjs";
import { HISTORY_ENTRY as entry } from "./history-entry.mjs";

describe("the compose dialog's preview in Chromium", () => {
  let host;
  let browser;
  let page;
  let problems;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-e2e-email-"));

  before(async () => {
    host = await startHost({ logDir: join(scratch, "logs") });
  });

  after(async () => {
    const exit = await host?.stop();
    rmSync(scratch, { recursive: true, force: true });
    assert.deepEqual(exit, { code: 0, signal: null });
  });

  afterEach(async () => {
    await browser?.close();
    browser = undefined;
  });

  // Opens the history tab with one entry and the given SMTP settings, and the
  // compose dialog of that entry.
  async function openCompose(smtp) {
    browser = await launchBrowser();
    const storage = { infomaniak_history: JSON.stringify([entry]) };
    if (smtp) storage.tavimor_smtp_config = JSON.stringify(smtp);
    await seedLocalStorage(browser.context, storage);
    ({ page, problems } = await openPage(browser.context, host));
    await page.locator(`header [data-tab="history"]`).click();
    await page.getByTitle("Send Email").click();
    const dialog = page.getByRole("dialog", { name: "Send Summary via Email" });
    await dialog.waitFor();
    return dialog;
  }

  it("opens with the entry in the e-mail page and previews it without running scripts", async () => {
    const dialog = await openCompose(null);
    assert.equal(await dialog.getByLabel("Subject", { exact: true }).inputValue(), entry.subject);
    const frame = dialog.locator('iframe[title="Email Preview"]');
    assert.equal(await frame.getAttribute("sandbox"), "allow-same-origin");
    const preview = dialog.frameLocator('iframe[title="Email Preview"]');
    assert.equal(await preview.locator("h1").first().textContent(), "Weekly Sync <Team> & Co");
    assert.equal(await preview.locator("strong").first().textContent(), "Ship");
    assert.match(await preview.locator("body").textContent(), /Raw <b>tag<\/b> stays text/);

    // A script typed into the source is in the previewed document but never runs.
    const titleBefore = await page.title();
    await dialog.getByRole("tab", { name: "HTML Source" }).click();
    const source = dialog.getByLabel("HTML Source");
    await source.fill(
      '<!DOCTYPE html><html><body><p id="p">typed</p>' +
        '<script>parent.document.title = "script ran"</script>' +
        '<img src="data:," onerror="parent.document.title = \'handler ran\'"></body></html>',
    );
    await dialog.getByRole("tab", { name: "Preview" }).click();
    await preview.locator("#p").waitFor();
    assert.equal(await preview.locator("script").count(), 1);
    assert.equal(await page.title(), titleBefore);
    // The browser reports that it refused both, the element and the handler
    // (the image's error comes after its load fails).
    while (problems.length < 2) await new Promise((r) => setTimeout(r, 20));
    const blocked =
      "console error: Blocked script execution in 'about:srcdoc' because the document's frame is sandboxed and the 'allow-scripts' permission is not set.";
    assert.deepEqual(problems, [blocked, blocked]);
  });
});
