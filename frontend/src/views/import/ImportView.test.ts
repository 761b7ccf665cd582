// @vitest-environment jsdom
// The import view against a fake native side: choosing files, a metadata
// failure, missing credentials, and an import that goes on after its view is
// gone.
import { createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { byText, click, enter, installFakeNative, render, settle, type Rendered } from "../../testing/dom";
import type { ImportViewProps } from "../../types";
import { CHANGE_FILE_NOTE, ImportView } from "./ImportView";
import { commandTable } from "../../testing/chain";
import { fakeJobs, importProps } from "../../testing/viewProps";

const native = installFakeNative();

const nativeWith = commandTable;

function props(overrides: Partial<ImportViewProps> = {}): ImportViewProps {
  return importProps({ prompts: [{ id: "1", name: "General", content: "GENERAL", keywords: ["meeting"] }], ...overrides });
}

let view: Rendered | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.useRealTimers();
});

const title = () => view!.container.querySelector('[data-testid="import-file-title"]')?.textContent ?? null;
const info = () => view!.container.querySelector('[data-testid="import-file-info"]')?.textContent ?? null;

describe("the import view", () => {
  it("keeps a file whose metadata cannot be read, without a duration line or notice", async () => {
    native.reset(
      nativeWith({
        "plugin:dialog|open": () => "/media/Board Review.m4a",
        get_audio_metadata: () => {
          throw "ffprobe failed";
        },
      }),
    );
    const p = props();
    view = await render(createElement(ImportView, p));
    await click(byText(view.container, "button", "Browse Files"));
    expect(title()).toBe("Board Review");
    expect(info()).toBeNull();
    expect(p.addToast).not.toHaveBeenCalled();
    await click(byText(view.container, "button", "Change file"));
    expect(title()).toBeNull();
  });

  it("shows duration, size and format of a loaded file", async () => {
    native.reset(
      nativeWith({
        "plugin:dialog|open": () => "C:\\media\\call.flac",
        get_audio_metadata: () => ({ duration: 125.9, size: 19_398_656, format: "flac" }),
      }),
    );
    const p = props();
    view = await render(createElement(ImportView, p));
    await click(byText(view.container, "button", "Browse Files"));
    expect(title()).toBe("call");
    expect(info()).toBe("2:05 • 18.5 MB • FLAC");
    expect(p.addToast).toHaveBeenCalledWith("File loaded successfully", "success", 2000);
  });

  it("names the entry after the Meeting Title as it stands at the start, and keeps a failure on show", async () => {
    let failUpload = true;
    native.reset(
      nativeWith({
        "plugin:dialog|open": () => "/media/board-call.mp3",
        get_audio_metadata: () => ({ duration: 1, size: 10, format: "mp3" }),
        transcribe_audio: () => {
          if (failUpload) throw "Transcription failed: no such path (HTTP 404)";
          return "weekly meeting";
        },
        summarize_text: () => "the summary",
        "plugin:log|log": () => null,
      }),
    );
    const { startJob, jobs } = fakeJobs();
    const p = props({ startJob });
    view = await render(createElement(ImportView, p));
    await click(byText(view.container, "button", "Browse Files"));
    const field = view.container.querySelector<HTMLInputElement>("#import-title")!;
    expect(field.value).toBe("board-call");
    const failure = () => view!.container.querySelector('[data-testid="import-failure"]')?.textContent ?? null;
    await click(byText(view.container, "button", "Transcribe & Summarize"));
    expect(failure()).toBe("Error: Transcription failed: no such path (HTTP 404)");
    expect(p.addToast).toHaveBeenCalledWith("Error: Transcription failed: no such path (HTTP 404)", "error");

    failUpload = false;
    await enter(field, "  Q3 Board Review ");
    await click(byText(view.container, "button", "Transcribe & Summarize"));
    expect(failure()).toBeNull();
    const last = jobs[jobs.length - 1];
    expect(last?.subject).toBe("Q3 Board Review");
    expect(last?.saveToHistory).toHaveBeenCalledWith("weekly meeting", "the summary");
  });

  it("asks for the credentials before processing", async () => {
    native.reset(
      nativeWith({
        "plugin:dialog|open": () => "/media/a.mp3",
        get_audio_metadata: () => ({ duration: 1, size: 10, format: "mp3" }),
      }),
    );
    const p = props({ productId: "" });
    view = await render(createElement(ImportView, p));
    await click(byText(view.container, "button", "Browse Files"));
    await click(byText(view.container, "button", "Transcribe & Summarize"));
    expect(p.addToast).toHaveBeenLastCalledWith("Please configure API key in Settings", "error");
    expect(native.callsOf("transcribe_audio")).toEqual([]);
  });

  it("finishes an import after its view is gone and then switches tabs", async () => {
    let answerSummary: (text: string) => void = () => {};
    native.reset(
      nativeWith({
        "plugin:dialog|open": () => "/media/a.mp3",
        get_audio_metadata: () => ({ duration: 1, size: 10, format: "mp3" }),
        transcribe_audio: () => "weekly meeting",
        summarize_text: () => new Promise<string>((resolve) => (answerSummary = resolve)),
      }),
    );
    const { startJob, jobs } = fakeJobs();
    const p = props({ startJob });
    view = await render(createElement(ImportView, p));
    await click(byText(view.container, "button", "Browse Files"));
    await click(byText(view.container, "button", "Transcribe & Summarize"));
    expect(view.container.textContent).toContain("Generating summary...");
    expect(startJob).toHaveBeenCalledWith("import", "a");
    view.unmount();
    view = undefined;

    vi.useFakeTimers();
    answerSummary("the summary");
    await vi.advanceTimersByTimeAsync(0);
    const [job] = jobs;
    expect(job?.subject).toBe("a");
    expect(job?.setSummary).toHaveBeenCalledWith("the summary");
    expect(job?.saveToHistory).toHaveBeenCalledWith("weekly meeting", "the summary");
    expect(p.addToast).toHaveBeenCalledWith("Import complete!", "success", 3000);
    expect(job?.complete).not.toHaveBeenCalled();
    expect(job?.end).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(job?.complete).toHaveBeenCalledTimes(1);
    expect(job?.end).toHaveBeenCalledTimes(1);
  });

  it("is busy from the click: a double click imports once", async () => {
    let metadataCalls = 0;
    let answerMetadata: () => void = () => {};
    native.reset(
      nativeWith({
        "plugin:dialog|open": () => "/media/a.mp3",
        // The choosing answers at once; the import's own read waits for the test.
        get_audio_metadata: () =>
          ++metadataCalls === 1
            ? { duration: 1, size: 10, format: "mp3" }
            : new Promise((resolve) => (answerMetadata = () => resolve({ duration: 1, size: 10, format: "mp3" }))),
        transcribe_audio: () => "weekly meeting",
        summarize_text: () => "the summary",
      }),
    );
    const { startJob } = fakeJobs();
    const p = props({ startJob });
    view = await render(createElement(ImportView, p));
    await click(byText(view.container, "button", "Browse Files"));
    const start = byText(view.container, "button", "Transcribe & Summarize");
    await click(start);
    expect(start.hasAttribute("disabled")).toBe(true);
    expect(start.textContent).toBe("Processing...");
    // A second click, also one that comes before the view has drawn the busy state.
    start.removeAttribute("disabled");
    await click(start);
    answerMetadata();
    await settle();
    expect(startJob).toHaveBeenCalledTimes(1);
    expect(native.callsOf("transcribe_audio")).toHaveLength(1);
    expect(native.callsOf("summarize_text")).toHaveLength(1);
  });

  it("keeps the file while its import runs; Change file waits until it is done and then resets everything", async () => {
    let answerTranscript: (text: string) => void = () => {};
    native.reset(
      nativeWith({
        "plugin:dialog|open": () => "/media/a.mp3",
        get_audio_metadata: () => ({ duration: 1, size: 10, format: "mp3" }),
        transcribe_audio: () => new Promise<string>((resolve) => (answerTranscript = resolve)),
        summarize_text: () => "the summary",
      }),
    );
    const { startJob, jobs } = fakeJobs();
    const p = props({ startJob });
    view = await render(createElement(ImportView, p));
    await click(byText(view.container, "button", "Browse Files"));
    await click(byText(view.container, "button", "Transcribe & Summarize"));
    const phase = () => view!.container.querySelector('[data-testid="import-phase"]')?.textContent ?? null;
    expect(phase()).toBe("Transcribing audio...");

    const change = byText(view.container, "button", "Change file");
    expect(change.hasAttribute("disabled")).toBe(true);
    expect(view.container.textContent).toContain(CHANGE_FILE_NOTE);
    await click(change);
    expect(title()).toBe("a");

    answerTranscript("weekly meeting");
    await settle();
    expect(jobs[0]?.subject).toBe("a");
    expect(jobs[0]?.saveToHistory).toHaveBeenCalledWith("weekly meeting", "the summary");
    expect(title()).toBe("a");
    expect(phase()).toBe("Complete!");
    expect(view.container.textContent).not.toContain(CHANGE_FILE_NOTE);

    await click(byText(view.container, "button", "Change file"));
    expect(title()).toBeNull();
    expect(phase()).toBeNull();
    expect(byText(view.container, "button", "Browse Files").hasAttribute("disabled")).toBe(false);
  });
});
