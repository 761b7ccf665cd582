// E-mail from the history tab's compose dialog in a real browser, sent by the
// real send_smtp_email to the recording SMTP server of tests/fixtures/smtp on
// loopback.
//
// The command verifies the server's certificate against the system's trust
// store, which the page cannot point at the fixtures' test CA; so no test
// server here can be trusted and no message is delivered. The tests follow
// the composition into the server's log up to the point where the send
// stops, check that no credentials and no message left the machine, and
// check the error text the dialog shows.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after, afterEach, before, describe, it } from "node:test";
import { seedLocalStorage } from "./ai-proxy.mjs";
import { launchBrowser, openPage, startHost } from "./harness.mjs";
import { HISTORY_ENTRY as entry } from "./history-entry.mjs";

const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/smtp");
const PASSWORD = "e2e-secret-password";

/** One run of the recording SMTP server; resolves once it listens. */
async function startSmtp(dir, args) {
  const log = join(dir, `smtp-${Date.now()}-${Math.random()}.log`);
  writeFileSync(log, "");
  const child = spawn("/usr/bin/python3", [join(fixtures, "smtp_server.py"), ...args, "--log", log], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((resolveLine, reject) => {
    createInterface({ input: child.stdout }).once("line", resolveLine);
    child.once("exit", (code) => reject(new Error(`SMTP server ended (${code})`)));
  });
  const m = /^READY (\S+) (\d+)$/.exec(line);
  if (!m) throw new Error(`SMTP server did not start: ${line}`);
  return {
    host: m[1],
    port: Number(m[2]),
    events: () =>
      readFileSync(log, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l)),
    stop: () =>
      new Promise((done) => {
        child.once("exit", done);
        child.kill("SIGTERM");
      }),
  };
}

describe("sending a summary from the compose dialog", () => {
  let host;
  let browser;
  let page;
  let problems;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-e2e-email-"));
  const certs = join(scratch, "certs");

  before(async () => {
    const made = spawnSync("bash", [join(fixtures, "make_certs.sh"), certs], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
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

  const toast = (text) => page.locator("[data-toast-type]").filter({ hasText: text });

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

  it("asks for SMTP settings before sending without a host", async () => {
    const dialog = await openCompose({ host: "", port: "587", user: "", pass: "", sender: "", senderName: "" });
    await dialog.getByLabel("To", { exact: true }).fill("someone@example.org");
    await dialog.getByRole("button", { name: "Send Email" }).click();
    await toast("SMTP Settings not configured. Please go to Settings.").waitFor();
    assert.equal(await dialog.isVisible(), true);
  });

  const servers = [
    {
      name: "a STARTTLS server whose certificate the system does not trust",
      args: () => ["--tls", "starttls", "--cert", join(certs, "server.pem"), "--key", join(certs, "server.key")],
      error: /^Failed to send email: Failed to send: tls error: .+\. \(Check Host\/Port\/Password\)$/,
      sawStartTls: true,
    },
    {
      name: "a server that offers no STARTTLS",
      args: () => ["--tls", "none"],
      error:
        /^Failed to send email: Failed to send: internal client error: STARTTLS is not supported by this server\. \(Check Host\/Port\/Password\)$/,
      sawStartTls: false,
    },
  ];

  for (const server of servers) {
    it(`reaches ${server.name}, sends no credentials and keeps the dialog`, async () => {
      const smtp = await startSmtp(scratch, server.args());
      try {
        const dialog = await openCompose({
          host: smtp.host,
          port: String(smtp.port),
          user: "sender",
          pass: PASSWORD,
          sender: "sender@example.org",
          senderName: "Tavimor Test",
        });
        await dialog.getByLabel("Load Template").selectOption({ label: "Meeting Summary (Standard)" });
        assert.equal(await dialog.getByLabel("Subject", { exact: true }).inputValue(), "Meeting Summary: Meeting");
        const to = dialog.getByLabel("To", { exact: true });
        await to.fill("first@example.org, second@example.org; ");
        await dialog.getByRole("button", { name: "Send Email" }).click();

        const shown = toast("Failed to send email: ");
        await shown.waitFor();
        assert.match(await shown.textContent(), server.error);
        // The dialog stays open with what the user had.
        assert.equal(await dialog.isVisible(), true);
        assert.equal(await to.inputValue(), "first@example.org, second@example.org; ");
        assert.equal(await dialog.getByLabel("Subject", { exact: true }).inputValue(), "Meeting Summary: Meeting");
        await dialog.getByRole("button", { name: "Send Email" }).waitFor();
        assert.equal(await dialog.getByRole("button", { name: "Send Email" }).isEnabled(), true);

        const events = smtp.events();
        const kinds = new Set(events.map((e) => e.event));
        assert.ok(kinds.has("connect"), "the command reached the configured host and port");
        assert.ok(kinds.has("ehlo"));
        const received = events.filter((e) => e.event === "received").map((e) => e.text).join("");
        assert.equal(/^STARTTLS\r$/m.test(received), server.sawStartTls, received);
        assert.equal(kinds.has("auth"), false, "no login was attempted");
        assert.equal(kinds.has("message"), false, "no message was delivered");
        assert.doesNotMatch(received, /AUTH|MAIL FROM/i);
        assert.equal(received.includes(Buffer.from(PASSWORD).toString("base64")), false);
        assert.equal(received.includes(PASSWORD), false);
      } finally {
        await smtp.stop();
      }
    });
  }
});
