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

  // Runs a command through the page's own form and resolves with what the
  // page shows: the answer or the error text.
  async function runCommand(command, args) {
    const main = page.locator("main");
    const settled = Number(await main.getAttribute("data-settled"));
    await page.getByTestId("command").fill(command);
    await page.getByTestId("args").fill(JSON.stringify(args));
    await page.getByTestId("run").click();
    await page.locator(`main[data-settled="${settled + 1}"]`).waitFor();
    return {
      answer: await page.getByTestId("answer").textContent(),
      error: await page.getByTestId("error").textContent(),
    };
  }

  it("loads the start page with its script, style sheet, logo and the shell's identity", async () => {
    await assert.doesNotReject(page.getByTestId("identity").filter({ hasText: "Tavimor AI 1.2.3" }).waitFor());
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.equal(await page.locator("#root").count(), 1);

    const logo = await page.locator("img").evaluate(async (img) => {
      await img.decode();
      return { width: img.naturalWidth, height: img.naturalHeight, src: new URL(img.src).pathname };
    });
    assert.deepEqual({ width: logo.width, height: logo.height }, { width: 465, height: 94 });
    assert.match(logo.src, /^\/assets\/.+\.png$/);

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

  it("greets through the command handler", async () => {
    await page.getByTestId("name").fill("Ada");
    await page.getByTestId("greet").click();
    await assert.doesNotReject(
      page.getByTestId("answer").filter({ hasText: "Hello, Ada! You've been greeted from C++!" }).waitFor(),
    );
    assert.equal(await page.getByTestId("error").textContent(), "");
  });

  it("shows a command's error text from the rejected call", async () => {
    const cases = [
      ["nope", {}, "Command nope not found"],
      ["Greet", { name: "x" }, "Command Greet not found"],
      ["greet", { name: 5 }, "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"],
      ["greet", {}, "invalid args `name` for command `greet`: command greet missing required key name"],
      ["plugin:shell|execute", {}, /^plugin:shell\|execute not allowed/],
    ];
    for (const [command, args, expected] of cases) {
      const shown = await runCommand(command, args);
      assert.equal(shown.answer, "", command);
      if (expected instanceof RegExp) assert.match(shown.error, expected, command);
      else assert.equal(shown.error, expected, command);
    }
    // A good call afterwards still answers: the failures left nothing behind.
    assert.deepEqual(await runCommand("greet", { name: "again" }), {
      answer: "Hello, again! You've been greeted from C++!",
      error: "",
    });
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
    const seen = await page.evaluate(() => window.__seen.filter((m) => m.kind === "reply").map((m) => m.id));
    assert.deepEqual(seen, [9004, 9005]);
    assert.equal(readFileSync(control, "utf8"), "y");
    assert.equal(existsSync(target), false);
    assert.deepEqual(problems, []);
  });
});
