// The e-mail preview frame in the app's own window and web engine: the
// template editor (Settings > Email) and the compose dialog (History > Send
// Email) show the e-mail in their srcdoc frame, as text a user can read.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchApp } from "./harness.mjs";
import { HISTORY_ENTRY as entry } from "../history-entry.mjs";

describe("the e-mail preview in the real window", () => {
  let app;
  before(async () => {
    app = await launchApp({ name: "email-preview" });
    await app.seedStorage({ infomaniak_history: JSON.stringify([entry]) });
  });
  after(async () => {
    await app?.quit();
  });

  it("shows the template being edited (Settings > Email > Add Template > Preview)", async () => {
    await app.click({ role: "button", name: "Settings" });
    await app.click({ role: "tab", name: "Email" });
    await app.click({ role: "button", name: "+ Add Template" });
    const dialog = { role: "dialog", name: "Create Email Template" };
    await app.find(dialog);
    await app.fill({ role: "textbox", name: "Template Body", within: dialog },
      "<html><body><h1>Quarterly Review</h1><p>Numbers are <b>up</b> this time.</p></body></html>");
    await app.click({ role: "tab", name: "Preview", within: dialog });
    const frame = await app.find({ role: "iframe", name: "Email Preview", within: dialog });
    const text = await app.frameText(frame);
    assert.match(text, /Quarterly Review/);
    assert.match(text, /Numbers are up this time\./);
    // The editor's own page is untouched by the frame's document.
    assert.equal(await app.session.title(), "Tavimor AI");
    await app.click({ role: "button", name: "Cancel", within: dialog });
    await app.waitInPage("the editor to close", 'return findAll({ role: "dialog" }).length === 0;');
    await app.click({ role: "button", name: "Save Changes" });
    await app.waitForPage();
  });

  it("shows the entry's summary in the compose dialog (History > Send Email)", async () => {
    await app.click({ role: "tab", name: "History" });
    await app.click({ role: "button", name: "Send Email" });
    const dialog = { role: "dialog", name: "Send Summary via Email" };
    const frame = await app.find({ role: "iframe", name: "Email Preview", within: dialog });
    const text = await app.frameText(frame);
    assert.match(text, /Weekly Sync <Team> & Co/);
    assert.match(text, /Ship the release/);
    assert.match(text, /Raw <b>tag<\/b> stays text/);
    // Inside the frame: the heading is a real element of the e-mail's document.
    await app.session.switchToFrame(frame);
    try {
      assert.equal(await app.script('const b = document.querySelector("h1 + ul strong, strong"); return b && b.textContent;'), "Ship");
    } finally {
      await app.session.switchToFrame(null);
    }
  });

  it("keeps a link clicked in the preview inside the app, and opens a link of the page outside", async () => {
    const dialog = { role: "dialog", name: "Send Summary via Email" };
    await app.click({ role: "tab", name: "HTML Source", within: dialog });
    await app.fill({ role: "textbox", name: "HTML Source", within: dialog },
      '<html><body><p>See <a href="https://example.org/notes">the notes</a>.</p></body></html>');
    await app.click({ role: "tab", name: "Preview", within: dialog });
    const frame = await app.find({ role: "iframe", name: "Email Preview", within: dialog });
    assert.match(await app.frameText(frame), /See the notes\./);
    await app.session.switchToFrame(frame);
    try {
      await app.click({ role: "link", name: "the notes" });
    } finally {
      await app.session.switchToFrame(null);
    }
    await app.waitForLog(/\[shell::webview\]\[DEBUG\] refused a navigation to https:\/\/example\.org\/notes\n/);
    assert.doesNotMatch(app.log(), /handing https:\/\/example\.org\/notes/);
    // The preview still shows the e-mail.
    assert.match(await app.frameText(frame), /See the notes\./);

    // A link of the main page (a fixture added to the page) that a user clicks.
    await app.click({ role: "button", name: "Close", within: dialog });
    await app.waitInPage("the dialog to close", 'return findAll({ role: "dialog" }).length === 0;');
    await app.script('const a = document.createElement("a"); a.href = "https://example.org/page-link"; a.textContent = "page link"; document.body.prepend(a);');
    await app.click({ role: "link", name: "page link" });
    await app.waitForLog(/\[shell::webview\]\[INFO\] handing https:\/\/example\.org\/page-link to the system's URL opener/);
    assert.equal(await app.session.url(), "tavimor://localhost/index.html");
  });
});
