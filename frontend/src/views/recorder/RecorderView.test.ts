// @vitest-environment jsdom
// The recorder view against a fake native side: what a start passes, the
// join's device and subject, and the silence monitor's stop on the view's
// own clock (the interval timer and the date are faked; answers are real
// promises).
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { byText, click, installFakeNative, render, settle, type CommandHandler, type Rendered } from "../../testing/dom";
import type { RecorderViewProps } from "../../types";
import { MEETING_AUDIO_WAIT_STATUS, RecorderView } from "./RecorderView";
import { commandTable } from "../../testing/chain";
import { fakeJobs, recorderProps } from "../../testing/viewProps";

const native = installFakeNative();

function nativeWith(devices: string[], overrides: Record<string, CommandHandler> = {}): CommandHandler {
  const table: Record<string, CommandHandler> = {
    get_input_devices: () => devices.map((name) => ({ id: name, name })),
    get_available_models: () => [],
    watch_input_devices: () => null,
    start_recording: () => null,
    stop_recording: () => "/tmp/recording_1.wav",
    "plugin:event|listen": () => null,
    "plugin:event|unlisten": () => null,
    ...overrides,
  };
  return commandTable(table);
}

function props(overrides: Partial<RecorderViewProps> = {}): RecorderViewProps {
  return recorderProps({ blockedApps: ["org.blocked.app"], ...overrides });
}

/** Moves the faked clock and interval timers on by `ms`, then lets answers arrive. */
async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
}

/** Hands an event to the page as the native side would. */
async function emitEvent(event: string, payload: unknown) {
  await act(async () => {
    window.__TAVIMOR_IPC__?.onMessage?.({ kind: "event", event, payload });
  });
  await settle();
}

let view: Rendered | undefined;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.useRealTimers();
});

const startButton = () => byText(view!.container, "button", "Start Recording");

