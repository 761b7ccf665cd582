// @vitest-environment jsdom
// The shared building blocks: class merging, buttons whose class overrides
// their variant, and notifications (role, wrapping, contrast, how long they
// stay, the log file, their place beside a dialog).
import { act, createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createRoot } from "react-dom/client";
import { Modal } from "../../email/dialog";
import { installFakeNative, render, settle, type Rendered } from "../../testing/dom";
import type { Toast, ToastType } from "../../types";
import { Button } from "./Button";
import { cn } from "./cn";
import { contrastOf } from "../../testing/contrast";
import { ToastStack } from "./Toasts";

let shown: Rendered | undefined;
afterEach(() => {
  shown?.unmount();
  shown = undefined;
});

describe("cn", () => {
  it.each([
    { parts: ["px-4 py-2", "px-0"], merged: "py-2 px-0" },
    { parts: ["bg-primary text-primary-foreground", "bg-green-600 text-white"], merged: "bg-green-600 text-white" },
    { parts: ["h-10", false, null, undefined, "h-auto"], merged: "h-auto" },
    { parts: ["text-sm text-muted-foreground", "text-destructive"], merged: "text-sm text-destructive" },
    { parts: ["rounded-md", { "opacity-50": true, hidden: false }], merged: "rounded-md opacity-50" },
  ])("merges $parts into $merged", ({ parts, merged }) => {
    expect(cn(...parts)).toBe(merged);
  });
});

describe("Button", () => {
  it.each([
    { props: { className: "bg-green-600 text-white hover:bg-green-700" }, gone: ["bg-primary", "text-primary-foreground"], kept: ["bg-green-600"] },
    { props: { variant: "link" as const, className: "h-auto p-0" }, gone: ["px-4", "py-2", "h-10"], kept: ["p-0", "h-auto"] },
    { props: { variant: "ghost" as const, className: "text-destructive" }, gone: [], kept: ["text-destructive"] },
  ])("lets its class override the variant: $props", async ({ props, gone, kept }) => {
    shown = await render(createElement(Button, props, "JOIN"));
    const classes = shown.container.querySelector("button")!.className.split(" ");
    for (const name of gone) expect(classes).not.toContain(name);
    for (const name of kept) expect(classes).toContain(name);
  });
});

describe("notifications", () => {
  const long = "Error processing: " + "x".repeat(300) + " /home/user/" + "a-very-long-path-segment".repeat(8);
  const toast = (type: ToastType, message = "Done") => ({ id: `${type}-1`, message, type, duration: 60000 });

  async function show(type: ToastType, message?: string) {
    shown = await render(createElement(ToastStack, { toasts: [toast(type, message)], removeToast: () => {} }));
    return shown.container.querySelector<HTMLElement>("[data-toast-type]")!;
  }

  it.each([
    { type: "error" as const, role: "alert" },
    { type: "success" as const, role: "status" },
    { type: "info" as const, role: "status" },
  ])("gives a $type notification the role $role and readable contrast", async ({ type, role }) => {
    const item = await show(type);
    expect(item.getAttribute("role")).toBe(role);
    expect(contrastOf(item.querySelector("span")!)).toBeGreaterThanOrEqual(4.5);
  });

  it("lets a long message wrap, also inside a word, and keeps the close button beside it", async () => {
    const item = await show("error", long);
    const text = item.querySelector("span")!;
    expect(text.textContent).toBe(long);
    // Without min-w-0 a flex item never gets narrower than its longest word,
    // and pushes the close button out of the toast.
    expect(text.classList).toContain("min-w-0");
    expect(text.className).toContain("[overflow-wrap:anywhere]");
    // A message of many lines (a tool's whole error output) scrolls inside
    // the toast instead of running off the top of the window.
    expect(text.classList).toContain("max-h-[50vh]");
    expect(text.classList).toContain("overflow-y-auto");
    const close = item.querySelector('button[aria-label="Close"]')!;
    expect(close.classList).toContain("shrink-0");
    expect(text.nextElementSibling).toBe(close);
  });
});

