// The page in a real browser against the test host: it loads from the asset
// table, its commands reach the command handler and answer, errors arrive as
// rejected calls, and messages without the launch key run nothing.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, startHost } from "./harness.mjs";

describe("the page on the test host", () => {
  let host;
  let browser;
  let page;
  let problems;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-e2e-"));

  before(async () => {
    host = await startHost({ logDir: join(scratch, "logs") });
    browser = await launchBrowser();
    ({ page, problems } = await openPage(browser.context, host));
  });

  after(async () => {
    if (page && process.env.TAVIMOR_E2E_OUT) {
      await page.screenshot({ path: join(process.env.TAVIMOR_E2E_OUT, "page.png") }).catch(() => {});
    }
    await browser?.close();
    const exit = await host?.stop();
    rmSync(scratch, { recursive: true, force: true });
    assert.deepEqual(exit, { code: 0, signal: null }, "the host stops cleanly when its input closes");
  });

  it("loads the page with its script, style sheet, theme and icon, and draws the root", async () => {
    await assert.doesNotReject(page.locator('[data-testid="app-root"][data-ready="true"]').waitFor());
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.equal(await page.locator("#root").count(), 1);
    assert.equal(await page.locator('[role="tab"][aria-selected="true"]').textContent(), "Recording");

    // The style sheet's theme is in force: tokens on the root, the body's colours.
    const theme = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const body = getComputedStyle(document.body);
      return {
        background: root.getPropertyValue("--background").trim(),
        border: root.getPropertyValue("--border").trim(),
        radius: root.getPropertyValue("--radius").trim(),
        bodyBackground: body.backgroundColor,
        bodyColor: body.color,
      };
    });
    assert.deepEqual(theme, {
      background: "0 0% 100%",
      border: "214.3 31.8% 91.4%",
      radius: ".5rem",
      bodyBackground: "rgb(255, 255, 255)",
      bodyColor: "rgb(2, 8, 23)",
    });

    const icon = await page.evaluate(async () => {
      const link = document.querySelector('link[rel="icon"]');
      const response = await fetch(link.href);
      return { type: link.type, contentType: response.headers.get("content-type"), ok: response.ok };
    });
    assert.deepEqual(icon, { type: "image/svg+xml", contentType: "image/svg+xml", ok: true });
  });

  it("serves the start page for a path that names no asset", async () => {
    const response = await page.request.get(host.origin + "/assets/missing-logo.png");
    assert.equal(response.status(), 200);
    assert.match(response.headers()["content-type"], /^text\/html/);
    assert.match(await response.text(), /<div id="root"><\/div>/);
    const miss = "asset /assets/missing-logo.png not found; fallback to /assets/missing-logo.png.html";
    await assert.doesNotReject(host.waitForStderr((text) => text.includes(miss)));
  });

  it("shows the logo asset and a command's answer in the settings screen", async () => {
    await page.getByTestId("open-settings").click();
    const logo = await page.getByTestId("logo-preview").evaluate(async (img) => {
      await img.decode();
      return { width: img.naturalWidth, height: img.naturalHeight, src: new URL(img.src).pathname };
    });
    assert.deepEqual({ width: logo.width, height: logo.height }, { width: 465, height: 94 });
    assert.match(logo.src, /^\/assets\/.+\.png$/);

    // read_log_file answers the log file's text, or that there is none yet.
    await page.locator('[data-tab="logs"]').click();
    const logs = page.getByTestId("log-text");
    await page.waitForFunction(() => document.querySelector('[data-testid="log-text"]')?.textContent !== "Loading logs...");
    assert.doesNotMatch(await logs.textContent(), /^Failed to load logs/);
  });

  it("shows a command's error text from the rejected call", async () => {
    const missing = join(scratch, "no-such-folder", "x.log");
    await fetch(host.origin + "/__test/dialog-answers", { method: "POST", body: JSON.stringify([missing]) });
    await page.getByRole("button", { name: "Export Logs" }).click();
    const status = page.getByTestId("settings-status");
    await status.filter({ hasText: "Failed to export logs: " }).waitFor();
    assert.match(await status.textContent(), /^Failed to export logs: .*\(os error 2\)$/);
    assert.equal(await status.getAttribute("data-failure"), "true");
    assert.equal(existsSync(missing), false);
    // The view also wrote the failure to the console; nothing else went wrong.
    assert.equal(problems.length, 1, problems.join("\n"));
    assert.match(problems[0], /os error 2/);
    problems.length = 0;
  });

  it("runs nothing for a message without the launch key or from another origin", async () => {
    const target = join(scratch, "written-without-key.txt");
    const control = join(scratch, "written-with-key.txt");
    // A second stream on the page sees every message the native side sends.
    await page.evaluate(() => {
      window.__seen = [];
      const spy = new EventSource("/__ipc/events");
      spy.onmessage = (e) => window.__seen.push(JSON.parse(e.data));
      return new Promise((resolve) => (spy.onopen = resolve));
    });
    const post = (message) =>
      page.evaluate(async (text) => (await fetch("/__ipc", { method: "POST", body: text })).status, JSON.stringify(message));

    const refusals = (text) => text.split("refused a request without the launch key").length - 1;
    const before = refusals(host.stderr());
    for (const key of [undefined, "", "0".repeat(64), host.key.slice(0, -1)]) {
      const status = await post({ key, id: 9001, cmd: "greet", args: { name: "intruder" } });
      assert.equal(status, 204);
      await post({ key, id: 9002, cmd: "save_text_file", args: { path: target, content: "x" } });
    }
    // One line on standard error per refused message.
    await host.waitForStderr((text) => refusals(text) - before >= 8);
    assert.equal(refusals(host.stderr()) - before, 8);

    // From outside the page's origin even the right key is refused.
    const foreign = await fetch(host.origin + "/__ipc", {
      method: "POST",
      headers: { Origin: "http://127.0.0.1:1" },
      body: JSON.stringify({ key: host.key, id: 9003, cmd: "greet", args: { name: "foreign" } }),
    });
    assert.equal(foreign.status, 403);

    // The same requests with the key do run and answer.
    await post({ key: host.key, id: 9004, cmd: "greet", args: { name: "owner" } });
    await post({ key: host.key, id: 9005, cmd: "save_text_file", args: { path: control, content: "y" } });
    await page.waitForFunction(() => window.__seen.some((m) => m.id === 9005));
    // The replies to this test's own requests (the page's own calls at start
    // may answer in between).
    const seen = await page.evaluate(() => window.__seen.filter((m) => m.kind === "reply" && m.id >= 9000).map((m) => m.id));
    assert.deepEqual(seen, [9004, 9005]);
    assert.equal(readFileSync(control, "utf8"), "y");
    assert.equal(existsSync(target), false);
    assert.deepEqual(problems, []);
  });
});
