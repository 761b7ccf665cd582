// @vitest-environment jsdom
import { act, createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { allByText, byText, click, enter, installFakeNative, render, settle, type CommandHandler, type Rendered } from "../../testing/dom";
import { CommandError } from "../../lib/bridge";
import { filledSettings } from "../../testing/settings";
import type { AppSettings, HistoryEntry, SettingsViewProps } from "../../types";
import { SettingsView } from "./SettingsView";
import { LOGO_TOO_LARGE } from "./GeneralTab";

const native = installFakeNative();

const baseProps = (): SettingsViewProps => ({
  ...filledSettings(),
  onSave: vi.fn(() => true),
  onClose: vi.fn(),
  lastBackupDate: "",
  history: [],
  onHistoryImport: vi.fn(() => 0),
  addToast: vi.fn(),
});

/** The settings handed to the first `onSave`. */
const saved = (props: SettingsViewProps) => vi.mocked(props.onSave).mock.calls[0]![0];

/** The native side: `overrides` replace single commands. */
function nativeWith(overrides: Record<string, CommandHandler> = {}) {
  const base: Record<string, CommandHandler> = {
    get_running_apps: () => [
      { name: "spotify", bundle_id: "spotify" },
      { name: "text edit", bundle_id: "org.example.textedit" },
    ],
    read_log_file: () => "line one\nline two",
    save_text_file: () => null,
    create_tavimor_audio_device: () => "Tavimor Audio",
    read_image_as_base64: () => "data:image/png;base64,AAAA",
    "plugin:dialog|open": () => null,
    "plugin:dialog|save": () => null,
  };
  native.reset((cmd, args) => {
    const handler = overrides[cmd] ?? base[cmd];
    if (!handler) throw `unexpected command ${cmd}`;
    return handler(cmd, args);
  });
}

let shown: Rendered | undefined;
afterEach(() => {
  shown?.unmount();
  shown = undefined;
  localStorage.clear();
  vi.restoreAllMocks();
});

async function open(props: SettingsViewProps = baseProps()) {
  shown = await render(createElement(SettingsView, props));
  return shown.container;
}

const showTab = (c: HTMLElement, id: string) => click(c.querySelector(`[role="tab"][data-tab="${id}"]`) as Element);
const statusLine = (c: HTMLElement) => c.querySelector('[data-testid="settings-status"]');
const input = (c: HTMLElement, id: string) => c.querySelector(`#${id}`) as HTMLInputElement;

describe("saving", () => {
  it("hands the edited form back as one object, says so and closes", async () => {
    nativeWith();
    const props = baseProps();
    const c = await open(props);
    await enter(input(c, "settings-api-key"), "key-2");
    await showTab(c, "prompts");
    await click(allByText(c, "button", "Remove")[0]);
    await click(byText(c, "button", "+ Add Prompt"));
    await enter(c.querySelectorAll<HTMLTextAreaElement>("textarea")[1], "new content");
    await showTab(c, "email");
    await enter(input(c, "settings-smtp-pass"), "typed-pass");
    await showTab(c, "apps");
    await click(c.querySelector('[data-bundle-id="spotify"]') as Element);
    await click(byText(c, "button", "Save Changes"));

    expect(props.onSave).toHaveBeenCalledTimes(1);
    const { prompts, smtpConfig, ...rest } = saved(props);
    expect(rest).toEqual({
      apiKey: "key-2",
      productId: "prod-1",
      savePath: "/rec",
      azureConfig: { clientId: "client", tenantId: "tenant" },
      emailTemplates: [{ id: "1", name: "Standard", subject: "S", body: "B" }],
      dailyBackupEnabled: true,
      dailyBackupPath: "/bk",
      blockedApps: ["org.videolan.vlc", "spotify"],
    });
    expect(prompts).toEqual([
      { id: "2", name: "Second", content: "c2" },
      { id: expect.stringMatching(/^\d+$/), name: "New Prompt", content: "new content" },
    ]);
    expect(smtpConfig.pass).toBe("typed-pass");
    expect(props.addToast).toHaveBeenCalledWith("Settings saved", "success", 2000);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("stays open with the edits and says no success when storage refuses the save", async () => {
    nativeWith();
    const onSave = vi.fn((_: AppSettings) => false);
    const props = { ...baseProps(), onSave };
    const c = await open(props);
    await enter(input(c, "settings-product-id"), "typed-prod");
    await click(byText(c, "button", "Save Changes"));
    expect(props.onSave).toHaveBeenCalledTimes(1);
    expect(props.addToast).not.toHaveBeenCalled();
    expect(props.onClose).not.toHaveBeenCalled();
    expect(input(c, "settings-product-id").value).toBe("typed-prod");
    // Once storage takes it, the same form is saved.
    onSave.mockReturnValue(true);
    await click(byText(c, "button", "Save Changes"));
    expect(onSave.mock.calls[1]![0].productId).toBe("typed-prod");
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});

describe("what the eye meets", () => {
  it("uses the page's sans-serif font, keeps fields at a readable width and says what the Client ID is for", async () => {
    nativeWith();
    const c = await open({ ...baseProps(), initialTab: "email" });
    const view = c.querySelector('[data-testid="settings-view"]')!;
    expect(view.querySelectorAll(".font-mono:not(textarea):not(pre):not(span)")).toHaveLength(0);
    expect(view.className).not.toContain("font-mono");
    expect(input(c, "settings-client-id").closest(".max-w-3xl")).not.toBeNull();
    expect(c.textContent).toContain("the Meetings tab signs in to Microsoft 365 with it");
    expect(c.textContent).not.toContain("advanced");
  });
});

describe("leaving", () => {
  const press = (key: string, composing = false) =>
    act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key, isComposing: composing, bubbles: true }));
    });

  it("confirms a save with a short notification", async () => {
    nativeWith();
    const props = { ...baseProps(), addToast: vi.fn() };
    const c = await open(props);
    await click(byText(c, "button", "Save Changes"));
    expect(props.addToast).toHaveBeenCalledWith("Settings saved", "success", 2000);
  });

  it("leaves at once on Cancel or Escape when nothing was edited", async () => {
    for (const leave of ["Cancel", "Escape"]) {
      nativeWith();
      const props = baseProps();
      const c = await open(props);
      if (leave === "Cancel") await click(byText(c, "button", "Cancel"));
      else await press("Escape");
      await settle();
      expect(props.onClose).toHaveBeenCalledTimes(1);
      expect(props.onSave).not.toHaveBeenCalled();
      expect(native.callsOf("plugin:dialog|ask")).toEqual([]);
      shown?.unmount();
      shown = undefined;
    }
  });

  it("asks before it throws edits away, and stays when the user keeps them", async () => {
    let discard = false;
    nativeWith({ "plugin:dialog|ask": () => discard });
    const props = baseProps();
    const c = await open(props);
    await enter(input(c, "settings-api-key"), "key-2");
    await click(byText(c, "button", "Cancel"));
    expect(native.callsOf("plugin:dialog|ask")).toHaveLength(1);
    expect(native.callsOf("plugin:dialog|ask")[0]).toMatchObject({ message: "Discard your unsaved changes to the settings?" });
    expect(props.onClose).not.toHaveBeenCalled();
    expect(input(c, "settings-api-key").value).toBe("key-2");
    // Escape while an input method composes does nothing; otherwise it asks the same.
    await press("Escape", true);
    expect(native.callsOf("plugin:dialog|ask")).toHaveLength(1);
    discard = true;
    await press("Escape");
    await settle();
    expect(native.callsOf("plugin:dialog|ask")).toHaveLength(2);
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(props.onSave).not.toHaveBeenCalled();
  });
});

