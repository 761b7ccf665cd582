// @vitest-environment jsdom
// What the user sees while a chain works: the recorder's heading names the
// step, a spinner turns beside the status, a chunked transcription shows how
// far it has come, and a failure is an alert that wraps; the import's
// heading and phase box do the same. Commands the test holds are promises it
// resolves itself.
import { act, createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { contrastOf } from "../../testing/contrast";
import { commandTable } from "../../testing/chain";
import { byText, click, installFakeNative, render, settle, type CommandHandler, type Rendered } from "../../testing/dom";
import { ImportView } from "../import/ImportView";
import { importProps, recorderProps } from "../../testing/viewProps";
import { RecorderView } from "./RecorderView";

const native = installFakeNative();
const MiB = 1024 * 1024;

/** A command answer that waits until the test releases it. */
function held<T>() {
  let release!: (value: T) => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    release = resolve;
    fail = reject;
  });
  return { answer: () => promise, release, fail };
}

/** Lets answers and timers run until `ready` holds; fails after ten seconds. */
async function until(ready: () => boolean, what: string) {
  for (let i = 0; i < 200 && !ready(); i++) await act(() => new Promise<void>((r) => setTimeout(r, 50)));
  if (!ready()) throw new Error(`never: ${what}`);
  await settle();
}

let view: Rendered | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.restoreAllMocks();
});

