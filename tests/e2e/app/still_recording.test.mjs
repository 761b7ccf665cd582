// A hidden window never hides a recording: with a recording open, closing the
// window puts up the desktop notification "Still recording" (on the session
// bus, taken by a small notification server of the test, since no
// notification daemon runs here) and the same words at the top of the tray's
// menu; the notification's action shows the window again, which takes both
// away. A window hidden with no recording open says nothing, and a
// recording that ends while the window is hidden takes the notice away.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { launchApp, waitUntil } from "./harness.mjs";
import { prepareRecording } from "./recording.mjs";

const SERVER = join(dirname(fileURLToPath(import.meta.url)), "notification_server.py");

describe("a recording while the window is hidden", () => {
  let app;
  let server;
  const calls = [];
  let owner;
  let menuPath;

  before(async () => {
    app = await launchApp({ name: "still-recording" });
    await prepareRecording(app);
    server = spawn("/usr/bin/python3", [SERVER], { env: { ...app.env }, stdio: ["pipe", "pipe", "inherit"] });
    let pending = "";
    server.stdout.on("data", (d) => {
      pending += d;
      for (let nl = pending.indexOf("\n"); nl >= 0; nl = pending.indexOf("\n")) {
        calls.push(JSON.parse(pending.slice(0, nl)));
        pending = pending.slice(nl + 1);
      }
    });
    await waitUntil("the notification server", () => calls.some((c) => c.call === "ready"));
    ({ owner, menuPath } = await app.trayMenu());
  });
  after(async () => {
    server?.stdin.end();
    await app?.quit();
  });

  const visibleWindows = () => app.visibleWindows();
  const hideWindow = () => app.hideWindow();
  // The tray menu's layout as a tray host reads it.
  const trayLayout = async () => {
    const r = await app.run("gdbus", ["call", "--session", "--dest", owner, "--object-path", menuPath, "--method",
      "com.canonical.dbusmenu.GetLayout", "0", "10", "[]"]);
    assert.equal(r.code, 0, r.stderr);
    return r.stdout;
  };
  // Whether the menu shows the line "Still recording" at its top, which
  // cannot be chosen.
  const trayNotice = async () => {
    const first = /\[<\(\d+, (\{[^{}]*\})/.exec(await trayLayout())?.[1] ?? "";
    return first.includes("'label': <'Still recording'>") && first.includes("'enabled': <false>") &&
      !first.includes("'visible': <false>");
  };
  const notifies = () => calls.filter((c) => c.call === "Notify");

  it("says nothing when the window is hidden with no recording open", async () => {
    await hideWindow();
    assert.equal(await trayNotice(), false);
    await app.run("gapplication", ["action", "com.tavimor.ai", "show"]);
    await waitUntil("the window to show", visibleWindows);
    assert.equal(notifies().length, 0);
  });

  it("puts up the notification and the tray line, and the action shows the window", async () => {
    await app.click({ role: "option", name: "Test_Microphone", within: { id: "recorder-device" }, visible: false });
    await app.click({ testId: "recorder-start" });
    await app.find({ testId: "recorder-status", text: "Recording..." });
    await hideWindow();

    const notice = await waitUntil("the notification", () => notifies()[0]);
    assert.equal(notice.summary, "Still recording");
    assert.equal(notice.app_name, "Tavimor AI");
    assert.match(notice.body, /still recording/);
    assert.deepEqual(notice.actions, ["default", "Show Window", "show", "Show Window"]);
    assert.equal(notice.expire_timeout, 0, "it stays until the user acts");
    await waitUntil("the tray's line", trayNotice);

    const layout = await trayLayout();
    if (process.env.TAVIMOR_E2E_OUT) {
      writeFileSync(join(process.env.TAVIMOR_E2E_OUT, "still_recording.json"),
        JSON.stringify({ notification: notice, trayMenuLayout: layout.trim() }, null, 2) + "\n");
    }

    server.stdin.write(`invoke ${notice.id} show\n`);
    await waitUntil("the window to show", visibleWindows);
    await app.waitForPage();
    await waitUntil("the notification withdrawn", () => calls.some((c) => c.call === "CloseNotification" && c.id === notice.id));
    await waitUntil("the tray's line gone", async () => !(await trayNotice()));
    // The recording went on all the while.
    await app.find({ testId: "recorder-status", text: "Recording..." });
  });

  it("takes the notice away when the recording ends while the window is hidden", async () => {
    const before = notifies().length;
    await hideWindow();
    const notice = await waitUntil("the second notification", () => notifies()[before]);
    assert.equal(notice.summary, "Still recording");
    await waitUntil("the tray's line", trayNotice);
    // The recording ends while the window is hidden (as an auto-stop would):
    // the page's Stop button pressed by a script, since no pointer reaches a
    // hidden window.
    await app.script('findOne({ testId: "recorder-stop" }).click(); return true;');
    await waitUntil("the notification withdrawn", () => calls.some((c) => c.call === "CloseNotification" && c.id === notice.id));
    await waitUntil("the tray's line gone", async () => !(await trayNotice()));
    assert.equal(notifies().length, before + 1, "one notification for the one hiding");
  });
});