describe("status line", () => {
  const cases: Array<{
    name: string;
    overrides: Record<string, CommandHandler>;
    act: (c: HTMLElement) => Promise<void>;
    status: string;
    failure: boolean;
  }> = [
    {
      name: "the audio device is created",
      overrides: {},
      act: (c) => click(byText(c, "button", "Create / Repair")),
      status: 'Success! "Tavimor Audio" device created.',
      failure: false,
    },
    {
      name: "the audio device fails",
      overrides: {
        create_tavimor_audio_device: () => {
          throw "pactl failed";
        },
      },
      act: (c) => click(byText(c, "button", "Create / Repair")),
      status: "Error: pactl failed",
      failure: true,
    },
    {
      name: "the folder dialog fails",
      overrides: {
        "plugin:dialog|open": () => {
          throw "no portal";
        },
      },
      act: (c) => click(c.querySelector('[title="Pick Folder"]') as Element),
      status: "Error: Failed to open directory picker.",
      failure: true,
    },
    {
      name: "the logo cannot be read",
      overrides: {
        "plugin:dialog|open": () => "/pics/logo.png",
        read_image_as_base64: () => {
          throw "not an image";
        },
      },
      act: (c) => click(byText(c, "button", "Upload Logo")),
      status: "Logo upload failed: not an image",
      failure: true,
    },
    {
      name: "the logo does not fit into local storage",
      overrides: {
        "plugin:dialog|open": () => "/pics/logo.png",
        read_image_as_base64: () => `data:image/png;base64,${"A".repeat(200_000)}`,
      },
      act: (c) => {
        localStorage.setItem("filler", "x".repeat(4_900_000));
        return click(byText(c, "button", "Upload Logo"));
      },
      status: LOGO_TOO_LARGE,
      failure: true,
    },
    {
      name: "the logs cannot be exported",
      overrides: {
        "plugin:dialog|save": () => "/gone/x.log",
        save_text_file: () => {
          throw "No such file or directory (os error 2)";
        },
      },
      act: async (c) => {
        await showTab(c, "logs");
        await click(byText(c, "button", "Export Logs"));
      },
      status: "Failed to export logs: No such file or directory (os error 2)",
      failure: true,
    },
    // Whether a status is a failure is decided where it is made: a success
    // whose path has a failure's word in it stays a success.
    {
      name: "logs exported to a folder named Error",
      overrides: { "plugin:dialog|save": () => "/home/u/Error/x.log" },
      act: async (c) => {
        await showTab(c, "logs");
        await click(byText(c, "button", "Export Logs"));
      },
      status: "Logs exported to: /home/u/Error/x.log",
      failure: false,
    },
    {
      name: "a configuration exported to a folder named failed",
      overrides: { "plugin:dialog|save": () => "/home/u/failed/tavimor.json" },
      act: async (c) => {
        await showTab(c, "backup");
        await click(byText(c, "button", "Export Config"));
      },
      status: "Configuration exported to: /home/u/failed/tavimor.json",
      failure: false,
    },
  ];

  it.each(cases)("$name", async ({ overrides, act: run, status, failure }) => {
    nativeWith(overrides);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const c = await open();
    expect(statusLine(c)).toBeNull();
    await run(c);
    expect(statusLine(c)?.textContent).toBe(status);
    expect(statusLine(c)?.getAttribute("data-failure")).toBe(String(failure));
  });
});