describe("the recorder while its chain works", () => {
  async function recordAndStop(overrides: Record<string, CommandHandler>, mode: "voice" | "meeting" = "voice") {
    native.reset(
      commandTable({
        get_input_devices: () => [{ id: "mic", name: "mic" }],
        get_available_models: () => [],
        start_recording: () => null,
        stop_recording: () => "/tmp/recording_1.wav",
        convert_to_mp3: () => "/tmp/recording_1.mp3",
        get_audio_metadata: () => ({ duration: 60, size: MiB, format: "mp3" }),
        transcribe_audio: () => "the transcript",
        summarize_text: () => "the summary",
        "plugin:event|listen": () => null,
        "plugin:event|unlisten": () => null,
        ...overrides,
      }),
    );
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    view = await render(createElement(RecorderView, recorderProps()));
    if (mode === "meeting") await click(byText(view.container, "button", "Meeting"));
    await click(byText(view.container, "button", "Start Recording"));
    await act(async () => {
      window.__TAVIMOR_IPC__?.onMessage?.({ kind: "event", event: "vad-event", payload: { is_speech: true, probability: 0.9 } });
    });
    await click(view.container.querySelector('[data-testid="recorder-stop"]')!);
  }

  const heading = () => view!.container.querySelector('[data-testid="recorder-heading"]')!.textContent;
  const status = () => view!.container.querySelector<HTMLElement>('[data-testid="recorder-status"]')!;
  const spinner = () => view!.container.querySelector('[data-testid="recorder-spinner"]');
  const bar = () => view!.container.querySelector<HTMLElement>('[role="progressbar"]');

  it("names each step in the heading, with a spinner, and is ready again at the end", async () => {
    const conversion = held<string>();
    const summary = held<string>();
    await recordAndStop({ convert_to_mp3: conversion.answer, summarize_text: summary.answer });

    await until(() => status().textContent === "Converting to MP3...", "converting");
    expect(heading()).toBe("Converting Audio...");
    expect(spinner()).not.toBeNull();
    expect(status().getAttribute("role")).toBe("status");

    conversion.release("/tmp/recording_1.mp3");
    await until(() => status().textContent?.startsWith("Summarizing") === true, "summarizing");
    expect(heading()).toBe("Summarizing...");
    expect(spinner()).not.toBeNull();

    summary.release("the summary");
    await until(() => status().textContent === "Done!", "done");
    expect(heading()).toBe("Ready to Record");
    expect(spinner()).toBeNull();
  });

  it("shows how many chunks of a large meeting are transcribed", async () => {
    const second = held<string>();
    let calls = 0;
    await recordAndStop(
      {
        get_audio_metadata: () => ({ duration: 3600, size: 40 * MiB, format: "mp3" }),
        chunk_audio: () => ["/tmp/c1.mp3", "/tmp/c2.mp3", "/tmp/c3.mp3"],
        remove_work_files: () => 3,
        transcribe_audio: () => (++calls === 2 ? second.answer() : `part ${calls}`),
      },
      "meeting",
    );
    await until(() => status().textContent === "Transcribing chunk 2/3...", "second chunk");
    expect(heading()).toBe("Transcribing...");
    expect([bar()?.getAttribute("aria-valuenow"), bar()?.getAttribute("aria-valuemax")]).toEqual(["1", "3"]);
    second.release("part 2");
    await until(() => status().textContent === "Done!", "done");
    expect(bar()).toBeNull();
  });

  it("shows a failure as a readable alert that wraps inside the view", async () => {
    const long = "Network error during transcription: " + "x".repeat(400);
    await recordAndStop({
      transcribe_audio: () => {
        throw long;
      },
    });
    await until(() => status().textContent?.startsWith("Error: ") === true, "the error");
    expect(status().textContent).toBe("Error: " + long);
    expect(status().getAttribute("role")).toBe("alert");
    expect(status().className).toContain("[overflow-wrap:anywhere]");
    expect(status().parentElement!.classList).toContain("min-w-0");
    expect(contrastOf(status())).toBeGreaterThanOrEqual(4.5);
    expect(heading()).toBe("Ready to Record");
  });

  it("leaves no status reset behind when the view goes before it is due", async () => {
    // Every timer of 1 s or more that the view sets must have run or been
    // cleared once the view is gone: a later one would update an unmounted view.
    const due = new Set<unknown>();
    const realSet = globalThis.setTimeout;
    const realClear = globalThis.clearTimeout;
    vi.spyOn(globalThis, "setTimeout").mockImplementation(((work: () => void, ms?: number) => {
      const timer: unknown = realSet(() => {
        due.delete(timer);
        work();
      }, ms);
      if ((ms ?? 0) >= 1000) due.add(timer);
      return timer;
    }) as typeof setTimeout);
    vi.spyOn(globalThis, "clearTimeout").mockImplementation(((timer: Parameters<typeof clearTimeout>[0]) => {
      due.delete(timer);
      realClear(timer);
    }) as typeof clearTimeout);
    await recordAndStop({ transcribe_audio: () => "" });
    await until(() => status().textContent === "Done (No speech detected)", "the no-speech status");
    expect(due.size).toBeGreaterThan(0);
    view!.unmount();
    view = undefined;
    expect(due.size).toBe(0);
  });

  it("draws the status line and the silence note in readable colours", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    try {
      native.reset(
        commandTable({
          get_input_devices: () => [{ id: "mic", name: "mic" }],
          get_available_models: () => [],
          start_recording: () => null,
          "plugin:event|listen": () => null,
          "plugin:event|unlisten": () => null,
        }),
      );
      view = await render(createElement(RecorderView, recorderProps()));
      await click(byText(view.container, "button", "Start Recording"));
      await act(async () => {
        vi.advanceTimersByTime(12_000);
      });
      await settle();
      expect(contrastOf(status())).toBeGreaterThanOrEqual(4.5);
      const note = byText(status(), "span", "Silence detected: ");
      expect(contrastOf(note)).toBeGreaterThanOrEqual(4.5);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the import while it works", () => {
  it("names the step in the heading and counts the chunks in the phase box", async () => {
    const second = held<string>();
    let calls = 0;
    native.reset(
      commandTable({
        "plugin:dialog|open": () => "/media/Long Meeting.m4a",
        get_audio_metadata: () => ({ duration: 5400, size: 60 * MiB, format: "m4a" }),
        chunk_audio: () => ["/tmp/c1.mp3", "/tmp/c2.mp3", "/tmp/c3.mp3"],
        remove_work_files: () => 3,
        transcribe_audio: () => (++calls === 2 ? second.answer() : `part ${calls}`),
        summarize_text: () => "the summary",
      }),
    );
    view = await render(createElement(ImportView, importProps()));
    const c = view.container;
    await click(byText(c, "button", "Browse Files"));
    await click(byText(c, "button", "Transcribe & Summarize"));
    const box = () => c.querySelector<HTMLElement>('[data-testid="import-phase"]');
    await until(() => c.querySelector('[data-testid="import-chunk"]')?.textContent === "Chunk 2 of 3", "second chunk");
    expect(c.querySelector("[data-testid='import-heading']")?.textContent).toBe("Transcribing audio...");
    expect(box()?.getAttribute("role")).toBe("status");
    second.release("part 2");
    await until(() => box()?.textContent === "Complete!", "complete");
    expect(c.querySelector("[data-testid='import-heading']")?.textContent).toBe("Import Audio File");
  });
});
