// The window's menu bar in the real window, driven by the keyboard through
// the X server (xdotool's XTEST keys): a menu's mnemonic (Alt+F) opens its
// popup menu, while the Help menu, which has no items, is disabled: Alt+H
// opens no (empty) popup and the keys that follow still reach the page.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchApp, waitUntil } from "./harness.mjs";

describe("the menu bar", () => {
  let app;
  let window;
  before(async () => {
    app = await launchApp({ name: "menu" });
    window = await waitUntil("the app's window", async () => (await app.searchWindows(["--onlyvisible", "--name", "^Tavimor AI$"]))[0]);
    // A text field in the page (a fixture) that holds the keyboard focus.
    await app.script('const t = document.createElement("textarea"); t.setAttribute("aria-label", "Key probe"); document.body.prepend(t);');
  });
  after(async () => {
    await app?.quit();
  });

  /** The app's visible popup menus (X windows of type POPUP_MENU). */
  async function popupMenus() {
    const menus = [];
    for (const id of await app.searchWindows(["--onlyvisible", "--pid", String(app.appPid()), ""])) {
      const type = await app.run("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"]);
      if (type.stdout.includes("_NET_WM_WINDOW_TYPE_POPUP_MENU")) menus.push(id);
    }
    return menus;
  }
  const probe = { role: "textbox", name: "Key probe" };
  async function focusProbe() {
    // Emptied by script and focused by a click (WebDriver's clear would take
    // the focus away again).
    await app.script("findOne(arguments[0]).value = '';", probe);
    await app.click(probe);
    const focused = await app.run("xdotool", ["windowfocus", "--sync", window]);
    assert.equal(focused.code, 0, focused.stderr);
  }
  const key = async (name) => assert.equal((await app.run("xdotool", ["key", name])).code, 0);

  it("opens the File menu on Alt+F and closes it on Escape", async () => {
    await focusProbe();
    await key("alt+f");
    await waitUntil("the File menu's popup", async () => (await popupMenus()).length === 1);
    await key("Escape");
    await waitUntil("the popup to close", async () => (await popupMenus()).length === 0);
  });

  it("opens nothing on Alt+H: the Help menu is disabled, and the keyboard stays with the page", async () => {
    await focusProbe();
    await key("alt+h");
    // An open menu would take the keyboard; the letter typed next reaches the
    // page's field only when none opened.
    await key("x");
    await app.waitInPage("the typed letter in the page", 'return findOne(args[0]).value === "x";', probe);
    assert.deepEqual(await popupMenus(), []);
  });
});
