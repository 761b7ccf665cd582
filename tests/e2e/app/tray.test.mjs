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
    ({ owner, menuPath } = await app.trayMenu());
  });
  after(async () => {
    await app?.quit();
  });

  const visibleWindows = () => app.visibleWindows();
  // The window manager's close request, which the app turns into hiding.
  const hideWindow = () => app.hideWindow();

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
