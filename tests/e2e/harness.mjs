// The end-to-end harness: starts the loopback test host, launches the
// system's Chromium through playwright-core with a fresh profile, and opens
// the page with the host's bridge channel injected.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../..");
// playwright-core is a package of the front end.
const require = createRequire(join(root, "frontend", "package.json"));
const { chromium } = require("playwright-core");

const CHROMIUM = "/usr/bin/chromium";
// Bounds of every wait and navigation: generous, since the machine may be
// loaded; a test waits on the page's state, never for a fixed time.
const WAIT_BOUND_MS = 180_000;
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/**
 * Starts the test host. Resolves with {port, key, origin, stderr(),
 * waitForStderr(predicate), stop()}
 * once it printed "READY <port> <key>".
 */
export async function startHost({ logDir } = {}) {
  const binary = process.env.TAVIMOR_TEST_HOST;
  if (!binary) throw new Error("TAVIMOR_TEST_HOST names no test host binary");
  const args = logDir ? ["--log-dir", logDir] : [];
  const child = spawn(binary, args, { stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  const stderrWaiters = new Set();
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
    for (const w of stderrWaiters) w();
  });
  const exited = new Promise((resolveExit) => child.on("exit", (code, signal) => resolveExit({ code, signal })));

  const ready = await new Promise((resolveReady, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on("line", (line) => {
      const m = /^READY (\d+) ([0-9a-f]+)$/.exec(line);
      if (m) resolveReady({ port: Number(m[1]), key: m[2] });
    });
    exited.then(({ code, signal }) => reject(new Error(`test host ended early (${code ?? signal}): ${stderr}`)));
  });

  return {
    ...ready,
    origin: `http://127.0.0.1:${ready.port}`,
    stderr: () => stderr,
    /** Resolves once the host's standard error satisfies `predicate`. */
    waitForStderr(predicate) {
      return new Promise((resolveWait) => {
        const check = () => {
          if (!predicate(stderr)) return;
          stderrWaiters.delete(check);
          resolveWait(stderr);
        };
        stderrWaiters.add(check);
        check();
      });
    },
    async stop() {
      child.stdin.end();
      return exited;
    },
  };
}

/** The bootstrap of the host's bridge channel with the launch key filled in. */
export function bridgeScript(key) {
  return readFileSync(join(here, "http-bridge.js"), "utf8").replace("__TAVIMOR_LAUNCH_KEY__", key);
}

/**
 * Launches Chromium with a new empty profile. Resolves with
 * {context, close()}; the page's console errors are collected in `console`.
 */
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "tavimor-e2e-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: WAIT_BOUND_MS,
  });
  context.setDefaultTimeout(WAIT_BOUND_MS);
  context.setDefaultNavigationTimeout(WAIT_BOUND_MS);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the page of `host` in `context` with the bridge channel injected.
 * Collects the page's uncaught errors and console errors in `problems`.
 */
export async function openPage(context, host, path = "/") {
  await context.addInitScript(bridgeScript(host.key));
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  await page.goto(host.origin + path);
  return { page, problems };
}

/** Puts `items` into the page's local storage once, before the page's first script runs. */
export function seedLocalStorage(context, items) {
  return context.addInitScript((entries) => {
    if (localStorage.getItem("e2e_seeded")) return;
    localStorage.setItem("e2e_seeded", "1");
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, items);
}