describe("general tab", () => {
  it("picks the recordings folder starting at the one set; a cancel changes nothing", async () => {
    let answer: string | null = "/picked";
    nativeWith({ "plugin:dialog|open": () => answer });
    const c = await open();
    await click(c.querySelector('[title="Pick Folder"]') as Element);
    expect(native.callsOf("plugin:dialog|open")[0]).toEqual({
      options: { title: "Choose the Folder for Recordings and Transcripts", directory: true, multiple: false, defaultPath: "/rec" },
    });
    expect(input(c, "settings-save-path").value).toBe("/picked");
    answer = null;
    await click(c.querySelector('[title="Pick Folder"]') as Element);
    expect(input(c, "settings-save-path").value).toBe("/picked");
  });

  it("stores an uploaded logo at once and removes it on reset", async () => {
    nativeWith({ "plugin:dialog|open": () => "/pics/logo.png" });
    const c = await open();
    await click(byText(c, "button", "Upload Logo"));
    expect(native.callsOf("read_image_as_base64")).toEqual([{ filePath: "/pics/logo.png" }]);
    expect(native.callsOf("plugin:dialog|open")[0]).toEqual({
      options: { title: "Choose a Logo Image", filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "svg"] }] },
    });
    expect(localStorage.getItem("customLogo")).toBe("data:image/png;base64,AAAA");
    expect(c.querySelector<HTMLImageElement>('[data-testid="logo-preview"]')?.getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(statusLine(c)?.textContent).toBe("Logo uploaded! Save settings to apply.");

    await click(byText(c, "button", "Reset to Default"));
    expect(localStorage.getItem("customLogo")).toBeNull();
    expect(statusLine(c)?.textContent).toBe("Logo reset to default. Save to apply.");
  });
});

