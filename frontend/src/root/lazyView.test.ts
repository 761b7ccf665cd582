// @vitest-environment jsdom
// Views whose code is loaded apart: one loaded beforehand is drawn in the
// render that first asks for it (a suspended first render would keep the
// tab empty for React's fallback delay), one not loaded yet once its code arrives.
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../testing/dom";
import type { HistoryEntry } from "../types";
import { blankSettings } from "../testing/settings";
import { lazyView } from "./lazyView";
import { HistoryView, loadHistoryView } from "./views";

let root: Root | undefined;
let container: HTMLElement;
afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  container?.remove();
});

/** Renders `element` in one synchronous pass: nothing that suspends gets time to resolve. */
function renderAtOnce(element: ReturnType<typeof createElement>) {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  act(() => root!.render(element));
}

const entries: HistoryEntry[] = Array.from({ length: 3 }, (_, i) => ({
  id: String(i + 1),
  date: "1/2/2026, 10:00:00",
  transcription: "t",
  summary: "- a decision",
  subject: `Meeting ${i + 1}`,
  filename: "",
}));

describe("lazyView", () => {
  it("draws the history's cards in the first render once its code was loaded beforehand", async () => {
    await loadHistoryView();
    const settings = blankSettings();
    renderAtOnce(
      createElement(HistoryView, {
        history: entries,
        onLoad: vi.fn(),
        onDelete: vi.fn(),
        onRename: vi.fn(),
        smtpConfig: settings.smtpConfig,
        emailTemplates: [],
        addToast: vi.fn(),
      }),
    );
    expect([...container.querySelectorAll('[data-testid="history-title"]')].map((t) => t.textContent)).toEqual([
      "Meeting 1",
      "Meeting 2",
      "Meeting 3",
    ]);
  });

  it("draws nothing until code not loaded yet arrives, then the view; a failed load is tried again", async () => {
    let calls = 0;
    let arrive!: () => void;
    const load = vi.fn(() => {
      calls++;
      if (calls === 1) return Promise.reject(new Error("offline"));
      return new Promise<(p: { text: string }) => ReturnType<typeof createElement>>((resolve) => {
        arrive = () => resolve(({ text }) => createElement("p", null, text));
      });
    });
    const View = lazyView(load);
    await expect(View.load()).rejects.toThrow("offline");
    renderAtOnce(createElement(View, { text: "loaded" }));
    expect(container.textContent).toBe("");
    expect(load).toHaveBeenCalledTimes(2);
    await act(async () => arrive());
    expect(container.textContent).toBe("loaded");
  });
});
