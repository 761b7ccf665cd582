// Drives the real app binary through WebKitWebDriver. Every launch gets its
// own services (scripts/with-services.sh: Xvfb, D-Bus with gnome-keyring,
// PulseAudio with the virtual devices) and its own HOME and XDG folders, so
// tests run side by side without seeing each other's windows, bus names,
// sound devices or stored data.
//
//   const app = await launchApp({ name: "email" });
//   await app.click({ role: "tab", name: "History" });
//   ...
//   await app.quit();
//
// Waits are on conditions (the page's DOM, a log line, a process), checked
// until they hold within a generous bound; none sleeps for a fixed time.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, existsSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Session } from "./webdriver.mjs";
import { PAGE_QUERIES } from "./page-queries.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const ROOT = resolve(here, "../../..");
const WITH_SERVICES = join(ROOT, "scripts", "with-services.sh");
const DRIVER = "/usr/bin/WebKitWebDriver";
const IDENTIFIER = "com.tavimor.ai";

// The process groups of the services started here, ended when this process
// exits whatever the way (the services run detached, in groups of their own).
const serviceGroups = new Set();
process.on("exit", () => {
  for (const pgid of serviceGroups) {
    try {
      process.kill(-pgid, "SIGKILL");
    } catch {
      // Already ended.
    }
  }
});

/**
 * Run in the page with an element: its box as a string, and whether a
 * transition or animation of a finite length is running on it or on an
 * element that holds it (endless ones, as a spinner's, do not count).
 */
const MOTION_OF_ELEMENT = `
  const element = arguments[0];
  const r = element.getBoundingClientRect();
  const moving = typeof document.getAnimations === "function" && document.getAnimations().some((a) => {
    const target = a.effect && a.effect.target;
    return a.playState === "running" && target instanceof Node && target.contains(element) &&
      Number.isFinite(a.effect.getComputedTiming().endTime);
  });
  return { box: [r.x, r.y, r.width, r.height].join(" "), moving };`;

/** Bounds of the waits (generous: the machine may be loaded). */
export const BOUND = { start: 240_000, step: 180_000, long: 240_000 };

/** Resolves once `check()` answers a truthy value (polled), or throws after `bound` ms. */
export async function waitUntil(what, check, bound = BOUND.step) {
  const limit = Date.now() + bound;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > limit) throw new Error(`timed out after ${bound} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

function parseEnvFile(file) {
  const env = {};
  for (const entry of readFileSync(file, "utf8").split("\0")) {
    const eq = entry.indexOf("=");
    if (eq > 0) env[entry.slice(0, eq)] = entry.slice(eq + 1);
  }
  return env;
}

/** The processes whose parent is `pid`, as {pid, comm}. */
export function childProcesses(pid) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      if (ppid === pid) out.push({ pid: Number(name), comm });
    } catch {
      // The process ended while the list was read.
    }
  }
  return out;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Runs a command in the services' environment; resolves with {code, stdout, stderr}. */
function runIn(env, command, args, { input, bound = BOUND.step } = {}) {
  return new Promise((resolveRun, reject) => {
    const child = spawn(command, args, { env, stdio: ["pipe", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${command} ${args.join(" ")} did not end within ${bound} ms`));
    }, bound);
    child.on("error", reject);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolveRun({ code: code ?? signal, stdout, stderr });
    });
    // A command that reads nothing may end before its input is closed.
    child.stdin.on("error", () => {});
    child.stdin.end(input ?? "");
  });
}

/**
 * Starts private services, WebKitWebDriver in them, and the app under a
 * WebDriver session; resolves once the page has drawn its tab bar and the
 * bridge answers. `env` adds variables for the app (and the services);
 * `prepare(folders)` runs once the HOME and XDG folders exist, before the
 * app starts (to put files there); it may answer more variables for the app.
 */
