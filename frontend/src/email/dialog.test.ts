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

async function press(key: string, shiftKey = false, isComposing = false) {
  const target = document.activeElement ?? document.body;
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, isComposing, bubbles: true, cancelable: true }));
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

/** The compose dialog, open with a short summary. */
const composeWith = (onClose: () => void) =>
  render(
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
    shown = await composeWith(onClose);
    expect(shown.container.querySelector('[role="dialog"]')!.contains(document.activeElement)).toBe(true);
    await press("Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("Escape and what the user typed", () => {
  it("an Escape that ends an input method's composition closes neither dialog", async () => {
    const { c } = await editorOverSettings();
    await press("Escape", false, true);
    expect(c.querySelector('[role="dialog"]')).not.toBeNull();
    shown?.unmount();

    const onClose = vi.fn();
    shown = await composeWith(onClose);
    await press("Escape", false, true);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("Escape keeps an edited template open with its edits; Cancel discards them", async () => {
    const { c, dialog } = await editorOverSettings();
    const name = c.querySelector<HTMLInputElement>("#template-name")!;
    await enter(name, "Standard, reworded");
    name.focus();
    await press("Escape");
    expect(c.querySelector('[role="dialog"]')).toBe(dialog);
    expect(name.value).toBe("Standard, reworded");
    expect(c.querySelector('[data-testid="unsaved-edits-kept"]')?.textContent).toBe(
      "Your changes are kept. Press Cancel to discard them.",
    );
    // Typed back to what is saved: nothing is lost by closing.
    await enter(name, "Standard");
    await press("Escape");
    expect(c.querySelector('[role="dialog"]')).toBeNull();
  });

  it("Escape keeps an e-mail being written", async () => {
    const onClose = vi.fn();
    shown = await composeWith(onClose);
    const to = shown.container.querySelector<HTMLInputElement>("#email-to")!;
    await enter(to, "a@x.org");
    to.focus();
    await press("Escape");
    expect(onClose).not.toHaveBeenCalled();
    expect(to.value).toBe("a@x.org");
    expect(shown.container.querySelector('[data-testid="unsaved-edits-kept"]')).not.toBeNull();
    await click(byText(shown.container, "button", "Cancel"));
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
