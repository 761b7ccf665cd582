// @vitest-environment jsdom
// The views as a Linux user meets them: wording that names what this system
// has, no emoji that a machine without an emoji font draws as empty boxes,
// and the controls a keyboard user needs (history titles, the prompts'
// Remove link, the settings' status line).
import { createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { commandTable } from "../testing/chain";
import { contrastOf } from "../testing/contrast";
import { allByText, byText, click, installFakeNative, render, type Rendered } from "../testing/dom";
import type { CalendarEvent, HistoryEntry } from "../types";
import { HistoryView } from "./history/HistoryView";
import { MeetingsView } from "./meetings/MeetingsView";
import { recorderProps, settingsProps } from "../testing/viewProps";
import { RecorderView } from "./recorder/RecorderView";
import { SettingsView } from "./settings/SettingsView";

const native = installFakeNative();
const EMOJI = /\p{Extended_Pictographic}/gu;
const MACOS_WORDS = /macOS|Audio MIDI|System Settings|Screen Recording|\/Users\//;

let view: Rendered | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.restoreAllMocks();
});

/** The text a user sees: element text plus placeholders and tooltips. */
function visibleText(root: HTMLElement): string {
  const extras = [...root.querySelectorAll<HTMLElement>("[placeholder],[title]")].map(
    (el) => `${el.getAttribute("placeholder") ?? ""} ${el.getAttribute("title") ?? ""}`,
  );
  return [root.textContent ?? "", ...extras].join(" ");
}

const event: CalendarEvent = {
  id: "e1",
  subject: "Weekly Sync",
  start: { dateTime: new Date(Date.now() + 3600_000).toISOString().replace("Z", ""), timeZone: "UTC" },
  end: { dateTime: new Date(Date.now() + 7200_000).toISOString().replace("Z", ""), timeZone: "UTC" },
  location: { displayName: "Room 4" },
  onlineMeeting: { joinUrl: "https://teams.example/join/e1" },
  bodyPreview: "Agenda",
  attendees: [{ status: { response: "accepted" }, emailAddress: { name: "Ana", address: "ana@x.org" } }],
};

describe("the recorder on Linux", () => {
  it("names the volume control and the sound server, and draws no emoji", async () => {
    const addToast = vi.fn();
    native.reset(
      commandTable({
        get_input_devices: () => [],
        get_available_models: () => [],
        check_screen_recording_permission: () => false,
        open_audio_midi_setup: () => {
          throw "pavucontrol: not found";
        },
      }),
    );
    vi.spyOn(console, "error").mockImplementation(() => {});
    view = await render(createElement(RecorderView, recorderProps({ addToast })));
    await click(byText(view.container, "button", "Meeting"));
    const text = visibleText(view.container);
    expect(text.match(EMOJI)).toBeNull();
    expect(text).not.toMatch(MACOS_WORDS);
    expect(text).toContain("Open Volume Control (PulseAudio)");

    await click(byText(view.container, "button", "Check System Audio"));
    await click(byText(view.container, "button", "Open Volume Control"));
    const messages = addToast.mock.calls.map((call) => String(call[0]));
    expect(messages).toEqual([
      expect.stringContaining("PulseAudio sound server cannot be reached"),
      "Failed to open PulseAudio Volume Control (pavucontrol): pavucontrol: not found",
    ]);
    for (const message of messages) {
      expect(message).not.toMatch(MACOS_WORDS);
      expect(message.match(EMOJI)).toBeNull();
    }
  });
});

describe("the settings screen on Linux and by keyboard", () => {
  async function open() {
    native.reset(
      commandTable({
        get_running_apps: () => [],
        create_tavimor_audio_device: () => {
          throw "pactl failed";
        },
      }),
    );
    view = await render(createElement(SettingsView, settingsProps({ prompts: [{ id: "1", name: "General", content: "c" }] })));
    return view.container;
  }

  it("shows a Linux folder example and draws its section icons without emoji", async () => {
    const c = await open();
    expect(c.querySelector<HTMLInputElement>("#settings-save-path")?.placeholder).toMatch(/^\/home\//);
    const text = visibleText(c);
    expect(text.match(EMOJI)).toBeNull();
    expect(text).not.toMatch(MACOS_WORDS);
    expect(byText(c, "h3", "Branding").querySelector("svg.lucide-camera")).not.toBeNull();
    expect(byText(c, "button", "Create / Repair").querySelector("svg")).not.toBeNull();
  });

  it("announces a failure in its status line as an alert in readable colours", async () => {
    const c = await open();
    await click(byText(c, "button", "Create / Repair"));
    const line = c.querySelector<HTMLElement>('[data-testid="settings-status"]')!;
    expect(line.textContent).toBe("Error: pactl failed");
    expect(line.getAttribute("role")).toBe("alert");
    expect(contrastOf(line)).toBeGreaterThanOrEqual(4.5);
  });

  it("shows a prompt's Remove link when it has the keyboard focus", async () => {
    const c = await open();
    await click(c.querySelector('[role="tab"][data-tab="prompts"]')!);
    const remove = byText(c, "button", "Remove");
    // Hidden until hover, so focus must show it as well.
    expect(remove.classList).toContain("opacity-0");
    expect(remove.classList).toContain("focus-visible:opacity-100");
    expect(remove.classList).toContain("focus-visible:ring-2");
    expect(contrastOf(remove)).toBeGreaterThanOrEqual(4.5);
  });
});

describe("the meetings view", () => {
  it("draws the place and the attendees with icons, not emoji", async () => {
    native.reset(
      commandTable({
        read_secret: () => "token",
        get_calendar_events: () => [event],
        get_available_models: () => [],
      }),
    );
    view = await render(
      createElement(MeetingsView, {
        azureClientId: "client",
        onStartRecording: vi.fn(),
        apiKey: "key",
        productId: "42",
        selectedModel: "mixtral",
        onModelChange: vi.fn(),
        addToast: vi.fn(),
      }),
    );
    for (const toggle of allByText(view.container, "button", "Show Details")) await click(toggle);
    const card = view.container.querySelector<HTMLElement>('[data-testid="meeting-event"]')!;
    expect(card.textContent).toContain("Room 4");
    expect(card.textContent).toContain("Attendees (1)");
    expect(visibleText(card).match(EMOJI)).toBeNull();
    expect(card.querySelector("svg.lucide-map-pin")).not.toBeNull();
    expect(card.querySelector("svg.lucide-users")).not.toBeNull();
  });
});

describe("the history by keyboard", () => {
  it("reaches each title with Tab and opens the entry from it", async () => {
    const entry: HistoryEntry = {
      id: "1",
      date: "1/2/2026, 10:00:00",
      transcription: "t",
      summary: "s",
      subject: "Weekly Sync",
      filename: "Weekly_Sync.md",
    };
    const onLoad = vi.fn();
    view = await render(
      createElement(HistoryView, {
        history: [entry],
        onLoad,
        onDelete: vi.fn(),
        onRename: vi.fn(),
        smtpConfig: settingsProps().smtpConfig,
        emailTemplates: [],
        addToast: vi.fn(),
      }),
    );
    const title = view.container.querySelector('[data-testid="history-title"]')!;
    const control = title.querySelector<HTMLButtonElement>("button");
    expect(control?.textContent).toBe("Weekly Sync");
    expect(control?.tabIndex).toBe(0);
    expect(control?.classList).toContain("focus-visible:ring-2");
    // Enter and Space on a button are its click.
    await click(control!);
    expect(onLoad).toHaveBeenCalledWith(entry);
  });
});