export async function launchApp({ name = "app", env = {}, prepare } = {}) {
  const binary = process.env.TAVIMOR_APP;
  if (!binary) throw new Error("TAVIMOR_APP names no app binary");
  const scratch = mkdtempSync(join(tmpdir(), `tavimor-app-${name}-`));
  const home = join(scratch, "home");
  const folders = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_STATE_HOME: join(home, ".local", "state"),
  };
  for (const dir of Object.values(folders)) mkdirSync(dir, { recursive: true });
  const prepared = (prepare && (await prepare(folders))) || {};
  const envFile = join(scratch, "services.env");
  const port = await freePort();

  const base = { ...process.env };
  // Fresh services: the nested with-services.sh starts its own bus and servers.
  for (const n of ["TAVIMOR_IN_DBUS", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "PULSE_SERVER", "TAVIMOR_SERVICES_DIR"]) delete base[n];
  const services = spawn(
    "bash",
    [WITH_SERVICES, "bash", "-c", 'env -0 >"$1.part" && mv "$1.part" "$1" && exec "$2" --host=127.0.0.1 --port="$3"', "_", envFile, DRIVER, String(port)],
    { env: { ...base, ...folders, ...env, ...prepared }, stdio: ["ignore", "pipe", "pipe"], detached: true },
  );
  serviceGroups.add(services.pid);
  let driverOutput = "";
  services.stdout.on("data", (d) => (driverOutput += d));
  services.stderr.on("data", (d) => (driverOutput += d));
  let servicesExit = null;
  const servicesEnded = new Promise((r) =>
    services.on("exit", (code, signal) => {
      servicesExit = { code, signal };
      serviceGroups.delete(services.pid);
      r(servicesExit);
    }),
  );

  const app = new App({ scratch, home, folders, services, servicesEnded, port, output: () => driverOutput });
  try {
    await waitUntil("the services and the WebDriver service", async () => {
      if (servicesExit) throw new Error(`the services ended (${JSON.stringify(servicesExit)}): ${driverOutput}`);
      if (!existsSync(envFile)) return false;
      try {
        const status = await fetch(`http://127.0.0.1:${port}/status`, { signal: AbortSignal.timeout(5000) });
        return status.ok && (await status.json()).value?.ready;
      } catch {
        return false;
      }
    }, BOUND.start);
    app.env = parseEnvFile(envFile);
    app.session = await Session.create(`http://127.0.0.1:${port}`, {
      "webkitgtk:browserOptions": { binary, args: ["--automation"] },
    });
    await app.session.setTimeouts({ script: BOUND.step, pageLoad: BOUND.step, implicit: 0 });
    await app.waitForPage();
  } catch (error) {
    await app.stop().catch(() => {});
    throw new Error(`${error.message}\n--- driver and services ---\n${driverOutput}\n--- app log ---\n${app.log()}`);
  }
  return app;
}

class App {
  constructor(fields) {
    Object.assign(this, fields);
    this.env = {};
    this.session = null;
  }

  /** The app's log file (its XDG state folder). */
  get logFile() {
    return join(this.folders.XDG_STATE_HOME, IDENTIFIER, "tavimor-ai.log");
  }

  log() {
    try {
      return readFileSync(this.logFile, "utf8");
    } catch {
      return "";
    }
  }

  waitForLog(pattern, bound = BOUND.step) {
    return waitUntil(`the log line ${pattern}`, () => pattern.test(this.log()), bound);
  }

  /** The app's process (the child of the WebDriver service), or null. */
  appPid() {
    const shell = childProcesses(this.services.pid).find((p) => p.comm === "bash");
    const driverPid = shell ? shell.pid : this.services.pid;
    const queue = [driverPid];
    while (queue.length) {
      const pid = queue.shift();
      for (const child of childProcesses(pid)) {
        if (child.comm === "tavimor-ai") return child.pid;
        queue.push(child.pid);
      }
    }
    return null;
  }

  /** The app's web content process. */
  webProcessPid() {
    const pid = this.appPid();
    return pid ? childProcesses(pid).find((p) => p.comm.startsWith("WebKitWebProces"))?.pid ?? null : null;
  }