describe("the recorder view", () => {
  it("starts on the preferred microphone with null folder and file name and the blocked apps", async () => {
    native.reset(nativeWith(["BlackHole 2ch", "Tavimor Audio", "test_mic"]));
    const p = props();
    view = await render(createElement(RecorderView, p));
    await click(startButton());
    expect(native.callsOf("start_recording")).toEqual([
      {
        deviceId: "test_mic",
        savePath: null,
        customFilename: null,
        waitForSpeech: false,
        mode: "voice",
        excludedApps: ["org.blocked.app"],
      },
    ]);
    expect(p.addToast).toHaveBeenCalledWith("Recording started", "success", 2000);
    expect(view.container.textContent).toContain("Listening...");
    // The BlackHole device is shown under the virtual mic's name.
    const options = [...view.container.querySelectorAll("#recorder-device option")].map((o) => o.textContent);
    expect(options).toEqual(["Tavimor Virtual Mic (BlackHole)", "Tavimor Audio", "test_mic"]);
  });

  it.each([
    { apiKey: "", productId: "p", label: "Configure API Key First", setup: true },
    { apiKey: "k", productId: "", label: "Configure Product ID First", setup: true },
    { apiKey: "k", productId: "p", label: "Start Recording", setup: false },
  ])("labels the start button $label; without credentials it opens Settings", async ({ apiKey, productId, label, setup }) => {
    native.reset(nativeWith(["test_mic"]));
    const onOpenSettings = vi.fn();
    view = await render(createElement(RecorderView, props({ apiKey, productId, onOpenSettings })));
    const button = byText(view.container, "button", label);
    expect(button.hasAttribute("disabled")).toBe(false);
    await click(button);
    expect(onOpenSettings.mock.calls).toEqual(setup ? [["general"]] : []);
    expect(native.callsOf("start_recording")).toHaveLength(setup ? 0 : 1);
  });

  it("gives the AI template a row of its own and its full name as tooltip; every drop-down shows a focus ring", async () => {
    native.reset(nativeWith(["test_mic"]));
    const name = "Meeting Protokoll (German) with a long name";
    view = await render(createElement(RecorderView, props({ prompts: [{ id: "1", name, content: "c" }] })));
    const prompt = view.container.querySelector<HTMLSelectElement>("#recorder-prompt")!;
    expect(prompt.title).toBe(name);
    expect(prompt.parentElement!.className).toContain("sm:col-span-2");
    for (const select of view.container.querySelectorAll("select")) expect(select.className).toContain("focus:outline-2");
  });

  it("takes one start for a double click: Start is disabled until start_recording answers", async () => {
    let answer: () => void = () => {};
    native.reset(nativeWith(["test_mic"], { start_recording: () => new Promise<null>((r) => (answer = () => r(null))) }));
    view = await render(createElement(RecorderView, props()));
    const start = startButton();
    await click(start);
    expect(start.hasAttribute("disabled")).toBe(true);
    expect(start.getAttribute("aria-busy")).toBe("true");
    await click(start);
    expect(native.callsOf("start_recording")).toHaveLength(1);
    await act(async () => answer());
    await settle();
    expect(view.container.textContent).toContain("Listening...");
    expect(native.callsOf("start_recording")).toHaveLength(1);
    // A refused start (the native side keeps an open recording) shows its error and offers Start again.
    const stop = view.container.querySelector<HTMLButtonElement>('[data-testid="recorder-stop"]')!;
    await click(stop);
    native.reset(nativeWith(["test_mic"], { start_recording: () => Promise.reject("A recording is already running") }));
    await click(startButton());
    expect(startButton().hasAttribute("disabled")).toBe(false);
    expect(view.container.querySelector('[data-testid="recorder-status"]')?.textContent).toBe(
      "Error: A recording is already running",
    );
  });

  it("keeps every control in its place across an auto-stop: a late click on Stop meets a disabled Stop", async () => {
    native.reset(nativeWith(["test_mic"]));
    view = await render(createElement(RecorderView, props()));
    const controls = () => [...view!.container.querySelectorAll("button, input[type=checkbox]")];
    const before = controls();
    await click(startButton());
    const recording = controls();
    expect(recording).toEqual(before);
    const stop = view.container.querySelector<HTMLButtonElement>('[data-testid="recorder-stop"]')!;
    expect(stop.disabled).toBe(false);
    await advance(27_000);
    expect(native.callsOf("stop_recording")).toHaveLength(1);
    expect(controls()).toEqual(before);
    expect(stop.disabled).toBe(true);
    // The click that was aimed at Stop changes nothing.
    await click(stop);
    const box = view.container.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(box.checked).toBe(false);
    expect(native.callsOf("start_recording")).toHaveLength(1);
  });

  it("stops a recording without speech at the first tick past 25 seconds and discards it", async () => {
    native.reset(nativeWith(["test_mic"]));
    const p = props();
    view = await render(createElement(RecorderView, p));
    await click(startButton());
    await advance(25_000);
    expect(native.callsOf("stop_recording")).toHaveLength(0);
    await advance(1000);
    expect(native.callsOf("stop_recording")).toHaveLength(1);
    expect(p.addToast).toHaveBeenCalledWith("Auto-stopped due to silence", "info");
    expect(p.addToast).toHaveBeenCalledWith("Recording discarded (No speech/audio detected)", "info");
    expect(native.calls.map((c) => c.cmd)).not.toContain("convert_to_mp3");
    await advance(60_000);
    expect(native.callsOf("stop_recording")).toHaveLength(1);
  });

  it("counts from the last speech report", async () => {
    native.reset(nativeWith(["test_mic"]));
    view = await render(createElement(RecorderView, props()));
    await click(startButton());
    await advance(20_000);
    await emitEvent("vad-event", { is_speech: false, probability: 0.2 });
    await emitEvent("vad-event", { is_speech: true, probability: 0.97 });
    await advance(20_000);
    expect(view.container.textContent).toContain("Silence detected: 20s");
    expect(native.callsOf("stop_recording")).toHaveLength(0);
    await advance(6000);
    expect(native.callsOf("stop_recording")).toHaveLength(1);
    // The chain goes on after its short waits; it ends here, at the first
    // command this table does not answer, and not inside a later test.
    await vi.waitFor(() => expect(native.callsOf("convert_to_mp3")).toHaveLength(1), { timeout: 30_000 });
    await settle();
  });

  it("does not stop while hidden, and stops at the first tick after it is shown again", async () => {
    native.reset(nativeWith(["test_mic"]));
    const p = props({ isVisible: false });
    view = await render(createElement(RecorderView, p));
    await click(startButton());
    await advance(120_000);
    expect(native.callsOf("stop_recording")).toHaveLength(0);
    await view.rerender(createElement(RecorderView, { ...p, isVisible: true }));
    await advance(1000);
    expect(native.callsOf("stop_recording")).toHaveLength(1);
  });

  it("after a mode switch without a device choice starts with an empty device in that mode", async () => {
    native.reset(nativeWith(["test_mic", "Tavimor Audio"]));
    view = await render(createElement(RecorderView, props()));
    expect(view.container.querySelector<HTMLSelectElement>("#recorder-device")?.value).toBe("test_mic");
    await click(byText(view.container, "button", "Meeting"));
    await click(startButton());
    expect(native.callsOf("start_recording")[0]).toMatchObject({ deviceId: "", mode: "meeting" });
  });

  it.each([
    { granted: true, toast: ["System Audio: AVAILABLE (the PulseAudio sound server answers)", "success"] },
    {
      granted: false,
      toast: [
        "System Audio: NOT AVAILABLE. The PulseAudio sound server cannot be reached or has no output device; check that PulseAudio or PipeWire (pipewire-pulse) is running.",
        "error",
        5000,
      ],
    },
  ])("offers the system-audio check in meeting mode only (available: $granted)", async ({ granted, toast }) => {
    native.reset(nativeWith(["test_mic"], { check_screen_recording_permission: () => granted }));
    const p = props();
    view = await render(createElement(RecorderView, p));
    expect(view.container.textContent).not.toContain("Check System Audio");
    await click(byText(view.container, "button", "Meeting"));
    await click(byText(view.container, "button", "Check System Audio"));
    expect(p.addToast).toHaveBeenCalledWith(...toast);
  });

  it("starts a joined meeting on Tavimor Audio in meeting mode under the meeting's subject", async () => {
    native.reset(nativeWith(["Mic", "BlackHole 2ch", "Tavimor Audio"]));
    const p = props({ join: { id: 7, subject: "Weekly / Sync" } });
    view = await render(createElement(RecorderView, p));
    expect(native.callsOf("start_recording")).toEqual([
      {
        deviceId: "Tavimor Audio",
        savePath: null,
        customFilename: "Weekly / Sync",
        waitForSpeech: false,
        mode: "meeting",
        excludedApps: ["org.blocked.app"],
      },
    ]);
    expect(p.onJoinTaken).toHaveBeenCalledTimes(1);
    expect(p.onJoinTaken).toHaveBeenCalledWith(7);
    expect(p.onRecordingChange).toHaveBeenLastCalledWith(true, false);
  });

  it("takes a join whose start fails once; a later start by hand has no subject", async () => {
    native.reset(
      nativeWith(["Mic"], {
        start_recording: () => {
          throw "No input device found";
        },
      }),
    );
    const p = props({ join: { id: 1, subject: "Standup" } });
    view = await render(createElement(RecorderView, p));
    expect(native.callsOf("start_recording")[0]).toMatchObject({ deviceId: "Mic", mode: "meeting" });
    expect(p.addToast).toHaveBeenCalledWith("Error starting recording: No input device found", "error");
    expect(view.container.textContent).toContain("Error: No input device found");
    expect(p.onJoinTaken).toHaveBeenCalledTimes(1);
    await view.rerender(createElement(RecorderView, { ...p, join: null }));
    await click(startButton());
    expect(native.callsOf("start_recording")[1]).toMatchObject({ customFilename: null });
  });

  it("runs a joined recording's chain as a job under the meeting's subject, ended once", async () => {
    native.reset(nativeWith(["Tavimor Audio"]));
    const { startJob, jobs } = fakeJobs();
    const p = props({ join: { id: 1, subject: "Standup" }, startJob });
    view = await render(createElement(RecorderView, p));
    await view.rerender(createElement(RecorderView, { ...p, join: null }));
    await click(byText(view.container, "button", "Stop"));
    expect(native.callsOf("stop_recording")).toHaveLength(1);
    expect(startJob.mock.calls).toEqual([["recording", "Standup"]]);
    expect(jobs[0]?.end).toHaveBeenCalledTimes(1);
    expect(p.onRecordingChange).toHaveBeenLastCalledWith(false, false);
  });

  it("in waiting mode offers Cancel, and the trigger turns it into a recording", async () => {
    native.reset(nativeWith(["test_mic"]));
    const p = props();
    view = await render(createElement(RecorderView, p));
    await click(view.container.querySelector('input[type="checkbox"]')!);
    await click(byText(view.container, "button", "Standby (Auto-Start)"));
    expect(native.callsOf("start_recording")[0]).toMatchObject({ waitForSpeech: true });
    expect(view.container.textContent).toContain("Waiting for Audio...");
    expect(byText(view.container, "button", "Cancel")).toBeTruthy();
    // No silence stop while waiting.
    await advance(60_000);
    expect(native.callsOf("stop_recording")).toHaveLength(0);
    await emitEvent("auto-recording-triggered", null);
    expect(p.addToast).toHaveBeenCalledWith("Audio detected! Recording started.", "success", 4000);
    expect(view.container.textContent).toContain("Recording (Auto-Started)...");
    expect(byText(view.container, "button", "Stop")).toBeTruthy();
  });
});