describe("notifications that stay, are logged and keep clear of a dialog's buttons", () => {
  const native = installFakeNative();
  const item = (id: string, type: ToastType, message: string, duration = 3000): Toast => ({ id, message, type, duration });

  it("keeps an error until it is closed, while the others go after their duration", async () => {
    native.reset(() => null);
    vi.useFakeTimers();
    try {
      const removed: string[] = [];
      const toasts = [item("e", "error", "Failed to send email: refused"), item("i", "info", "Saved", 2000)];
      // Mounted by hand: the usual render waits on the (now faked) timers.
      const container = document.createElement("div");
      document.body.append(container);
      const root = createRoot(container);
      shown = { container, root, rerender: async () => {}, unmount: () => (act(() => root.unmount()), container.remove()) };
      await act(async () => root.render(createElement(ToastStack, { toasts, removeToast: (id: string) => removed.push(id) })));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(60_000);
      });
      expect(removed).toEqual(["i"]);
      const close = shown.container.querySelector('[data-toast-type="error"] button[aria-label="Close"]')!;
      await act(async () => {
        close.dispatchEvent(new MouseEvent("click", { bubbles: true }));
        await vi.advanceTimersByTimeAsync(1000);
      });
      expect(removed).toEqual(["i", "e"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("writes every error notification to the log file once, and no other", async () => {
    native.reset(() => null);
    const first = [item("e1", "error", "Error processing: Transcription failed: no such path"), item("s", "success", "Done")];
    shown = await render(createElement(ToastStack, { toasts: first, removeToast: () => {} }));
    await settle();
    // Redrawn with one more error: the first is not written again.
    await act(async () => {
      shown!.root.render(
        createElement(ToastStack, { toasts: [...first, item("e2", "error", "Failed to send email: refused")], removeToast: () => {} }),
      );
    });
    await settle();
    expect(native.callsOf("plugin:log|log")).toEqual([
      { level: "error", message: "Error processing: Transcription failed: no such path" },
      { level: "error", message: "Failed to send email: refused" },
    ]);
  });

  it("draws a dialog's own notes above its buttons, keeps older notes behind it, and all in the lane once it closes", async () => {
    native.reset(() => null);
    const older = item("e", "error", "Import failed: refused");
    const own = item("e2", "error", "Failed to send email: refused");
    const page = (dialogOpen: boolean, toasts: Toast[]) =>
      createElement(
        "div",
        null,
        dialogOpen &&
          createElement(Modal, {
            title: "Send",
            testId: "compose",
            onClose: () => {},
            footer: createElement("button", null, "Send Email"),
            children: "body",
          }),
        createElement(ToastStack, { toasts, removeToast: () => {} }),
      );
    shown = await render(page(true, [older]));
    await act(async () => shown!.root.render(page(true, [older, own])));
    const dialog = shown.container.querySelector('[role="dialog"]')!;
    const note = (text: string) => [...shown!.container.querySelectorAll("[data-toast-type]")].find((t) => t.textContent === text)!;
    // The dialog's own note in its column, before the row of buttons: it takes room, it covers nothing.
    const slot = dialog.querySelector('[data-testid="compose-notifications"]')!;
    expect(slot.contains(note(own.message))).toBe(true);
    expect(slot.nextElementSibling!.textContent).toBe("Send Email");
    // Another view's error stays out of the dialog.
    expect(dialog.contains(note(older.message))).toBe(false);
    await act(async () => shown!.root.render(page(false, [older, own])));
    expect(shown.container.querySelector('[role="dialog"]')).toBeNull();
    for (const text of [older.message, own.message]) {
      const lane = note(text).closest('[data-testid="toasts"]')!;
      // In the flow of the page, not laid over it.
      expect(lane.className).not.toMatch(/\b(fixed|absolute)\b/);
    }
  });
});
