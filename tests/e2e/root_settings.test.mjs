// The front-end root and the settings screen in a real browser against the
// test host: the tabs, settings that survive a reload while the secrets go to
// the secret store, and configuration backups exported and imported.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, startHost } from "./harness.mjs";

describe("the root and the settings screen", () => {
  let host;
  let browser;
  let page;
  let problems;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-e2e-root-"));
  const apiKey = `sk-e2e-${process.pid}-key`;
  const smtpPass = `pw-e2e-${process.pid}-mail`;
  let nextId = 70000;

  before(async () => {
    host = await startHost({ logDir: join(scratch, "logs") });
    browser = await launchBrowser();
    ({ page, problems } = await openPage(browser.context, host));
  });

  after(async () => {
    if (page && process.env.TAVIMOR_E2E_OUT) {
      await page.screenshot({ path: join(process.env.TAVIMOR_E2E_OUT, "root_settings.png") }).catch(() => {});
    }
    // Leave the secret store as it was found.
    if (page) {
      for (const name of ["api_key", "smtp_password"]) await command("delete_secret", { name }).catch(() => {});
    }
    await browser?.close();
    await host?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  /** Calls a command beside the page's own bridge and resolves with its reply. */
  async function command(cmd, args) {
    const id = nextId++;
    const reply = await page.evaluate(
      async ({ key, id, cmd, args }) => {
        const stream = new EventSource("/__ipc/events");
        await new Promise((resolve) => (stream.onopen = resolve));
        const answered = new Promise((resolve) => {
          stream.onmessage = (e) => {
            const m = JSON.parse(e.data);
            if (m.kind === "reply" && m.id === id) resolve(m);
          };
        });
        await fetch("/__ipc", { method: "POST", body: JSON.stringify({ key, id, cmd, args }) });
        const m = await answered;
        stream.close();
        return m;
      },
      { key: host.key, id, cmd, args },
    );
    if (!reply.ok) throw new Error(reply.error);
    return reply.value;
  }

  const answerDialogs = (answers) =>
    fetch(host.origin + "/__test/dialog-answers", { method: "POST", body: JSON.stringify(answers) });
  const dialogs = async () => (await fetch(host.origin + "/__test/dialogs")).json();
  const selectedTab = () => page.locator('header [role="tab"][aria-selected="true"]').getAttribute("data-tab");
  const storage = () => page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
  const ready = () => page.locator('[data-testid="app-root"][data-ready="true"]').waitFor();
  const status = () => page.getByTestId("settings-status");

  it("opens on the recorder tab and moves between the tabs", async () => {
    await ready();
    assert.equal(await selectedTab(), "recorder");
    for (const tab of ["import", "transcription", "meetings", "history", "recorder"]) {
      await page.locator(`header [data-tab="${tab}"]`).click();
      assert.equal(await selectedTab(), tab);
      await page.locator(`[data-view="${tab}"]`).waitFor();
      // The recorder stays in the page, hidden, on every other tab.
      assert.equal(await page.locator('[data-view="recorder"]').count(), 1);
      assert.equal(await page.locator('[data-view="recorder"]').isVisible(), tab === "recorder");
      // The other views exist only while on show.
      const others = ["import", "transcription", "meetings", "history"].filter((t) => t !== tab);
      for (const other of others) assert.equal(await page.locator(`[data-view="${other}"]`).count(), 0, other);
    }
  });

  it("returns from the settings to the history tab when opened there, else to the recorder", async () => {
    for (const [from, back] of [
      ["history", "history"],
      ["meetings", "recorder"],
    ]) {
      await page.locator(`header [data-tab="${from}"]`).click();
      await page.getByTestId("open-settings").click();
      await page.getByTestId("settings-view").waitFor();
      assert.equal(await page.locator("header").count(), 0, "the settings take the place of the header");
      await page.getByRole("button", { name: "Save Changes" }).click();
      assert.equal(await selectedTab(), back);
    }
  });

  it("keeps saved settings over a reload, with the secrets in the secret store only", async () => {
    const folder = join(scratch, "recordings");
    await page.getByTestId("open-settings").click();
    await page.getByLabel("API Key").fill(apiKey);
    await page.getByLabel("Custom Recordings Folder").fill(folder);
    await page.locator('[data-tab="email"]').click();
    await page.getByLabel("SMTP Host").fill("mail.example.org");
    await page.getByLabel("Password").fill(smtpPass);
    await page.locator('[data-tab="apps"]').click();
    await page.locator('[data-bundle-id="spotify"]').click();
    await page.getByRole("button", { name: "Save Changes" }).click();
    assert.equal(await selectedTab(), "recorder");

    await page.waitForFunction((f) => localStorage.getItem("tavimor_save_path") === f, folder);
    // The secret writes are not awaited by the save; wait for the store to hold them.
    let stored;
    for (let tries = 0; tries < 200; tries++) {
      stored = [await command("read_secret", { name: "api_key" }), await command("read_secret", { name: "smtp_password" })];
      if (stored[0] === apiKey && stored[1] === smtpPass) break;
    }
    assert.deepEqual(stored, [apiKey, smtpPass]);

    await page.reload();
    await ready();
    const kept = await storage();
    // No product id is set, so no view asks the remote AI service for anything.
    assert.equal(kept.tavimor_product_id, "");
    assert.equal(kept.tavimor_save_path, folder);
    assert.deepEqual(JSON.parse(kept.tavimor_blocked_apps), ["spotify"]);
    assert.deepEqual(JSON.parse(kept.tavimor_smtp_config), {
      host: "mail.example.org",
      port: "587",
      user: "",
      pass: "",
      sender: "",
      senderName: "",
    });
    const everything = JSON.stringify(kept);
    assert.equal(everything.includes(apiKey), false, "the API key is not in local storage");
    assert.equal(everything.includes(smtpPass), false, "the SMTP password is not in local storage");

    // After the reload the form shows the secrets read back from the store.
    await page.getByTestId("open-settings").click();
    assert.equal(await page.getByLabel("API Key").inputValue(), apiKey);
    assert.equal(await page.getByLabel("Custom Recordings Folder").inputValue(), folder);
    await page.locator('[data-tab="email"]').click();
    assert.equal(await page.getByLabel("Password").inputValue(), smtpPass);
  });

  it("exports a backup file without secrets through the save dialog", async () => {
    const target = join(scratch, "export.json");
    const before = (await dialogs()).length;
    await page.locator('[data-tab="backup"]').click();
    await answerDialogs([target]);
    await page.getByRole("button", { name: "Export Config" }).click();
    await status().filter({ hasText: "Configuration exported to: " }).waitFor();
    assert.equal(await status().textContent(), `Configuration exported to: ${target}`);

    const asked = (await dialogs()).slice(before);
    assert.equal(asked.length, 1);
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(asked[0].options.defaultPath, `tavimor_backup_${today}.json`);
    assert.deepEqual(asked[0].options.filters, [{ name: "Tavimor Config", extensions: ["json"] }]);

    const text = readFileSync(target, "utf8");
    const doc = JSON.parse(text);
    assert.deepEqual(Object.keys(doc), [
      "productId",
      "prompts",
      "savePath",
      "smtp",
      "azure",
      "emailTemplates",
      "history",
      "dailyBackup",
      "blockedApps",
    ]);
    assert.equal(doc.productId, "");
    assert.equal(doc.savePath, join(scratch, "recordings"));
    assert.equal(doc.smtp.host, "mail.example.org");
    assert.equal("pass" in doc.smtp, false);
    assert.deepEqual(doc.blockedApps, ["spotify"]);
    assert.equal(doc.prompts.length, 3);
    assert.equal(text.includes(apiKey) || text.includes(smtpPass), false, "no secret in the file");
    assert.match(text, /^\{\n {2}"productId"/);
  });

  it("imports an older backup: the history at once, its secrets into the store on save", async () => {
    const older = join(scratch, "older.json");
    const entry = {
      id: "1700000000000",
      date: "1/1/2026, 10:00:00 AM",
      transcription: "imported words",
      summary: "imported summary",
      subject: "Imported",
      filename: "Imported.md",
    };
    writeFileSync(
      older,
      JSON.stringify({
        apiKey: `${apiKey}-old`,
        savePath: "/imported/recordings",
        smtp: { host: "old.example.org", port: "465", user: "old", pass: `${smtpPass}-old`, sender: "", senderName: "" },
        history: [entry],
      }),
    );
    await page.getByTestId("import-config-input").setInputFiles(older);
    await status().filter({ hasText: "Configuration imported! Click Save to apply." }).waitFor();
    // The history is stored at once; the rest waits for the save.
    assert.deepEqual(JSON.parse((await storage()).infomaniak_history), [entry]);
    assert.equal((await storage()).tavimor_save_path, join(scratch, "recordings"));

    // A document that is not JSON is refused and changes nothing.
    const broken = join(scratch, "broken.json");
    writeFileSync(broken, "{ not json");
    await page.getByTestId("import-config-input").setInputFiles(broken);
    await status().filter({ hasText: "Import failed: " }).waitFor();
    assert.equal(await status().getAttribute("data-failure"), "true");

    await page.getByRole("button", { name: "Save Changes" }).click();
    await page.waitForFunction(() => localStorage.getItem("tavimor_save_path") === "/imported/recordings");
    let stored;
    for (let tries = 0; tries < 200; tries++) {
      stored = [await command("read_secret", { name: "api_key" }), await command("read_secret", { name: "smtp_password" })];
      if (stored[0] === `${apiKey}-old` && stored[1] === `${smtpPass}-old`) break;
    }
    assert.deepEqual(stored, [`${apiKey}-old`, `${smtpPass}-old`]);
    const everything = JSON.stringify(await storage());
    assert.equal(everything.includes(`${apiKey}-old`) || everything.includes(`${smtpPass}-old`), false);
    assert.equal(JSON.parse((await storage()).tavimor_smtp_config).host, "old.example.org");
    // Only the expected console output: the refused document.
    assert.equal(problems.length, 1, problems.join("\n"));
    assert.match(problems[0], /SyntaxError/);
  });
});