// With every timer faked: runs the due timers and microtasks, so answers and redraws get through.
async function run(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
async function press(label: string) {
  const target = byText(view!.container, "button", label);
  await act(async () => {
    target.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
  await run();
}

describe("the auto-start loop", () => {
  // Every timer is faked from the moment the view is set up; answers and
  // redraws are let through by running the due timers and microtasks.

  let latestProps: RecorderViewProps | undefined;
  async function standingBy(handler: CommandHandler) {
    native.reset(handler);
    latestProps = props();
    view = await render(createElement(RecorderView, latestProps));
    await click(view.container.querySelector('input[type="checkbox"]')!);
    vi.useRealTimers();
    vi.useFakeTimers();
    await press("Standby (Auto-Start)");
    expect(native.callsOf("start_recording")).toHaveLength(1);
  }

  it("ends the loop on Cancel until the user starts again; a stopped recording re-arms it", async () => {
    await standingBy(nativeWith(["test_mic"]));
    await press("Cancel");
    expect(native.callsOf("stop_recording")).toHaveLength(1);
    await run(10_000);
    expect(native.callsOf("start_recording")).toHaveLength(1);
    expect(view!.container.textContent).toContain("Ready to Record");
    // The user's next start stands by again, and the loop is back.
    await press("Standby (Auto-Start)");
    expect(native.callsOf("start_recording")).toHaveLength(2);
    await act(async () => {
      window.__TAVIMOR_IPC__?.onMessage?.({ kind: "event", event: "auto-recording-triggered", payload: null });
    });
    await run();
    await press("Stop");
    await run(5000);
    expect(native.callsOf("start_recording")).toHaveLength(3);
    expect(native.callsOf("start_recording")[2]).toMatchObject({ waitForSpeech: true, customFilename: null });
  });

  it("does not start over a recording opened by hand while the chain ran", async () => {
    let finishStop: (path: string) => void = () => {};
    await standingBy(
      nativeWith(["test_mic"], { stop_recording: () => new Promise<string>((resolve) => (finishStop = resolve)) }),
    );
    await press("Cancel");
    // The chain waits for the stop; the view offers the start meanwhile.
    await press("Standby (Auto-Start)");
    expect(native.callsOf("start_recording")).toHaveLength(2);
    finishStop("/tmp/recording_1.wav");
    await run(5000);
    expect(native.callsOf("start_recording")).toHaveLength(2);
  });

  it("runs the whole chain after speech, and the restarted standby keeps its status", async () => {
    await standingBy(
      nativeWith(["test_mic"], {
        convert_to_mp3: () => "/tmp/recording_1.mp3",
        get_audio_metadata: () => ({ duration: 12, size: 4096, format: "mp3" }),
        transcribe_audio: () => "[00:00] Hello team",
        summarize_text: () => "summary",
      }),
    );
    const p = latestProps!;
    await act(async () => {
      window.__TAVIMOR_IPC__?.onMessage?.({ kind: "event", event: "auto-recording-triggered", payload: null });
    });
    await run();
    await press("Stop");
    await run(1000);
    const deviceList = ["get_input_devices", "watch_input_devices"];
    expect(native.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:") && !deviceList.includes(c))).toEqual([
      "get_available_models",
      "start_recording",
      "stop_recording",
      "convert_to_mp3",
      "get_audio_metadata",
      "transcribe_audio",
      "summarize_text",
    ]);
    const job = vi.mocked(p.startJob).mock.results[0]?.value;
    expect(vi.mocked(p.startJob).mock.calls[0]).toEqual(["recording", ""]);
    expect(job.saveToHistory).toHaveBeenCalledWith("[00:00] Hello team", "summary");
    expect(job.complete).toHaveBeenCalledTimes(1);
    // The loop's new standby 1000 ms after the chain ...
    await run(1000);
    expect(native.callsOf("start_recording")).toHaveLength(2);
    const status = () => view!.container.querySelector('[data-testid="recorder-status"]')?.textContent;
    expect(status()).toBe("Waiting for audio...");
    // ... is not overwritten by the finished chain's return to "Ready to record".
    await run(5000);
    expect(status()).toBe("Waiting for audio...");
  });
});


describe("a recording started while an earlier one's chain runs", () => {
  const speak = () =>
    act(async () => {
      window.__TAVIMOR_IPC__?.onMessage?.({ kind: "event", event: "vad-event", payload: { is_speech: true, probability: 1 } });
    });
  const status = () => view!.container.querySelector('[data-testid="recorder-status"]')?.textContent;
  async function rerender(next: RecorderViewProps) {
    await act(async () => view!.root.render(createElement(RecorderView, next)));
    await run();
  }

  // The first recording's transcription waits for the test; the second has no speech.
  let finishFirst: (outcome: { text?: string; error?: string }) => void = () => {};
  async function firstChainWaiting(p: RecorderViewProps) {
    let stops = 0;
    native.reset(
      nativeWith(["Tavimor Audio"], {
        stop_recording: () => `/tmp/rec_${++stops}.wav`,
        convert_to_mp3: () => "/tmp/rec_1.mp3",
        get_audio_metadata: () => ({ duration: 12, size: 4096, format: "mp3" }),
        transcribe_audio: () =>
          new Promise<string>((resolve, reject) => {
            finishFirst = ({ text, error }) => (error ? reject(error) : resolve(text ?? ""));
          }),
        summarize_text: () => "summary",
      }),
    );
    view = await render(createElement(RecorderView, p));
    await settle(); // the join's start, when there is one, has answered
    vi.useRealTimers();
    vi.useFakeTimers();
    await run();
    if (!p.join) await press("Start Recording");
    await speak();
    await press("Stop");
    await run(1000); // the chain's two short waits
    expect(native.callsOf("transcribe_audio")).toHaveLength(1);
  }

  it("can be stopped, and the earlier chain's failure leaves its status alone", async () => {
    const p = props();
    await firstChainWaiting(p);
    await press("Start Recording");
    expect(status()).toBe("Recording...");

    finishFirst({ error: "Upload failed: 500" });
    await run();
    expect(p.addToast).toHaveBeenCalledWith("Error processing: Upload failed: 500", "error");
    expect(status()).toBe("Recording...");

    await press("Stop");
    expect(native.callsOf("stop_recording")).toHaveLength(2);
    expect(p.addToast).toHaveBeenCalledWith("Recording discarded (No speech/audio detected)", "info");
    expect(status()).toBe("Ready to record");
  });

  it("keeps its own subject when a meeting is joined before it has ended", async () => {
    const { startJob, jobs } = fakeJobs();
    const p = props({ join: { id: 1, subject: "Old meeting" }, startJob });
    await firstChainWaiting(p);
    expect(native.callsOf("start_recording")[0]).toMatchObject({ customFilename: "Old meeting" });

    // The join of another meeting starts the next recording meanwhile.
    await rerender({ ...p, join: null });
    await rerender({ ...p, join: { id: 2, subject: "New meeting" } });
    expect(native.callsOf("start_recording")[1]).toMatchObject({ customFilename: "New meeting" });

    finishFirst({ text: "[00:00] old words" });
    await run();
    expect(startJob.mock.calls[0]).toEqual(["recording", "Old meeting"]);
    expect(jobs[0]?.saveToHistory).toHaveBeenCalledWith("[00:00] old words", "summary");
    // The old chain leaves the new meeting's status alone.
    expect(status()).toBe(MEETING_AUDIO_WAIT_STATUS);
  });
});

describe("a join while a recording is open", () => {
  it("records once that recording has ended, once only; a later device change starts nothing, a later join records", async () => {
    native.reset(nativeWith(["Mic", "Tavimor Audio"]));
    const p = props();
    view = await render(createElement(RecorderView, p));
    await click(startButton());
    await view.rerender(createElement(RecorderView, { ...p, join: { id: 1, subject: "Weekly" } }));
    expect(native.callsOf("start_recording")).toHaveLength(1);
    expect(p.onJoinTaken).not.toHaveBeenCalled();

    await click(byText(view.container, "button", "Stop"));
    expect(native.callsOf("start_recording")).toHaveLength(2);
    expect(native.callsOf("start_recording")[1]).toMatchObject({ customFilename: "Weekly", mode: "meeting", deviceId: "Tavimor Audio" });
    expect(p.onJoinTaken).toHaveBeenCalledWith(1);

    // New credentials reload the device list: nothing starts by itself.
    await click(byText(view.container, "button", "Stop"));
    await view.rerender(createElement(RecorderView, { ...p, join: null, apiKey: "other-key" }));
    await settle();
    expect(native.callsOf("start_recording")).toHaveLength(2);

    await view.rerender(createElement(RecorderView, { ...p, join: { id: 2, subject: "Next" }, apiKey: "other-key" }));
    expect(native.callsOf("start_recording")).toHaveLength(3);
    expect(native.callsOf("start_recording")[2]).toMatchObject({ customFilename: "Next" });
  });
});

describe("a joined meeting's recording", () => {
  const status = () => view!.container.querySelector('[data-testid="recorder-status"]')?.textContent;

  it("stays open through silence until the meeting's scheduled end, waiting for its audio until the first speech", async () => {
    native.reset(nativeWith(["Tavimor Audio"]));
    const endsAt = Date.now() + 200_000;
    const p = props({ join: { id: 1, subject: "Board meeting", endsAt } });
    view = await render(createElement(RecorderView, p));
    expect(native.callsOf("start_recording")[0]).toMatchObject({ customFilename: "Board meeting", waitForSpeech: false });
    expect(status()).toBe(MEETING_AUDIO_WAIT_STATUS);
    // A waiting room of 40 s: no stop, and no silence count.
    await advance(40_000);
    expect(native.callsOf("stop_recording")).toHaveLength(0);
    expect(status()).toBe(MEETING_AUDIO_WAIT_STATUS);
    await emitEvent("vad-event", { is_speech: true, probability: 1 });
    expect(status()).toBe("Recording...");
    // A break of a minute in the meeting.
    await advance(60_000);
    expect(native.callsOf("stop_recording")).toHaveLength(0);
    expect(status()).toBe("Recording...");
    // At the scheduled end it still records; past it the silence stop applies as to any recording.
    await advance(100_000);
    expect(native.callsOf("stop_recording")).toHaveLength(0);
    await advance(1000);
    expect(native.callsOf("stop_recording")).toHaveLength(1);
    expect(p.addToast).toHaveBeenCalledWith("Auto-stopped due to silence", "info");
    expect(p.addToast).not.toHaveBeenCalledWith("Recording discarded (No speech/audio detected)", "info");
    await vi.waitFor(() => expect(native.callsOf("convert_to_mp3")).toHaveLength(1), { timeout: 30_000 });
    await settle();
  });

  it("ends a stand-by that has recorded nothing and records the meeting at once under its subject, in meeting mode", async () => {
    native.reset(nativeWith(["Mic", "Tavimor Audio"]));
    const { startJob } = fakeJobs();
    const p = props({ startJob });
    view = await render(createElement(RecorderView, p));
    await click(view.container.querySelector('input[type="checkbox"]')!);
    await click(byText(view.container, "button", "Standby (Auto-Start)"));
    expect(native.callsOf("start_recording")[0]).toMatchObject({ waitForSpeech: true, mode: "voice", customFilename: null });
    expect(p.onRecordingChange).toHaveBeenLastCalledWith(true, true);

    await view.rerender(createElement(RecorderView, { ...p, join: { id: 3, subject: "Board meeting", endsAt: null } }));
    await settle();
    expect(p.onJoinTaken).toHaveBeenCalledWith(3);
    expect(native.calls.map((c) => c.cmd).filter((c) => c.endsWith("_recording"))).toEqual([
      "start_recording",
      "stop_recording",
      "start_recording",
    ]);
    expect(native.callsOf("start_recording")[1]).toEqual({
      deviceId: "Tavimor Audio",
      savePath: null,
      customFilename: "Board meeting",
      waitForSpeech: false,
      mode: "meeting",
      excludedApps: ["org.blocked.app"],
    });
    // The stand-by ran no chain and left no "discarded" note; the root never heard of a closed recording.
    expect(startJob).not.toHaveBeenCalled();
    expect(p.addToast).not.toHaveBeenCalledWith("Recording discarded (No speech/audio detected)", "info");
    const reports = vi.mocked(p.onRecordingChange).mock.calls.map(([open]) => open);
    expect(reports.slice(reports.indexOf(true))).not.toContain(false);
    expect(p.onRecordingChange).toHaveBeenLastCalledWith(true, false);
    expect(status()).toBe(MEETING_AUDIO_WAIT_STATUS);
    expect(byText(view.container, "button", "Stop")).toBeTruthy();
  });

  it("waits behind a stand-by that has begun to record", async () => {
    native.reset(nativeWith(["Mic", "Tavimor Audio"]));
    const p = props();
    view = await render(createElement(RecorderView, p));
    await click(view.container.querySelector('input[type="checkbox"]')!);
    await click(byText(view.container, "button", "Standby (Auto-Start)"));
    await emitEvent("auto-recording-triggered", null);
    expect(p.onRecordingChange).toHaveBeenLastCalledWith(true, false);
    await view.rerender(createElement(RecorderView, { ...p, join: { id: 4, subject: "Board meeting" } }));
    await settle();
    expect(p.onJoinTaken).not.toHaveBeenCalled();
    expect(native.callsOf("stop_recording")).toHaveLength(0);
    expect(native.callsOf("start_recording")).toHaveLength(1);
  });
});

describe("a resume", () => {
  it("starts the silence count afresh: a pause longer than 25 s does not stop the recording", async () => {
    native.reset(nativeWith(["test_mic"], { pause_recording: () => null, resume_recording: () => null }));
    view = await render(createElement(RecorderView, props()));
    await click(startButton());
    await emitEvent("vad-event", { is_speech: true, probability: 1 });
    await advance(5000);
    await click(byText(view.container, "button", "Pause"));
    await advance(60_000);
    await click(byText(view.container, "button", "Resume"));
    await advance(3000);
    expect(native.callsOf("stop_recording")).toHaveLength(0);
    expect(view.container.textContent).not.toContain("Silence detected");
    await advance(22_000);
    expect(native.callsOf("stop_recording")).toHaveLength(0);
    await advance(1000);
    expect(native.callsOf("stop_recording")).toHaveLength(1);
    await vi.waitFor(() => expect(native.callsOf("convert_to_mp3")).toHaveLength(1), { timeout: 30_000 });
    await settle();
  });
});

describe("a recording the native side ends on an error", () => {
  it("says why, leaves the recording state and runs the chain on what was recorded", async () => {
    native.reset(
      nativeWith(["test_mic"], {
        convert_to_mp3: () => "/tmp/recording_1.mp3",
        get_audio_metadata: () => ({ duration: 12, size: 4096, format: "mp3" }),
        transcribe_audio: () => "[00:00] words before the device went",
        summarize_text: () => "summary",
      }),
    );
    const { startJob, jobs } = fakeJobs();
    const p = props({ startJob });
    view = await render(createElement(RecorderView, p));
    await click(startButton());
    await emitEvent("vad-event", { is_speech: true, probability: 1 });
    vi.useRealTimers();
    await emitEvent("recording-error", "Microphone stream failed: device disconnected");
    expect(p.addToast).toHaveBeenCalledWith("Recording stopped: Microphone stream failed: device disconnected", "error", 10000);
    expect(view.container.querySelector<HTMLButtonElement>('[data-testid="recorder-stop"]')?.disabled).toBe(true);
    expect(native.callsOf("stop_recording")).toHaveLength(1);
    await vi.waitFor(() => expect(jobs[0]?.saveToHistory).toHaveBeenCalledWith("[00:00] words before the device went", "summary"), {
      timeout: 30_000,
    });
    expect(jobs[0]?.end).toHaveBeenCalledTimes(1);
    // Only the one stop: a second error report for the same recording does nothing.
    await emitEvent("recording-error", "again");
    expect(native.callsOf("stop_recording")).toHaveLength(1);
  });
});
