// The tray icon's menu opened over its D-Bus interface (com.canonical.dbusmenu),
// as a desktop's tray host does it, shows the hidden window: both ways a host
// reports the opening, the AboutToShow call and the "opened" event.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchApp, waitUntil } from "./harness.mjs";

describe("opening the tray menu", () => {
  let app;
  let owner;
  let menuPath;
  before(async () => {
    app = await launchApp({ name: "tray" });
    const named = await app.run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", "com.tavimor.ai"]);
    owner = /'(:[0-9.]+)'/.exec(named.stdout)?.[1];
    assert.ok(owner, named.stdout + named.stderr);
    // The indicator's object under /org/ayatana/NotificationItem carries the menu.
    const listed = await app.run("gdbus", ["introspect", "--session", "--dest", owner, "--object-path",
      "/org/ayatana/NotificationItem"]);
    const node = /node (\S+) \{/.exec(listed.stdout.split("\n").slice(1).join("\n"))?.[1] ??
      /^\s*node (\S+) \{\s*$/m.exec(listed.stdout)?.[1];
    assert.ok(node, listed.stdout + listed.stderr);
    menuPath = `/org/ayatana/NotificationItem/${node.replace(/^\//, "")}/Menu`;
  });
  after(async () => {
    await app?.quit();
  });

  const visibleWindows = async () => (await app.searchWindows(["--onlyvisible", "--name", "^Tavimor AI$"])).join("\n");

  async function hideWindow() {
    const win = await waitUntil("the visible window", visibleWindows);
    // The window manager's close request, which the app turns into hiding.
    const closed = await app.run(process.env.TAVIMOR_X_REQUEST_CLOSE, [win.split("\n")[0]]);
    assert.equal(closed.code, 0, closed.stderr);
    await waitUntil("the window to hide", async () => (await visibleWindows()) === "");
  }

  const openings = [
    { how: "the AboutToShow call", args: ["--method", "com.canonical.dbusmenu.AboutToShow", "0"] },
    { how: 'the "opened" event', args: ["--method", "com.canonical.dbusmenu.Event", "0", "opened", "<0>", "0"] },
  ];
  for (const opening of openings) {
    it(`shows the hidden window on ${opening.how}`, async () => {
      await hideWindow();
      const call = await app.run("gdbus", ["call", "--session", "--dest", owner, "--object-path", menuPath, ...opening.args]);
      assert.equal(call.code, 0, call.stderr);
      await waitUntil("the window to show", visibleWindows);
      // The page in it is the same one, still answering.
      await app.waitForPage();
    });
  }
});
