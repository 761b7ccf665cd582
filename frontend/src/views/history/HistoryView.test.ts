// @vitest-environment jsdom
// The history cards: the summary shown as plain text, and a card that opens
// its entry wherever it is clicked, its padding too, but not from its buttons.
import { createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { byText, click, installFakeNative, render, type Rendered } from "../../testing/dom";
import type { HistoryEntry, HistoryViewProps } from "../../types";
import { FIRST_PAGE, HistoryView, NEXT_PAGE, summaryPreview } from "./HistoryView";

installFakeNative();

const entry: HistoryEntry = {
  id: "1",
  date: "1/2/2026, 10:00:00",
  transcription: "t",
  summary: "# Weekly meeting - The **project**\n\n- [Budget](https://x.example) is *fine*\n1. `next` step",
  subject: "Weekly meeting",
  filename: "Weekly_meeting_1.md",
};

let view: Rendered | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
});

describe("the history cards", () => {
  it.each([
    [entry.summary, "Weekly meeting - The project Budget is fine next step..."],
    ["", null],
    ["#\n\n**", null],
    ["snake_case_name and 2 * 3 = 6", "snake_case_name and 2 * 3 = 6..."],
    ["x".repeat(200), "x".repeat(150) + "..."],
  ])("previews %j as plain text", (summary, preview) => {
    expect(summaryPreview(summary)).toBe(preview);
  });

  const propsOf = (history: HistoryEntry[]): HistoryViewProps => ({
    history,
    onLoad: vi.fn(),
    onDelete: vi.fn(),
    onRename: vi.fn(),
    smtpConfig: { host: "", port: "587", user: "", pass: "", sender: "", senderName: "" },
    emailTemplates: [],
    addToast: vi.fn(),
  });

  it("draws a long history a page at a time, every entry within reach, newest first", async () => {
    const count = FIRST_PAGE + NEXT_PAGE + 5;
    const history = Array.from({ length: count }, (_, i) => ({ ...entry, id: String(count - i), subject: `Meeting ${count - i}` }));
    view = await render(createElement(HistoryView, propsOf(history)));
    const cards = () => view!.container.querySelectorAll('[data-testid="history-entry"]');
    expect(cards()).toHaveLength(FIRST_PAGE);
    await click(byText(view.container, "button", `Show more (${NEXT_PAGE + 5} more)`));
    expect(cards()).toHaveLength(FIRST_PAGE + NEXT_PAGE);
    await click(byText(view.container, "button", "Show more (5 more)"));
    expect(cards()).toHaveLength(count);
    expect(view.container.textContent).not.toContain("Show more");
    expect(cards()[count - 1]!.textContent).toContain("Meeting 1");
  });

  it("opens the entry from anywhere on the card, and not from its buttons", async () => {
    const props = propsOf([entry]);
    view = await render(createElement(HistoryView, props));
    const card = view.container.querySelector('[data-testid="history-card"]')!;
    expect(view.container.querySelector('[data-testid="history-preview"]')!.textContent).toBe(
      "Weekly meeting - The project Budget is fine next step...",
    );
    await click(card); // the padding: the card itself is the target
    expect(props.onLoad).toHaveBeenCalledTimes(1);
    await click(view.container.querySelector('button[title="Delete"]')!);
    expect(props.onDelete).toHaveBeenCalledWith("1");
    expect(props.onLoad).toHaveBeenCalledTimes(1);
    await click(view.container.querySelector('[data-testid="history-title"] button')!);
    expect(props.onLoad).toHaveBeenCalledTimes(2);
  });
});
