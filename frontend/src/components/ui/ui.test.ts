// @vitest-environment jsdom
// The shared building blocks: class merging, buttons whose class overrides
// their variant, and notifications (role, wrapping, contrast).
import { createElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { render, type Rendered } from "../../testing/dom";
import type { ToastType } from "../../types";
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
