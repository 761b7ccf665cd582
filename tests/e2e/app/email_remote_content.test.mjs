// A summary's own HTML in the real window: the AI service's answer may bring
// a tracking pixel or a form. Neither reaches the compose dialog's e-mail, and
// no preview (compose dialog, template editor) loads anything from a server,
// which a loopback HTTP server standing in for the remote one would see.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, it } from "node:test";
import { launchApp, waitUntil } from "./harness.mjs";

describe("remote content in e-mails in the real window", () => {
  let app;
  let server;
  const requested = [];
  let origin = "";

  before(async () => {
    server = http.createServer((req, res) => {
      requested.push(req.url);
      res.writeHead(200, { "content-type": "image/gif" });
      res.end(Buffer.from("R0lGODlhAQABAAAAACwAAAAAAQABAAA=", "base64"));
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    origin = `http://127.0.0.1:${server.address().port}`;
    app = await launchApp({ name: "email-remote" });
    await app.seedStorage({
      infomaniak_history: JSON.stringify([{
        id: "1767225600000",
        date: "1/1/2026, 10:00:00 AM",
        transcription: "[00:00] Hello",
        summary: `<p>Numbers are up.<img src="${origin}/pixel-summary.gif"></p>` +
          `<form action="${origin}/form"><input name="password"><button>Sign in</button></form>`,
        subject: "Quarterly",
        filename: "Quarterly.md",
      }]),
    });
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await new Promise((r) => server?.close(r));
    }
  });

  /** Inside `frame`: what of the e-mail could load or act. */
  async function activeParts(frame) {
    await app.session.switchToFrame(frame);
    try {
      return await app.waitInPage("the frame's document, loaded", `
        if (document.readyState !== "complete") return null;
        return { images: [...document.images].map((i) => i.getAttribute("src")), forms: document.querySelectorAll("form, input, button").length };`);
    } finally {
      await app.session.switchToFrame(null);
    }
  }

  it("puts the summary into the e-mail without its pixel and its form", async () => {
    await app.click({ role: "tab", name: "History" });
    await app.click({ role: "button", name: "Send Email" });
    const dialog = { role: "dialog", name: "Send Summary via Email" };
    const frame = await app.find({ role: "iframe", name: "Email Preview", within: dialog });
    assert.match(await app.frameText(frame), /Numbers are up\./);
    assert.deepEqual(await activeParts(frame), { images: [], forms: 0 });
    await app.click({ role: "tab", name: "HTML Source", within: dialog });
    const source = await app.value({ role: "textbox", name: "HTML Source", within: dialog });
    assert.doesNotMatch(source, /pixel-summary|<form|<input/);

    // Typed into the source by the user, a remote image is kept in the e-mail
    // but the preview does not fetch it.
    await app.fill({ role: "textbox", name: "HTML Source", within: dialog },
      `<html><body><p>Typed by hand</p><img src="${origin}/pixel-typed.gif"></body></html>`);
    await app.click({ role: "tab", name: "Preview", within: dialog });
    const typed = await app.find({ role: "iframe", name: "Email Preview", within: dialog });
    assert.match(await app.frameText(typed), /Typed by hand/);
    assert.deepEqual((await activeParts(typed)).images, [`${origin}/pixel-typed.gif`]);
    await app.click({ role: "button", name: "Cancel", within: dialog });
    await app.waitInPage("the dialog to close", 'return findAll({ role: "dialog" }).length === 0;');
  });

  it("previews a template with a remote image without fetching it", async () => {
    await app.click({ role: "button", name: "Settings" });
    await app.click({ role: "tab", name: "Email" });
    await app.click({ role: "button", name: "+ Add Template" });
    const dialog = { role: "dialog", name: "Create Email Template" };
    await app.fill({ role: "textbox", name: "Template Body", within: dialog },
      `<html><body><img src="${origin}/pixel-template.gif"><p>Our logo above</p></body></html>`);
    await app.click({ role: "tab", name: "Preview", within: dialog });
    const frame = await app.find({ role: "iframe", name: "Email Preview", within: dialog });
    assert.match(await app.frameText(frame), /Our logo above/);
    assert.deepEqual((await activeParts(frame)).images, [`${origin}/pixel-template.gif`]);

    // A control: the page itself reaches the server, so a request of a frame
    // would have arrived too by the time this one does.
    await app.script(`const i = new Image(); i.src = "${origin}/control.gif"; document.body.append(i);`);
    await waitUntil("the control image's request", () => requested.includes("/control.gif"));
    assert.deepEqual(requested, ["/control.gif"]);
  });
});
