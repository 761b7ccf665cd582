// The root and the settings screen in the real window: the tabs, settings
// that survive a reload while the secrets go to the secret store
// (gnome-keyring of the test's own bus), and configuration backups exported
// through the save dialog (answered by the test build's
// TAVIMOR_TEST_DIALOG_ANSWERS) and imported through the page's file input.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp, waitUntil } from "./harness.mjs";

describe("the root and the settings screen in the real window", () => {
  let app;
  const answersDir = mkdtempSync(join(tmpdir(), "tavimor-app-settings-answers-"));
  const answersFile = join(answersDir, "answers.json");
  const answers = [];
  const apiKey = `sk-e2e-${process.pid}-key`;
  const smtpPass = `pw-e2e-${process.pid}-mail`;

  before(async () => {
    writeFileSync(answersFile, "[]");
    app = await launchApp({ name: "settings", env: { TAVIMOR_TEST_DIALOG_ANSWERS: answersFile } });
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      rmSync(answersDir, { recursive: true, force: true });
    }
  });

  /** Adds the answer for the next file dialog (the file is read on every dialog). */
  const answerNext = (answer) => {
    answers.push(answer);
    writeFileSync(answersFile, JSON.stringify(answers));
  };
  const secret = async (name) => {
    const found = await app.run("secret-tool", ["lookup", "service", "tavimor-ai", "account", name]);
    return found.code === 0 ? found.stdout : null;
  };
  const storage = () => app.script("return Object.fromEntries(Object.entries(localStorage));");
  const selectedTab = () =>
    app.script('const t = document.querySelector(\'header [role="tab"][aria-selected="true"]\'); return t && t.getAttribute("data-tab");');
  const status = (start) =>
    app.waitInPage(`the settings status "${start}"`,
      'const s = findOne({ testId: "settings-status" }); return s && s.textContent.startsWith(args[0]) ? { text: s.textContent, failure: s.getAttribute("data-failure") } : null;', start);
  // The page's file input takes the file as WebDriver gives it (under
  // automation WebKit answers a file input's chooser itself, with the files
  // sent to the element).
  const chooseForImport = async (file) =>
    app.session.sendKeys(await app.find({ testId: "import-config-input", visible: false }), file);
  const clickSelector = async (selector) => {
    const element = await app.waitInPage(selector, "return document.querySelector(args[0]);", selector);
    await app.session.click(element);
  };

  it("opens on the recorder tab and moves between the tabs", async () => {
    assert.equal(await selectedTab(), "recorder");
    for (const tab of ["import", "transcription", "meetings", "history", "recorder"]) {
      await clickSelector(`header [data-tab="${tab}"]`);
      await app.waitInPage(`the ${tab} view`, "return document.querySelector(`[data-view=\"${args[0]}\"]`);", tab);
      assert.equal(await selectedTab(), tab);
      // The recorder stays in the page, hidden, on every other tab; the other
      // views exist only while on show.
      const views = await app.script(
        'return [...document.querySelectorAll("[data-view]")].map((v) => [v.getAttribute("data-view"), v.getClientRects().length > 0]);');
      const shown = Object.fromEntries(views);
      assert.equal(shown.recorder, tab === "recorder", JSON.stringify(views));
      assert.deepEqual(Object.keys(shown).sort(), [...new Set(["recorder", tab])].sort());
    }
  });

  it("returns from the settings to the history tab when opened there, else to the recorder", async () => {
    for (const [from, back] of [["history", "history"], ["meetings", "recorder"]]) {
      await clickSelector(`header [data-tab="${from}"]`);
      await app.click({ testId: "open-settings" });
      await app.find({ testId: "settings-view" });
      assert.equal(await app.script('return document.querySelectorAll("header").length;'), 0, "the settings take the place of the header");
      await app.click({ role: "button", name: "Save Changes" });
      await app.waitInPage("the header back", 'return document.querySelector("header");');
      assert.equal(await selectedTab(), back);
    }
  });

  it("keeps saved settings over a reload, with the secrets in the secret store only", async () => {
    const folder = join(app.scratch, "recordings");
    await app.click({ testId: "open-settings" });
    await app.fill({ role: "textbox", name: "API Key" }, apiKey);
    await app.fill({ role: "textbox", name: "Custom Recordings Folder" }, folder);
    await clickSelector('[data-tab="email"]');
    await app.fill({ role: "textbox", name: "SMTP Host" }, "mail.example.org");
    await app.fill({ role: "textbox", name: "Password" }, smtpPass);
    await clickSelector('[data-tab="apps"]');
    await clickSelector('[data-bundle-id="spotify"]');
    await app.click({ role: "button", name: "Save Changes" });
    await app.waitInPage("the header back", 'return document.querySelector("header");');
    assert.equal(await selectedTab(), "recorder");

    await app.waitInPage("the saved folder", 'return localStorage.getItem("tavimor_save_path") === args[0];', folder);
    // The secret writes are not awaited by the save; wait for the store to hold them.
    await waitUntil("the secrets in the store", async () => (await secret("api_key")) === apiKey && (await secret("smtp_password")) === smtpPass);

    await app.session.refresh();
    await app.waitForPage();
    const kept = await storage();
    // No product id is set, so no view asks the remote AI service for anything.
    assert.equal(kept.tavimor_product_id, "");
    assert.equal(kept.tavimor_save_path, folder);
    assert.deepEqual(JSON.parse(kept.tavimor_blocked_apps), ["spotify"]);
    assert.deepEqual(JSON.parse(kept.tavimor_smtp_config), {
      host: "mail.example.org", port: "587", user: "", pass: "", sender: "", senderName: "",
    });
    const everything = JSON.stringify(kept);
    assert.equal(everything.includes(apiKey), false, "the API key is not in local storage");
    assert.equal(everything.includes(smtpPass), false, "the SMTP password is not in local storage");

    // After the reload the form shows the secrets read back from the store.
    await app.click({ testId: "open-settings" });
    await app.waitInPage("the API key read back", 'return findOne({ role: "textbox", name: "API Key" }).value === args[0];', apiKey);
    assert.equal(await app.value({ role: "textbox", name: "Custom Recordings Folder" }), folder);
    await clickSelector('[data-tab="email"]');
    await app.waitInPage("the SMTP password read back", 'return findOne({ role: "textbox", name: "Password" }).value === args[0];', smtpPass);
  });

  it("exports a backup file without secrets through the save dialog", async () => {
    const target = join(app.scratch, "export.json");
    await clickSelector('[data-tab="backup"]');
    answerNext(target);
    await app.click({ role: "button", name: "Export Config" });
    assert.equal((await status("Configuration exported to: ")).text, `Configuration exported to: ${target}`);

    // What the page asked the dialog for, as the test build logs it.
    const asked = /test answer to the save dialog (\{.*\}): "/.exec(app.log());
    assert.ok(asked, app.log());
    const options = JSON.parse(asked[1]);
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(options.defaultPath, `tavimor_backup_${today}.json`);
    assert.deepEqual(options.filters, [{ name: "Tavimor Config", extensions: ["json"] }]);

    const text = readFileSync(target, "utf8");
    const doc = JSON.parse(text);
    assert.deepEqual(Object.keys(doc), [
      "productId", "prompts", "savePath", "smtp", "azure", "emailTemplates", "history", "dailyBackup", "blockedApps",
    ]);
    assert.equal(doc.productId, "");
    assert.equal(doc.savePath, join(app.scratch, "recordings"));
    assert.equal(doc.smtp.host, "mail.example.org");
    assert.equal("pass" in doc.smtp, false);
    assert.deepEqual(doc.blockedApps, ["spotify"]);
    assert.equal(doc.prompts.length, 3);
    assert.equal(text.includes(apiKey) || text.includes(smtpPass), false, "no secret in the file");
    assert.match(text, /^\{\n {2}"productId"/);
  });

  it("imports an older backup through the file input: its history merged at once, its secrets into the store on save", async () => {
    // A meeting recorded since the backup was made, stored as an earlier version kept it.
    const recordedSince = {
      id: "1800000000000", date: "2/1/2027, 10:00:00 AM", transcription: "later words", summary: "later summary",
      subject: "Recorded since", filename: "Recorded_since.md",
    };
    await app.seedStorage({ infomaniak_history: JSON.stringify([recordedSince]) });
    await app.waitForStoredHistory(1);
    await app.click({ testId: "open-settings" });
    await clickSelector('[data-tab="backup"]');

    const older = join(app.scratch, "older.json");
    const entry = {
      id: "1700000000000", date: "1/1/2026, 10:00:00 AM", transcription: "imported words", summary: "imported summary",
      subject: "Imported", filename: "Imported.md",
    };
    writeFileSync(older, JSON.stringify({
      apiKey: `${apiKey}-old`,
      savePath: "/imported/recordings",
      smtp: { host: "old.example.org", port: "465", user: "old", pass: `${smtpPass}-old`, sender: "", senderName: "" },
      // The backup's copy of the later entry is older than the one kept.
      history: [{ ...recordedSince, subject: "As backed up" }, entry],
    }));
    await chooseForImport(older);
    await status("Configuration imported! 1 history entry added. Click Save to apply.");
    // The history is merged and stored at once, nothing of it removed; the rest waits for the save.
    assert.deepEqual(await app.waitForStoredHistory(2), [recordedSince, entry]);
    assert.equal((await storage()).tavimor_save_path, join(app.scratch, "recordings"));

    // A document that is not JSON is refused and changes nothing.
    const broken = join(app.scratch, "broken.json");
    writeFileSync(broken, "{ not json");
    await chooseForImport(broken);
    assert.equal((await status("Import failed: ")).failure, "true");

    await app.click({ role: "button", name: "Save Changes" });
    await app.waitInPage("the imported folder saved", 'return localStorage.getItem("tavimor_save_path") === "/imported/recordings";');
    await waitUntil("the imported secrets in the store",
      async () => (await secret("api_key")) === `${apiKey}-old` && (await secret("smtp_password")) === `${smtpPass}-old`);
    const everything = JSON.stringify(await storage());
    assert.equal(everything.includes(`${apiKey}-old`) || everything.includes(`${smtpPass}-old`), false);
    assert.equal(JSON.parse((await storage()).tavimor_smtp_config).host, "old.example.org");
  });
});
