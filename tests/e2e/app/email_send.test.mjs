// E-mail from the history tab's compose dialog in the real window, sent by
// the app to the recording SMTP server (aiosmtpd) on loopback. The test build
// checks the server's certificate against the fixtures' test CA
// (TAVIMOR_TEST_SMTP_CA_FILE), so a message is delivered and read back as the
// server received it; a server with a certificate for another name, or one
// without STARTTLS, gets neither credentials nor message.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp } from "./harness.mjs";
import { makeCerts, startSmtp } from "./smtp.mjs";
import { HISTORY_ENTRY as entry } from "../history-entry.mjs";

const PASSWORD = "e2e-secret-password";
const DIALOG = { role: "dialog", name: "Send Summary via Email" };

describe("sending a summary from the compose dialog in the real window", () => {
  let app;
  let certs;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-app-email-send-"));

  before(async () => {
    certs = makeCerts(join(scratch, "certs"));
    app = await launchApp({ name: "email-send", env: { TAVIMOR_TEST_SMTP_CA_FILE: certs.ca } });
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  });

  /** Reloads the page with one history entry and `smtp`, opens the entry's compose dialog. */
  async function openCompose(smtp) {
    const storage = { infomaniak_history: JSON.stringify([entry]) };
    if (smtp) storage.tavimor_smtp_config = JSON.stringify(smtp);
    await app.seedStorage(storage);
    await app.click({ role: "tab", name: "History" });
    await app.click({ role: "button", name: "Send Email" });
    await app.find(DIALOG);
  }

  const toast = (start) =>
    app.waitInPage(`a notice beginning "${start}"`,
      'return [...document.querySelectorAll("[data-toast-type]")].map((t) => t.textContent).find((t) => t.startsWith(args[0])) || null;', start);

  const settingsFor = (smtp) => ({
    host: smtp.host, port: String(smtp.port), user: "sender", pass: PASSWORD, sender: "sender@example.org", senderName: "Tavimor Test",
  });

  it("asks for SMTP settings before sending without a host", async () => {
    await openCompose({ host: "", port: "587", user: "", pass: "", sender: "", senderName: "" });
    await app.fill({ role: "textbox", name: "To", within: DIALOG }, "someone@example.org");
    await app.click({ role: "button", name: "Send Email", within: DIALOG });
    assert.equal(await toast("SMTP Settings"), "SMTP Settings not configured. Please go to Settings.");
    await app.find(DIALOG);
  });

  it("delivers the previewed summary over STARTTLS with the login, and closes the dialog", async () => {
    const smtp = await startSmtp(scratch, ["--tls", "starttls", "--cert", certs.cert("server"), "--key", certs.key("server"),
      "--user", "sender", "--password", PASSWORD]);
    try {
      await openCompose(settingsFor(smtp));
      assert.equal(await app.value({ role: "textbox", name: "Subject", within: DIALOG }), entry.subject);
      await app.fill({ role: "textbox", name: "To", within: DIALOG }, "first@example.org; second@example.org");
      await app.click({ role: "button", name: "Send Email", within: DIALOG });
      assert.equal(await toast("Email sent"), "Email sent successfully!");
      await app.waitInPage("the dialog to close", 'return findAll({ role: "dialog" }).length === 0;');

      const events = smtp.events();
      const auth = events.filter((e) => e.event === "auth");
      assert.equal(auth.length, 1);
      assert.deepEqual([auth[0].login, auth[0].password, auth[0].tls], ["sender", PASSWORD, true]);
      const messages = events.filter((e) => e.event === "message");
      assert.equal(messages.length, 1);
      const message = messages[0];
      assert.equal(message.tls, true);
      assert.equal(message.mail_from, "sender@example.org");
      assert.deepEqual(message.rcpt_tos, ["first@example.org", "second@example.org"]);
      assert.deepEqual(message.from, [{ name: "Tavimor Test", address: "sender@example.org" }]);
      assert.deepEqual(message.to.map((t) => t.address), ["first@example.org", "second@example.org"]);
      assert.equal(message.subject, entry.subject);
      assert.match(message.content_type, /^text\/html/);
      assert.equal(message.crlf_only, true);
      // The e-mail is the previewed one: the summary's Markdown as HTML, its
      // raw markup as text.
      assert.match(message.body, /<strong>Ship<\/strong> the release/);
      assert.match(message.body, /Raw &lt;b&gt;tag&lt;\/b&gt; stays text/);
    } finally {
      await smtp.stop();
    }
  });

  const refused = [
    {
      name: "a STARTTLS server whose certificate names another host",
      args: () => ["--tls", "starttls", "--cert", certs.cert("other"), "--key", certs.key("other")],
      error: /^Failed to send email: tls error: .+\. \(Check Host\/Port\/Password\)$/,
      sawStartTls: true,
    },
    {
      name: "a server that offers no STARTTLS",
      args: () => ["--tls", "none"],
      error: /^Failed to send email: internal client error: STARTTLS is not supported by this server\. \(Check Host\/Port\/Password\)$/,
      sawStartTls: false,
    },
  ];
  for (const server of refused) {
    it(`reaches ${server.name}, sends no credentials and keeps the dialog`, async () => {
      const smtp = await startSmtp(scratch, server.args());
      try {
        await openCompose(settingsFor(smtp));
        await app.click({ role: "option", name: "Meeting Summary (Standard)", within: { id: "email-template" }, visible: false });
        await app.waitInPage("the template's subject",
          'return findOne({ role: "textbox", name: "Subject", within: args[0] }).value === "Meeting Summary: Meeting";', DIALOG);
        const to = "first@example.org, second@example.org; ";
        await app.fill({ role: "textbox", name: "To", within: DIALOG }, to);
        await app.click({ role: "button", name: "Send Email", within: DIALOG });
        assert.match(await toast("Failed to send email: "), server.error);
        // The dialog stays open with what the user had, ready to send again.
        assert.equal(await app.value({ role: "textbox", name: "To", within: DIALOG }), to);
        assert.equal(await app.value({ role: "textbox", name: "Subject", within: DIALOG }), "Meeting Summary: Meeting");
        await app.waitInPage("the Send button enabled again",
          'const b = findOne({ role: "button", name: "Send Email", within: args[0] }); return b && !b.disabled;', DIALOG);

        const events = smtp.events();
        const kinds = new Set(events.map((e) => e.event));
        assert.ok(kinds.has("connect"), "the app reached the configured host and port");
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
