// The history tab against the test host, with entries as an earlier session
// stored them: the cards and their previews, renaming (blank names refused,
// Escape cancels), deleting, and opening an entry in the transcription tab
// with its summary rendered from Markdown and nothing of its HTML run.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { seedLocalStorage } from "./ai-proxy.mjs";
import { launchBrowser, openPage, startHost } from "./harness.mjs";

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

describe("the history tab", () => {
  let host;
  let browser;
  let page;
  let problems;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-e2e-history-"));

  before(async () => {
    host = await startHost({ logDir: join(scratch, "logs") });
    browser = await launchBrowser();
    await seedLocalStorage(browser.context, { infomaniak_history: JSON.stringify(entries) });
    ({ page, problems } = await openPage(browser.context, host));
    await page.locator('[data-testid="app-root"][data-ready="true"]').waitFor();
    await page.getByRole("tab", { name: "History" }).click();
    await page.getByTestId("history-view").waitFor();
  });

  after(async () => {
    if (page && process.env.TAVIMOR_E2E_OUT) {
      await page.screenshot({ path: join(process.env.TAVIMOR_E2E_OUT, "history.png") }).catch(() => {});
    }
    await browser?.close();
    const exit = await host?.stop();
    rmSync(scratch, { recursive: true, force: true });
    assert.deepEqual(exit, { code: 0, signal: null });
  });

  const cards = () => page.getByTestId("history-entry");
  const titles = () => page.getByTestId("history-title").allTextContents();
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("infomaniak_history")));

  it("shows one card per entry, newest first, with title, date, file and preview", async () => {
    assert.deepEqual(await titles(), ["Weekly Sync", "Untitled Recording", "Client call"]);
    const second = cards().nth(1);
    assert.match(await second.textContent(), /15\/12\/2026, 14:00:00/);
    assert.match(await second.textContent(), /Meeting_1765870000002\.md/);
    assert.match(await second.textContent(), /Short summary\.\.\./);
    assert.match(await cards().nth(2).textContent(), /No summary available\./);
  });

  it("renames an entry, refusing a blank name and keeping the file name", async () => {
    const first = cards().first();
    await first.hover();
    await first.getByTitle("Rename").click();
    const field = first.getByRole("textbox");
    assert.equal(await field.inputValue(), "Weekly Sync");

    await field.fill("   ");
    await field.press("Enter");
    assert.equal(await field.isVisible(), true, "a blank name keeps the field open");
    assert.equal((await stored())[0].subject, "Weekly Sync");

    await field.fill("  Weekly Sync / Q3  ");
    await field.press("Enter");
    await page.getByTestId("history-title").filter({ hasText: "Weekly Sync / Q3" }).waitFor();
    const list = await stored();
    assert.equal(list[0].subject, "Weekly Sync / Q3");
    assert.equal(list[0].filename, "Weekly_Sync.md");
  });

  it("starts the rename of an untitled entry from its shown title and cancels with Escape", async () => {
    const second = cards().nth(1);
    await second.hover();
    await second.getByTitle("Rename").click();
    const field = second.getByRole("textbox");
    assert.equal(await field.inputValue(), "Untitled Recording");
    // While a title is edited, another entry's summary opens nothing.
    await cards().first().locator("p").click();
    assert.equal(await page.getByTestId("history-view").count(), 1);
    assert.equal(await field.inputValue(), "Untitled Recording");
    await field.fill("Something else");
    await field.press("Escape");
    await field.waitFor({ state: "detached" });
    assert.deepEqual(await titles(), ["Weekly Sync / Q3", "Untitled Recording", "Client call"]);
    assert.equal((await stored())[1].subject, "");
  });

  it("deletes an entry at once", async () => {
    const third = cards().nth(2);
    await third.hover();
    await third.getByTitle("Delete").click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="history-entry"]').length === 2);
    assert.deepEqual((await stored()).map((e) => e.id), ["1765870000003", "1765870000002"]);
  });

  it("opens the e-mail composition with the entry's subject, or the default one", async () => {
    const cases = [
      [0, "Weekly Sync / Q3"],
      [1, "Meeting Summary"],
    ];
    for (const [index, subject] of cases) {
      const card = cards().nth(index);
      await card.hover();
      await card.getByTitle("Send Email").click();
      const dialog = page.getByTestId("email-compose");
      await dialog.waitFor();
      assert.equal(await dialog.locator("#email-subject").inputValue(), subject);
      assert.equal(await dialog.locator("#email-to").inputValue(), "");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
  });

  it("opens an entry in the transcription tab with its summary rendered and nothing run", async () => {
    await page.getByTestId("history-title").first().click();
    await page.getByTestId("transcription-view").waitFor();
    assert.equal(await page.getByRole("tab", { name: "Transcription" }).getAttribute("aria-selected"), "true");
    assert.equal(await page.getByTestId("transcription-text").textContent(), entries[0].transcription);

    const summary = page.getByTestId("summary-text");
    assert.equal(await summary.locator("h2").textContent(), "Decisions");
    assert.equal(await summary.locator("li strong").textContent(), "Ship");
    // Raw HTML is text, not elements.
    assert.equal(await summary.locator("img, b").count(), 0);
    assert.match(await summary.textContent(), /<img src=x onerror="window.__ran = true"> and <b>raw<\/b>/);
    // Only the web link keeps its address.
    const links = await summary.locator("a").evaluateAll((as) => as.map((a) => [a.textContent, a.getAttribute("href")]));
    assert.deepEqual(links, [
      ["safe", "https://example.org/notes"],
      ["unsafe", null],
    ]);
    assert.equal(await page.evaluate(() => window.__ran ?? false), false);
    assert.deepEqual(problems.filter((p) => p.startsWith("page error")), []);
  });
});
