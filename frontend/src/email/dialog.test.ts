// @vitest-environment jsdom
// The modal dialogs by keyboard, and the template editor over the settings
// screen: it takes the focus, keeps Tab inside, closes on Escape, gives the
// focus back, lies over the whole window and shows its own test results.
import { act, createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { contrastOf } from "../testing/contrast";
import { settingsProps } from "../testing/viewProps";
import { SettingsView } from "../views/settings/SettingsView";
import { byText, click, enter, installFakeNative, render, type Rendered } from "../testing/dom";
import { EmailComposeDialog } from "./EmailComposeDialog";

const native = installFakeNative();

const smtp = { host: "smtp.example.org", port: "587", user: "u", pass: "p", sender: "me@example.org", senderName: "" };

let shown: Rendered | undefined;
afterEach(() => {
  shown?.unmount();
  shown = undefined;
  vi.restoreAllMocks();
});

async function press(key: string, shiftKey = false) {
  const target = document.activeElement ?? document.body;
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }));
  });
}

/** The settings screen on its Email tab with the editor opened by "Edit". */
async function editorOverSettings(sendAnswer: () => unknown = () => "sent") {
  native.reset((cmd) => {
    if (cmd === "send_smtp_email") return sendAnswer();
    if (cmd === "get_running_apps") return [];
    return null;
  });
  shown = await render(createElement(
      SettingsView,
      settingsProps({ smtpConfig: smtp, emailTemplates: [{ id: "1", name: "Standard", subject: "S", body: "B" }] }),
    ));
  const c = shown.container;
  await click(c.querySelector('[role="tab"][data-tab="email"]')!);
  const edit = byText(c, "button", "Edit");
  edit.focus();
  await click(edit);
  const dialog = c.querySelector<HTMLElement>('[role="dialog"]')!;
  return { c, edit, dialog };
}

describe("a modal dialog by keyboard", () => {
  it("takes the focus, keeps Tab inside, closes on Escape and gives the focus back", async () => {
    const { c, edit, dialog } = await editorOverSettings();
    expect(dialog).not.toBeNull();
    // The first field, not the page behind and not the title bar's X.
    expect(document.activeElement).toBe(c.querySelector("#template-name"));

    const controls = [...dialog.querySelectorAll<HTMLElement>("button:not([disabled]), input, textarea")];
    const last = controls[controls.length - 1]!;
    last.focus();
    await press("Tab");
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(document.activeElement).toBe(controls[0]);
    await press("Tab", true);
    expect(document.activeElement).toBe(last);

    // Focus that lands on the page behind is brought back into the dialog.
    await act(async () => byText(c, "button", "Save Changes").focus());
    expect(dialog.contains(document.activeElement)).toBe(true);

    await press("Escape");
    expect(c.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(edit);
  });

  it("closes the compose dialog on Escape", async () => {
    const onClose = vi.fn();
    shown = await render(
      createElement(EmailComposeDialog, {
        isOpen: true,
        onClose,
        initialRecipients: [],
        initialSubject: "S",
        initialBody: "B",
        smtpConfig: smtp,
        addToast: vi.fn(),
        emailTemplates: [],
      }),
    );
    expect(shown.container.querySelector('[role="dialog"]')!.contains(document.activeElement)).toBe(true);
    await press("Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("the template editor over the settings screen", () => {
  it("lies over the whole window, outside the tab's spaced column", async () => {
    const { c } = await editorOverSettings();
    const overlay = c.querySelector<HTMLElement>('[data-testid="email-template-editor-overlay"]')!;
    expect(overlay.classList).toContain("fixed");
    expect(overlay.classList).toContain("inset-0");
    // A parent's space-y-* gives every child but the first a top margin,
    // which moved the fixed overlay down and uncovered "Save Changes".
    expect(overlay.classList).toContain("!m-0");
    for (let at = overlay.parentElement; at; at = at.parentElement) {
      expect([...at.classList].filter((name) => /^-?space-[xy]-/.test(name))).toEqual([]);
    }
  });

  it.each([
    { name: "a failed send", answer: () => Promise.reject("Connection refused"), text: "Failed to send test: Connection refused", role: "alert" },
    { name: "a sent test", answer: () => "sent", text: "Test email sent!", role: "status" },
  ])("shows the result of $name inside the editor, readable", async ({ answer, text, role }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { c, dialog } = await editorOverSettings(answer);
    await enter(dialog.querySelector<HTMLInputElement>('input[type="email"]')!, "me@example.org");
    await click(byText(dialog, "button", "Send Test"));
    const result = byText(dialog, `[role="${role}"]`, text);
    expect(dialog.contains(result)).toBe(true);
    // Not in the dialog's scrolling body, where it could sit below the fold.
    expect(result.closest(".overflow-y-auto")).toBeNull();
    expect(contrastOf(result)).toBeGreaterThanOrEqual(4.5);
    // The settings' status line behind still records it for after the editor.
    expect(c.querySelector('[data-testid="settings-status"]')?.textContent).toContain(text);
  });
});