describe("apps tab", () => {
  it("keeps quick-select buttons and running-app boxes in step", async () => {
    nativeWith();
    const c = await open();
    await showTab(c, "apps");
    const spotifyButton = () => c.querySelector('[data-bundle-id="spotify"]') as HTMLElement;
    const spotifyBox = () => byText(c, "label", "spotify").querySelector("input") as HTMLInputElement;
    expect([spotifyButton().getAttribute("aria-pressed"), spotifyBox().checked]).toEqual(["false", false]);
    await click(spotifyButton());
    expect([spotifyButton().getAttribute("aria-pressed"), spotifyBox().checked]).toEqual(["true", true]);
    await click(spotifyBox());
    expect([spotifyButton().getAttribute("aria-pressed"), spotifyBox().checked]).toEqual(["false", false]);
    expect(c.querySelector('[data-bundle-id="org.videolan.vlc"]')?.getAttribute("aria-pressed")).toBe("true");
  });

  it("shows no running applications when the list cannot be read", async () => {
    nativeWith({
      get_running_apps: () => {
        throw "no session";
      },
    });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const c = await open();
    await showTab(c, "apps");
    expect(c.textContent).toContain("No running applications detected.");
    expect(logged).toHaveBeenCalledWith("Failed to load running apps:", new CommandError("no session"));
  });
});

describe("logs tab", () => {
  it("reads the log on opening and refreshes it, showing a failure in the panel", async () => {
    let fail = false;
    nativeWith({
      read_log_file: () => {
        if (fail) throw "permission denied";
        return "line one\nline two";
      },
    });
    const c = await open();
    await showTab(c, "logs");
    const panel = () => c.querySelector('[data-testid="log-text"]')?.textContent;
    expect(panel()).toBe("line one\nline two");
    fail = true;
    await click(byText(c, "button", "Refresh Logs"));
    expect(panel()).toBe("Failed to load logs: permission denied");
  });
});

