// The history tab in the real window, with entries as an earlier session
// stored them: the cards and their previews, renaming (blank names refused,
// Escape cancels), deleting and its Undo, the e-mail composition's subject, and opening an
// entry in the transcription tab with its summary rendered from Markdown and
// nothing of its HTML run.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchApp, waitUntil } from "./harness.mjs";

const ENTER = "\uE007";
const ESCAPE = "\uE00C";

const entries = [
  {
    id: "1765870000003",
    date: "16/12/2026, 09:30:00",
    transcription: "[00:00] Hello team\n[00:04] Next point",
    summary:
      "## Decisions\n\n- **Ship** it\n\n<img src=x onerror=\"window.__ran = true\"> and <b>raw</b>\n\n" +
      "[safe](https://example.org/notes) [unsafe](javascript:window.__ran=true)",
    subject: "Weekly Sync",
    filename: "Weekly_Sync.md",
  },
  {
    id: "1765870000002",
    date: "15/12/2026, 14:00:00",
    transcription: "second",
    summary: "Short summary",
    subject: "",
    filename: "Meeting_1765870000002.md",
  },
  { id: "1765870000001", date: "14/12/2026, 08:00:00", transcription: "third", summary: "", subject: "Client call", filename: "" },
];

describe("the history tab in the real window", () => {
  let app;
  before(async () => {
    app = await launchApp({ name: "history" });
    await app.seedStorage({ infomaniak_history: JSON.stringify(entries) });
    await app.click({ role: "tab", name: "History" });
    await app.find({ testId: "history-view" });
  });
  after(async () => {
    await app?.quit();
  });

  const card = (nth) => ({ testId: "history-entry", nth });
  const titles = () => app.script('return findAll({ testId: "history-title" }).map((t) => t.textContent);');
  const cardText = (nth) => app.script("return findOne(arguments[0]).textContent;", card(nth));
  const stored = () => app.storedHistory();
  const titleField = (nth) => ({ role: "textbox", within: card(nth) });

  it("shows one card per entry, newest first, with title, date, file and preview", async () => {
    assert.deepEqual(await titles(), ["Weekly Sync", "Untitled Recording", "Client call"]);
    assert.match(await cardText(1), /15\/12\/2026, 14:00:00/);
    assert.match(await cardText(1), /Meeting_1765870000002\.md/);
    assert.match(await cardText(1), /Short summary\.\.\./);
    assert.match(await cardText(2), /No summary available\./);
  });

  it("renames an entry, refusing a blank name and keeping the file name", async () => {
    await app.click({ role: "button", name: "Rename", within: card(0) });
    assert.equal(await app.value(titleField(0)), "Weekly Sync");

    await app.fill(titleField(0), "   ");
    await app.session.sendKeys(await app.find(titleField(0)), ENTER);
    await app.find(titleField(0));
    assert.equal((await stored())[0].subject, "Weekly Sync", "a blank name keeps the field open and the name");

    await app.fill(titleField(0), "  Weekly Sync / Q3  ");
    await app.session.sendKeys(await app.find(titleField(0)), ENTER);
    await app.find({ testId: "history-title", text: "Weekly Sync / Q3" });
    const list = await stored();
    assert.equal(list[0].subject, "Weekly Sync / Q3");
    assert.equal(list[0].filename, "Weekly_Sync.md");
  });

  it("starts the rename of an untitled entry from its shown title and cancels with Escape", async () => {
    await app.click({ role: "button", name: "Rename", within: card(1) });
    assert.equal(await app.value(titleField(1)), "Untitled Recording");
    // While a title is edited, another entry's summary opens nothing.
    const preview = await app.waitInPage("the first card's preview", "return findOne(args[0]).querySelector(\"p\");", card(0));
    await app.session.click(preview);
    await app.find({ testId: "history-view" });
    assert.equal(await app.value(titleField(1)), "Untitled Recording");
    await app.fill(titleField(1), "Something else");
    await app.session.sendKeys(await app.find(titleField(1)), ESCAPE);
    await app.waitInPage("the field to close", 'return findAll({ role: "textbox", within: { testId: "history-view" } }).length === 0;');
    assert.deepEqual(await titles(), ["Weekly Sync / Q3", "Untitled Recording", "Client call"]);
    assert.equal((await stored())[1].subject, "");
  });

  it("deletes an entry at once, and Undo on the notification brings it back in its place", async () => {
    const cards = (n) => app.waitInPage(`${n} cards`, 'return findAll({ testId: "history-entry" }).length === args[0];', n);
    const storedIds = async () => (await stored()).map((e) => e.id);
    await app.click({ role: "button", name: "Delete", within: card(1) });
    await cards(2);
    await waitUntil("the deletion stored", async () => (await storedIds()).length === 2);
    assert.deepEqual(await storedIds(), ["1765870000003", "1765870000001"]);
    await app.find({ testId: "toasts", text: 'Deleted "Untitled Recording"' });

    await app.click({ role: "button", name: "Undo", within: { testId: "toasts" } });
    await cards(3);
    assert.deepEqual(await titles(), ["Weekly Sync / Q3", "Untitled Recording", "Client call"]);
    await waitUntil("the entry stored again", async () => (await storedIds()).length === 3);
    assert.deepEqual(await stored(), [{ ...entries[0], subject: "Weekly Sync / Q3" }, entries[1], entries[2]]);

    await app.waitInPage("the notification to go", 'return findAll({ role: "button", name: "Undo" }).length === 0;');
    await app.click({ role: "button", name: "Delete", within: card(2) });
    await cards(2);
    await waitUntil("the deletion stored", async () => (await storedIds()).length === 2);
    assert.deepEqual(await storedIds(), ["1765870000003", "1765870000002"]);
  });

  it("opens the e-mail composition with the entry's subject, or the default one", async () => {
    for (const [index, subject] of [[0, "Weekly Sync / Q3"], [1, "Meeting Summary"]]) {
      await app.click({ role: "button", name: "Send Email", within: card(index) });
      const dialog = { testId: "email-compose" };
      await app.find(dialog);
      assert.equal(await app.value({ id: "email-subject", within: dialog }), subject);
      assert.equal(await app.value({ id: "email-to", within: dialog }), "");
      await app.click({ role: "button", name: "Cancel", within: dialog });
      await app.waitInPage("the dialog to close", "return findAll(args[0]).length === 0;", dialog);
    }
  });

  it("opens an entry in the transcription tab with its summary rendered and nothing run", async () => {
    await app.click({ testId: "history-title", nth: 0 });
    await app.find({ testId: "transcription-view" });
    assert.equal(await app.script('return findOne({ role: "tab", name: "Transcription" }).getAttribute("aria-selected");'), "true");
    assert.equal(await app.script('return findOne({ testId: "transcription-text" }).textContent;'), entries[0].transcription);

    const summary = await app.script(`
      const s = findOne({ testId: "summary-text" });
      return {
        heading: s.querySelector("h2") && s.querySelector("h2").textContent,
        strong: s.querySelector("li strong") && s.querySelector("li strong").textContent,
        raw: s.querySelectorAll("img, b").length,
        text: s.textContent,
        links: [...s.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href")]),
        ran: window.__ran || false,
      };`);
    assert.equal(summary.heading, "Decisions");
    assert.equal(summary.strong, "Ship");
    // Raw HTML is text, not elements.
    assert.equal(summary.raw, 0);
    assert.match(summary.text, /<img src=x onerror="window.__ran = true"> and <b>raw<\/b>/);
    // Only the web link keeps its address.
    assert.deepEqual(summary.links, [["safe", "https://example.org/notes"], ["unsafe", null]]);
    assert.equal(summary.ran, false);
  });
});
