// @vitest-environment jsdom
// The transcription view against a fake native side: empty panes, copying,
// and regenerating a summary with this view's own model and prompt.
import { act, createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { byText, click, enter, installFakeNative, render, settle, type Rendered } from "../../testing/dom";
import type { TranscriptionViewProps } from "../../types";
import { TranscriptionView } from "./TranscriptionView";
import { commandTable } from "../../testing/chain";

const native = installFakeNative();

const writeText = vi.fn<(text: string) => Promise<void>>();
Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });

function props(overrides: Partial<TranscriptionViewProps> = {}): TranscriptionViewProps {
  return {
    transcription: "[00:00] Hello team",
    summary: "## Summary\n\nAll **good**",
    smtpConfig: { host: "", port: "587", user: "", pass: "", sender: "", senderName: "" },
    apiKey: "key",
    productId: "product",
    prompts: [
      { id: "1", name: "General", content: "GENERAL PROMPT" },
      { id: "2", name: "Personal", content: "PERSONAL PROMPT" },
    ],
    selectedModel: "mixtral",
    summaryPending: false,
    emailTemplates: [],
    onUpdateSummary: vi.fn(),
    addToast: vi.fn(),
    ...overrides,
  };
}

const nativeWith = commandTable;

let view: Rendered | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
  writeText.mockReset();
});

const button = (label: string) => byText(view!.container, "button", label);

describe("the transcription view", () => {
  it("shows the placeholders and disables Copy and Email without texts", async () => {
    native.reset(nativeWith({}));
    view = await render(createElement(TranscriptionView, props({ transcription: "", summary: "" })));
    expect(view.container.textContent).toContain("No transcription available yet...");
    expect(view.container.textContent).toContain("No summary available yet...");
    const copies = [...view.container.querySelectorAll("button")].filter((b) => b.textContent === "Copy");
    expect(copies.map((b) => b.disabled)).toEqual([true, true]);
    expect(button("Email").hasAttribute("disabled")).toBe(true);
    expect(button("Redo").hasAttribute("disabled")).toBe(true);
  });

  it("renders the summary from Markdown and copies the texts", async () => {
    native.reset(nativeWith({}));
    view = await render(createElement(TranscriptionView, props()));
    const summary = view.container.querySelector('[data-testid="summary-text"]')!;
    expect(summary.querySelector("h2")?.textContent).toBe("Summary");
    expect(summary.querySelector("strong")?.textContent).toBe("good");

    writeText.mockResolvedValue(undefined);
    await click(view.container.querySelector('[data-testid="copy-summary"]')!);
    expect(writeText).toHaveBeenCalledWith("## Summary\n\nAll **good**");
    expect(view.container.querySelector('[data-testid="copy-summary"]')?.textContent).toBe("Copied");
    expect(view.container.querySelector('[data-testid="copy-transcription"]')?.textContent).toBe("Copy");
  });

  it("regenerates with the selected model and the first prompt before any model has loaded", async () => {
    native.reset(
      nativeWith({
        // The list never arrives during this test.
        get_available_models: () => new Promise(() => {}),
        summarize_text: () => "new summary",
      }),
    );
    const p = props({ selectedModel: "fake-llm" });
    view = await render(createElement(TranscriptionView, p));
    await click(button("Redo"));
    expect(view.container.querySelector("#regen-model option")?.textContent).toBe("Loading...");
    await click(button("Generate New"));
    expect(native.callsOf("summarize_text")).toEqual([
      { text: "[00:00] Hello team", apiKey: "key", productId: "product", prompt: "GENERAL PROMPT", model: "fake-llm" },
    ]);
    expect(p.onUpdateSummary).toHaveBeenCalledWith("new summary");
    expect(p.addToast).toHaveBeenCalledWith("Summary regenerated!", "success");
    expect(view.container.querySelector('[data-testid="regenerate-panel"]')).toBeNull();
  });

  it("keeps the selected model on offer and chosen when the service's list lacks it", async () => {
    native.reset(nativeWith({ get_available_models: () => [{ id: "zeta", name: "zeta" }], summarize_text: () => "new summary" }));
    view = await render(createElement(TranscriptionView, props({ selectedModel: "fake-llm" })));
    await click(button("Redo"));
    expect([...view.container.querySelectorAll("#regen-model option")].map((o) => o.textContent)).toEqual(["fake-llm", "zeta"]);
    await click(button("Generate New"));
    expect(native.callsOf("summarize_text")[0]).toMatchObject({ model: "fake-llm" });
  });

  it("offers no Redo while the chain's own summary is still coming", async () => {
    native.reset(nativeWith({ get_available_models: () => [], summarize_text: () => "new summary" }));
    const p = props({ summary: "", summaryPending: true });
    view = await render(createElement(TranscriptionView, p));
    expect(button("Redo").hasAttribute("disabled")).toBe(true);
    expect(button("Redo").title).toBe("The summary is still being written");
    await view.rerender(createElement(TranscriptionView, { ...p, summary: "the chain's summary", summaryPending: false }));
    expect(button("Redo").hasAttribute("disabled")).toBe(false);
  });

  it("uses the chosen model and prompt, and keeps the panel open on a failure", async () => {
    native.reset(
      nativeWith({
        get_available_models: () => [
          { id: "zeta", name: "zeta" },
          { id: "alpha", name: "alpha" },
        ],
        summarize_text: () => {
          throw "Chat request failed: 500";
        },
      }),
    );
    const p = props({ selectedModel: "alpha" });
    view = await render(createElement(TranscriptionView, p));
    await click(button("Redo"));
    const models = [...view.container.querySelectorAll("#regen-model option")].map((o) => o.textContent);
    expect(models).toEqual(["alpha", "zeta"]);
    expect(view.container.querySelector<HTMLSelectElement>("#regen-model")?.value).toBe("alpha");
    await enter(view.container.querySelector<HTMLSelectElement>("#regen-model")!, "zeta");
    await enter(view.container.querySelector<HTMLSelectElement>("#regen-prompt")!, "2");
    await click(button("Generate New"));
    expect(native.callsOf("summarize_text")[0]).toMatchObject({ prompt: "PERSONAL PROMPT", model: "zeta" });
    expect(p.addToast).toHaveBeenCalledWith("Regeneration failed: Chat request failed: 500", "error");
    expect(p.onUpdateSummary).not.toHaveBeenCalled();
    expect(view.container.querySelector('[data-testid="regenerate-panel"]')).not.toBeNull();
    expect(button("Close")).toBeTruthy();
  });

  it("opens a summary's link with the desktop, never inside the window", async () => {
    native.reset(nativeWith({ "plugin:opener|open_url": () => null }));
    const summary = "See [the plan](https://docs.example/plan) and [chat](irc://irc.example/team)";
    view = await render(createElement(TranscriptionView, props({ summary })));
    const links = [...view.container.querySelectorAll<HTMLAnchorElement>('[data-testid="summary-text"] a')];
    expect(links.map((a) => a.getAttribute("href"))).toEqual(["https://docs.example/plan", null]);
    const clickOn = async (a: HTMLAnchorElement) => {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true });
      await act(async () => void a.dispatchEvent(event));
      await settle();
      return event;
    };
    expect((await clickOn(links[0]!)).defaultPrevented).toBe(true);
    await clickOn(links[1]!); // no address left: nothing to follow or open
    expect(native.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://docs.example/plan" }]);
  });
});