describe("backup tab", () => {
  async function importFile(c: HTMLElement, text: string) {
    const chooser = c.querySelector('[data-testid="import-config-input"]') as HTMLInputElement;
    // jsdom's File cannot be read as text; the chooser only needs that of it.
    const file = { name: "backup.json", text: async () => text };
    Object.defineProperty(chooser, "files", { value: [file], configurable: true });
    await act(async () => {
      chooser.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
  }

  it("imports an older backup into the form and merges its history at once, saying how many entries it added", async () => {
    nativeWith();
    const props = { ...baseProps(), onHistoryImport: vi.fn(() => 1) };
    const c = await open(props);
    const entry: HistoryEntry = { id: "5", date: "d", transcription: "t", summary: "s", subject: "x", filename: "x.md" };
    await showTab(c, "backup");
    await importFile(
      c,
      JSON.stringify({ apiKey: "old-key", productId: "old-prod", smtp: { host: "old.host" }, history: [entry], dailyBackup: { enabled: false } }),
    );
    expect(statusLine(c)?.textContent).toBe("Configuration imported! 1 history entry added. Click Save to apply.");
    expect(props.onHistoryImport).toHaveBeenCalledWith([entry]);
    expect(c.textContent).not.toContain("Backup Location");
    await click(byText(c, "button", "Save Changes"));
    const { apiKey, productId, smtpConfig: smtp } = saved(props);
    expect({ apiKey, productId, smtp }).toEqual({
      apiKey: "old-key",
      productId: "old-prod",
      // Fields the document lacks are empty; the typed password stays.
      smtp: { host: "old.host", port: "", user: "", pass: "form-pass", sender: "", senderName: "" },
    });
  });

  it("Cancel after an import drops the imported settings; the merged history stays", async () => {
    nativeWith({ "plugin:dialog|ask": () => true });
    const props = { ...baseProps(), onHistoryImport: vi.fn(() => 2) };
    const c = await open(props);
    await showTab(c, "backup");
    const entries = ["2", "1"].map((id): HistoryEntry => ({ id, date: "d", transcription: id, summary: "", subject: id, filename: "" }));
    await importFile(c, JSON.stringify({ savePath: "/imported", history: entries }));
    expect(statusLine(c)?.textContent).toBe("Configuration imported! 2 history entries added. Click Save to apply.");
    await click(byText(c, "button", "Cancel"));
    expect(native.callsOf("plugin:dialog|ask")).toHaveLength(1);
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(props.onSave).not.toHaveBeenCalled();
    expect(props.onHistoryImport).toHaveBeenCalledTimes(1);
    expect(props.onHistoryImport).toHaveBeenCalledWith(entries);
  });

  it.each([
    { what: "is not JSON", text: "{ broken", status: /^Import failed: .*JSON/ },
    { what: "holds no configuration field", text: '{"name": "some-package", "version": "1.0.0"}', status: /^Import failed: the file holds no configuration field \(none of apiKey, productId, / },
    { what: "is an empty object", text: "{}", status: /^Import failed: the file holds no configuration field/ },
  ])("refuses a document that $what and leaves the form alone", async ({ text, status }) => {
    nativeWith();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const props = baseProps();
    const c = await open(props);
    await showTab(c, "backup");
    await importFile(c, text);
    expect(statusLine(c)?.textContent).toMatch(status);
    expect(props.onHistoryImport).not.toHaveBeenCalled();
    await click(byText(c, "button", "Save Changes"));
    expect(saved(props).productId).toBe("prod-1");
  });

  it("exports the form with the history, without secrets, under today's name", async () => {
    nativeWith({ "plugin:dialog|save": () => "/out/b.json" });
    const entry: HistoryEntry = { id: "5", date: "d", transcription: "t", summary: "s", subject: "x", filename: "x.md" };
    const c = await open({ ...baseProps(), history: [entry] });
    await enter(input(c, "settings-product-id"), "typed-prod");
    await showTab(c, "backup");
    await click(byText(c, "button", "Export Config"));
    const today = new Date().toISOString().slice(0, 10);
    expect(native.callsOf("plugin:dialog|save")).toEqual([
      { options: { defaultPath: `tavimor_backup_${today}.json`, filters: [{ name: "Tavimor Config", extensions: ["json"] }] } },
    ]);
    const [{ path, content }] = native.callsOf("save_text_file");
    expect(path).toBe("/out/b.json");
    const doc = JSON.parse(String(content));
    expect(doc).toMatchObject({ productId: "typed-prod", history: [entry], dailyBackup: { enabled: true, path: "/bk" } });
    expect(String(content)).not.toMatch(/key-1|form-pass/);
    expect(statusLine(c)?.textContent).toBe("Configuration exported to: /out/b.json");
  });

  it("shows the last backup time or Never", async () => {
    nativeWith();
    for (const [last, line] of [
      ["", "Last backup: Never"],
      ["2026-12-16T09:30:05.000Z", "Last backup: 2026-12-16T09:30:05.000Z"],
    ]) {
      const c = await open({ ...baseProps(), lastBackupDate: last });
      await showTab(c, "backup");
      expect(c.textContent).toContain(line);
      shown?.unmount();
      shown = undefined;
    }
  });
});