  /**
   * A new WebDriver session on the running app, through a second
   * WebKitWebDriver that connects to the app's inspector server instead of
   * starting a browser. WebKitWebDriver ends a session whose page crashed;
   * the app lives on (and a second app process would only hand over to it).
   */
  async reattach() {
    const pid = this.appPid();
    const address = readFileSync(`/proc/${pid}/environ`, "utf8")
      .split("\0")
      .find((e) => e.startsWith("WEBKIT_INSPECTOR_SERVER="))
      ?.slice("WEBKIT_INSPECTOR_SERVER=".length);
    if (!address) throw new Error("the app has no inspector server");
    const port = await freePort();
    const driver = spawn(DRIVER, ["--host=127.0.0.1", `--port=${port}`, `--target=${address}`], {
      env: { ...this.env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    driver.stdout.on("data", () => {});
    driver.stderr.on("data", () => {});
    this.extraDrivers = [...(this.extraDrivers ?? []), driver];
    await waitUntil("the second WebDriver service", async () => {
      try {
        const status = await fetch(`http://127.0.0.1:${port}/status`, { signal: AbortSignal.timeout(5000) });
        return status.ok;
      } catch {
        return false;
      }
    });
    this.session = await Session.create(`http://127.0.0.1:${port}`, {});
    await this.session.setTimeouts({ script: BOUND.step, pageLoad: BOUND.step, implicit: 0 });
  }

  /** Runs a command with the services' environment (DISPLAY, bus, PulseAudio). */
  run(command, args, options) {
    return runIn({ ...this.env }, command, args, options);
  }

  /**
   * With TAVIMOR_E2E_SHOTS set to a folder, saves the whole screen there as
   * NAME.png (what the user sees, taken from the X server: the web engine's
   * own screenshot waits on the page, which a full local storage stalls).
   * Does nothing otherwise.
   */
  async screenshot(name) {
    const folder = process.env.TAVIMOR_E2E_SHOTS;
    if (!folder) return;
    const done = await this.run("import", ["-window", "root", join(folder, `${name}.png`)]);
    if (done.code !== 0) throw new Error(`the screenshot ${name} failed: ${done.stderr}`);
  }

  /**
   * The window ids that `xdotool search ...args` lists. xdotool dies with an
   * X error when a window that it listed is destroyed before it reads it
   * (windows come and go while the app works); such a search says nothing
   * and is repeated.
   */
  async searchWindows(args) {
    const done = await waitUntil("a window search without an X error", async () => {
      const r = await this.run("xdotool", ["search", ...args]);
      return r.stderr.includes("X Error") ? null : { ids: r.stdout.trim().split("\n").filter(Boolean) };
    });
    return done.ids;
  }

  // ---- the window and the tray ---------------------------------------------

  /**
   * Resizes the app's window to `width` x `height` (its whole size, the menu
   * bar included) and waits until the page has taken the new width.
   */
  async resizeWindow(width, height) {
    const win = await waitUntil("the visible window", () => this.visibleWindows());
    const resized = await this.run("xdotool", ["windowsize", win.split("\n")[0], String(width), String(height)]);
    if (resized.code !== 0) throw new Error(`the window could not be resized: ${resized.stderr}`);
    await this.waitInPage(`the page at ${width}x${height}`,
      "return window.innerWidth === args[0] && window.innerHeight <= args[1] && window.innerHeight > args[1] - 100;", width, height);
  }

  /** The ids of the app's visible windows, one a line ("" when none is). */
  async visibleWindows() {
    return (await this.searchWindows(["--onlyvisible", "--name", "^Tavimor AI$"])).join("\n");
  }

  /** Hides the window as the window manager's close request does it. */
  async hideWindow() {
    const win = await waitUntil("the visible window", () => this.visibleWindows());
    const closed = await this.run(process.env.TAVIMOR_X_REQUEST_CLOSE, [win.split("\n")[0]]);
    if (closed.code !== 0) throw new Error(`the close request failed: ${closed.stderr}`);
    await waitUntil("the window to hide", async () => (await this.visibleWindows()) === "");
  }

  /**
   * The tray icon's menu on the session bus, as a tray host finds it:
   * {owner, menuPath} of the com.canonical.dbusmenu object under the
   * indicator's /org/ayatana/NotificationItem.
   */
  async trayMenu() {
    const named = await this.run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", IDENTIFIER]);
    const owner = /'(:[0-9.]+)'/.exec(named.stdout)?.[1];
    if (!owner) throw new Error(`the app owns no bus name: ${named.stdout}${named.stderr}`);
    const listed = await this.run("gdbus", ["introspect", "--session", "--dest", owner, "--object-path",
      "/org/ayatana/NotificationItem"]);
    const node = /node (\S+) \{/.exec(listed.stdout.split("\n").slice(1).join("\n"))?.[1] ??
      /^\s*node (\S+) \{\s*$/m.exec(listed.stdout)?.[1];
    if (!node) throw new Error(`no indicator object: ${listed.stdout}${listed.stderr}`);
    return { owner, menuPath: `/org/ayatana/NotificationItem/${node.replace(/^\//, "")}/Menu` };
  }

  // ---- the page -----------------------------------------------------------

  /** Runs `body` (a function body using the page queries) in the current frame. */
  script(body, ...args) {
    return this.session.execute(`${PAGE_QUERIES}\n${body}`, ...args);
  }

  /**
   * Waits until `body`, run in the current frame, answers a truthy value;
   * answers that value. Checked from here rather than by timers in the page:
   * a sandboxed frame (the e-mail preview) runs no callbacks of its own.
   */
  async waitInPage(what, body, ...args) {
    const script = `${PAGE_QUERIES}\nconst args = Array.prototype.slice.call(arguments);\ntry { return (function () { ${body} })(); } catch (e) { return null; }`;
    try {
      return await waitUntil(what, () => this.session.execute(script, ...args), BOUND.step);
    } catch (error) {
      throw new Error(`waiting for ${what}: ${error.message}`);
    }
  }

  /** Waits for the element matching `query` (see page-queries.mjs). */
  find(query) {
    return this.waitInPage(`an element ${JSON.stringify(query)}`, "return findOne(args[0]);", query);
  }

  /**
   * Waits until `element` stands still: no transition or animation of a
   * finite length runs on it or on a box around it, and its box is where it
   * was 50 ms before. The driver presses and releases the button as two
   * events; a button that slides in between (a notification entering) has
   * the release land beside it, and the browser then clicks nothing.
   */
  async untilStill(element) {
    const sample = async () => {
      const motion = await this.session.execute(MOTION_OF_ELEMENT, element);
      return motion.moving ? null : motion.box;
    };
    await waitUntil("the element to stand still", async () => {
      const first = await sample();
      if (first === null) return false;
      await new Promise((r) => setTimeout(r, 50));
      return first === (await sample());
    });
  }

  /**
   * Clicks the element matching `query` once it stands still. A click that
   * a notification intercepts is tried again until the notification has
   * gone (an info notification goes after its seconds; an error one stays,
   * and the click then fails after 10 s, as the user would have to close it
   * first).
   */
  async click(query) {
    const element = await this.find(query);
    const until = Date.now() + 10_000;
    for (;;) {
      try {
        // Scrolled into the view's own scrolling area first, as a user would:
        // the driver scrolls the document, not a scrolling element inside it,
        // and the notifications' lane takes room from the view.
        await this.untilStill(element);
        await this.session.execute('arguments[0].scrollIntoView({ block: "nearest", inline: "nearest" });', element);
        await this.untilStill(element);
        await this.session.click(element);
        return element;
      } catch (error) {
        if (!/element click intercepted|element not interactable/.test(String(error?.message)) || Date.now() > until) throw error;
        await new Promise((resolve) => setTimeout(resolve, 250));
      }
    }
  }

  /** Replaces the text of the field matching `query` with `text`. */
  async fill(query, text) {
    const element = await this.find(query);
    await this.session.clear(element);
    if (text) await this.session.sendKeys(element, text);
    return element;
  }

  async value(query) {
    return this.session.property(await this.find(query), "value");
  }

  /** Waits for the page's tab bar and a bridge answer. */
  async waitForPage() {
    await this.waitInPage("the page's tab bar", 'return findOne({ role: "tablist", name: "Views" });');
  }

  /**
   * The history as the page's database holds it, newest first (by the
   * creation time in each id, as the page orders it).
   */
  async storedHistory() {
    const list = await this.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const open = indexedDB.open("tavimor_history");
      open.onerror = () => done({ error: String(open.error) });
      open.onsuccess = () => {
        const db = open.result;
        if (!db.objectStoreNames.contains("entries")) { db.close(); done([]); return; }
        const all = db.transaction("entries", "readonly").objectStore("entries").getAll();
        all.onsuccess = () => { db.close(); done(all.result); };
        all.onerror = () => { db.close(); done({ error: String(all.error) }); };
      };`);
    if (!Array.isArray(list)) throw new Error(`the history database cannot be read: ${list?.error}`);
    const time = (id) => {
      const m = /^(\d+)(?:-(\d+))?/.exec(id);
      return m ? [Number(m[1]), m[2] === undefined ? 1 : Number(m[2])] : [-Infinity, 0];
    };
    return list.sort((a, b) => {
      const [ta, na] = time(a.id);
      const [tb, nb] = time(b.id);
      return ta !== tb ? tb - ta : nb - na;
    });
  }

  /** Waits until the stored history has `count` entries (any number above 0 when none is given); answers it. */
  waitForStoredHistory(count) {
    const what = count === undefined ? "an entry in the stored history" : `${count} entries in the stored history`;
    return waitUntil(what, async () => {
      const list = await this.storedHistory();
      return (count === undefined ? list.length > 0 : list.length === count) ? list : null;
    });
  }

  /**
   * Quits the app and starts it again with the same folders and services,
   * as the user's next start; resolves once the new page is drawn.
   */
  async restart() {
    const pid = this.appPid();
    const quit = await this.run("gapplication", ["action", IDENTIFIER, "quit"]);
    if (quit.code !== 0) throw new Error(`gapplication quit failed: ${quit.stderr}`);
    if (pid) await waitUntil("the app to end", () => !alive(pid) || readStatState(pid) === "Z");
    await this.session.delete().catch(() => {});
    this.session = await Session.create(`http://127.0.0.1:${this.port}`, {
      "webkitgtk:browserOptions": { binary: process.env.TAVIMOR_APP, args: ["--automation"] },
    });
    await this.session.setTimeouts({ script: BOUND.step, pageLoad: BOUND.step, implicit: 0 });
    await this.waitForPage();
  }

  /** Sets local-storage items and reloads the page so that it starts with them. */
  async seedStorage(items) {
    await this.session.execute(
      "for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);",
      items,
    );
    await this.session.refresh();
    await this.waitForPage();
  }

  /** The text of the document in the frame `frame` (an element), once it has some. */
  async frameText(frame) {
    await this.session.switchToFrame(frame);
    try {
      return await this.waitInPage("text in the frame", "const t = document.body && document.body.innerText; return t && t.trim() ? t : null;");
    } finally {
      await this.session.switchToFrame(null);
    }
  }

  // ---- the end ------------------------------------------------------------

  /** Quits through the application's "quit" action; answers the app's exit. */
  async quit() {
    try {
      const pid = this.appPid();
      const quit = await this.run("gapplication", ["action", IDENTIFIER, "quit"]);
      if (quit.code !== 0) {
        throw new Error(`gapplication quit failed (the app ${pid ? "runs" : "is no longer running"}): ${quit.stderr}` +
          `\n--- driver and app output ---\n${this.output().slice(-4000)}\n--- app log ---\n${this.log().slice(-4000)}`);
      }
      if (pid) await waitUntil("the app to end", () => !alive(pid) || readStatState(pid) === "Z");
    } finally {
      // The services end whatever happened, so that nothing keeps this process alive.
      await this.stop();
    }
  }

  /** Ends the session, the driver and the services; removes the folders. */
  async stop() {
    if (this.session) await this.session.delete().catch(() => {});
    this.session = null;
    for (const driver of this.extraDrivers ?? []) driver.kill("SIGTERM");
    try {
      process.kill(-this.services.pid, "SIGTERM");
    } catch {
      // Already ended.
    }
    const ended = await Promise.race([this.servicesEnded, new Promise((r) => setTimeout(() => r(null), 30_000))]);
    if (!ended) {
      try {
        process.kill(-this.services.pid, "SIGKILL");
      } catch {
        // Already ended.
      }
    }
    // The web processes may still be writing their caches while they wind down.
    rmSync(this.scratch, { recursive: true, force: true, maxRetries: 5 });
  }
}

function readStatState(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3);
  } catch {
    return "gone";
  }
}
