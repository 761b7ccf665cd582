// @vitest-environment jsdom
import { IDBFactory, IDBObjectStore } from "fake-indexeddb";
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, type CommandHandler } from "../testing/dom";
import type {
  HistoryEntry,
  HistoryViewProps,
  JobKind,
  JobOutputs,
  ImportViewProps,
  MeetingsViewProps,
  RecorderViewProps,
  SettingsViewProps,
  TranscriptionViewProps,
} from "../types";
import { openHistoryStore, type Secrets } from "../storage";
import { blankSettings } from "../testing/settings";
import { AppRoot, type AppRootProps } from "./AppRoot";

// The views are stand-ins that hand their properties to the tests, so the
// tests drive the root through the same callbacks the real views call.
const seen = vi.hoisted(() => ({}) as {
  recorder?: RecorderViewProps;
  transcription?: TranscriptionViewProps;
  history?: HistoryViewProps;
  meetings?: MeetingsViewProps;
  settings?: SettingsViewProps;
  import?: ImportViewProps;
});

vi.mock("./views", () => ({
  RecorderView: (p: RecorderViewProps) => ((seen.recorder = p), null),
  ImportView: (p: ImportViewProps) => ((seen.import = p), null),
  TranscriptionView: (p: TranscriptionViewProps) => ((seen.transcription = p), null),
  HistoryView: (p: HistoryViewProps) => ((seen.history = p), null),
  MeetingsView: (p: MeetingsViewProps) => ((seen.meetings = p), null),
  loadHistoryView: () => Promise.resolve(),
}));
vi.mock("../views/settings", () => ({
  SettingsView: (p: SettingsViewProps) => ((seen.settings = p), null),
}));

const native = installFakeNative();

/** A secret store and a file system behind the fake native side. */
const DEFAULT_FOLDER = "/home/u/Documents/Tavimor AI";

function nativeSide(options: { secrets?: Record<string, string>; failSave?: string } = {}) {
  const secrets = new Map(Object.entries(options.secrets ?? {}));
  const files = new Map<string, string>();
  const handler: CommandHandler = (cmd, args) => {
    switch (cmd) {
      case "read_secret":
        return secrets.get(String(args.name)) ?? null;
      case "save_secret":
        secrets.set(String(args.name), String(args.value));
        return null;
      case "delete_secret":
        secrets.delete(String(args.name));
        return null;
      case "save_text_file":
      case "save_new_text_file": {
        if (options.failSave && String(args.path).startsWith(options.failSave)) {
          throw "No such file or directory (os error 2)";
        }
        // A new file takes the first free name, as the native side does.
        const wanted = String(args.path);
        let path = wanted;
        for (let n = 2; cmd === "save_new_text_file" && files.has(path); n++) path = wanted.replace(/(\.md)?$/, `_${n}$1`);
        files.set(path, String(args.content));
        return cmd === "save_new_text_file" ? path : null;
      }
      case "get_default_recordings_folder":
        return DEFAULT_FOLDER;
      default:
        throw `unexpected command ${cmd}`;
    }
  };
  native.reset(handler);
  return { secrets, files };
}

// Taken before any test fakes the timers: the history database's own tasks
// run on the real event loop.
const realImmediate = globalThis.setImmediate;
const realTask = () => new Promise<void>((resolve) => realImmediate(() => resolve()));

/** Lets answers, effects and redraws run, advancing the fake clock by `ms`. */
async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  // The history database answers through tasks of its own, a few rounds deep.
  await act(async () => {
    for (let i = 0; i < 12; i++) {
      await vi.advanceTimersByTimeAsync(0);
      await realTask();
    }
  });
}

let root: Root | undefined;
let container: HTMLElement | undefined;

async function start(stored: Record<string, string> = {}, props: AppRootProps = {}) {
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  container = document.createElement("div");
  document.body.append(container);
  const r = createRoot(container);
  root = r;
  await act(async () => r.render(createElement(AppRoot, props)));
  await flush();
}

const toastTexts = () => [...document.querySelectorAll("[data-toast-type]")].map((t) => t.textContent);
const tab = (id: string) => document.querySelector<HTMLElement>(`header [data-tab="${id}"]`);
const clickOn = async (el: Element | null) => {
  if (!el) throw new Error("nothing to click");
  await act(async () => el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
  await flush();
};
/** Begins a job through the root as a view does. */
function job(kind: JobKind = "recording", subject = "", from: "recorder" | "import" = kind === "recording" ? "recorder" : "import") {
  const view = from === "recorder" ? seen.recorder : seen.import;
  if (!view) throw new Error(`no ${from} view`);
  let outputs: JobOutputs | undefined;
  act(() => {
    outputs = view.startJob(kind, subject);
  });
  const j = outputs!;
  const acted =
    <A extends unknown[]>(fn: (...args: A) => void) =>
    (...args: A) =>
      act(() => fn(...args));
  return {
    setTranscription: acted(j.setTranscription),
    setSummary: acted(j.setSummary),
    saveToHistory: acted(j.saveToHistory),
    complete: acted(j.complete),
    end: acted(j.end),
  };
}
const historyEntry = (id: string, subject: string): HistoryEntry => ({
  id,
  date: "d",
  transcription: `words of ${subject}`,
  summary: "",
  subject,
  filename: `${subject}.md`,
});

/** The history as the page's database holds it now. */
async function storedHistory(): Promise<HistoryEntry[]> {
  let read: Promise<HistoryEntry[]> | undefined;
  await act(async () => {
    read = openHistoryStore().then(async (db) => {
      const all = await db.readAll();
      db.close();
      return all;
    });
    for (let i = 0; i < 12; i++) {
      await vi.advanceTimersByTimeAsync(0);
      await realTask();
    }
  });
  return read!;
}

beforeEach(() => {
  // setImmediate stays real: the history database runs its requests on it.
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "requestAnimationFrame", "cancelAnimationFrame", "performance"],
  });
  vi.setSystemTime(new Date("2026-12-16T09:30:00.000Z"));
  localStorage.clear();
  // Every test starts with an empty history database of its own.
  globalThis.indexedDB = new IDBFactory();
  for (const k of Object.keys(seen)) delete seen[k as keyof typeof seen];
});

afterEach(() => {
  if (root) act(() => root?.unmount());
  container?.remove();
  root = undefined;
  vi.useRealTimers();
});

describe("start-up", () => {
  it("takes the secrets from a reading the page began before the first render", async () => {
    nativeSide({ secrets: { api_key: "store-key" } });
    let release: (s: Secrets) => void = () => {};
    const secrets = new Promise<Secrets>((resolve) => (release = resolve));
    await start({}, { secrets });
    expect(document.querySelector("header")).toBeNull();

    release({ apiKey: "early-key", smtpPassword: "early-pass", m365Token: "" });
    await flush();
    expect(seen.recorder?.apiKey).toBe("early-key");
    // The root asks the secret store nothing of its own.
    expect(native.callsOf("read_secret")).toEqual([]);
    await clickOn(tab("transcription"));
    expect(seen.transcription?.smtpConfig.pass).toBe("early-pass");
  });

  it("draws nothing until the secrets are read, then hands them to the views", async () => {
    nativeSide({ secrets: { api_key: "store-key", smtp_password: "store-pass" } });
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const answer = native.answer;
    native.answer = async (cmd, args) => {
      await gate;
      return answer(cmd, args);
    };
    await start({ tavimor_api_key: "stale", tavimor_smtp_config: JSON.stringify({ host: "h", pass: "old" }) });
    expect(document.querySelector("header")).toBeNull();
    expect(seen.recorder).toBeUndefined();

    release();
    await flush();
    expect(document.querySelector("header")).not.toBeNull();
    expect(seen.recorder?.apiKey).toBe("store-key");
    expect(localStorage.getItem("tavimor_api_key")).toBeNull();
    expect(JSON.parse(localStorage.getItem("tavimor_smtp_config") ?? "{}").pass).toBe("");
    await clickOn(tab("transcription"));
    expect(seen.transcription?.smtpConfig).toMatchObject({ host: "h", pass: "store-pass" });
  });
});

describe("history", () => {
  it.each([
    { name: "a joined meeting's subject names the entry and the file", subject: "Budget / Plan", file: "Budget___Plan.md" },
    { name: "without a joined meeting", subject: undefined, file: `Meeting_${Date.parse("2026-12-16T09:30:00.000Z")}.md` },
  ])("$name", async ({ subject, file }) => {
    const side = nativeSide();
    await start({ tavimor_save_path: "/rec" });
    await clickOn(tab("meetings"));
    act(() => seen.meetings?.onStartRecording(subject));
    await flush();
    expect(seen.recorder?.join).toMatchObject({ subject: subject ?? "" });
    expect(seen.recorder?.isVisible).toBe(true);

    job("recording", seen.recorder!.join!.subject).saveToHistory("the words", "the summary");
    await flush();
    const [entry] = await storedHistory();
    expect(entry).toMatchObject({
      subject: subject ?? "Untitled Recording",
      filename: file,
      transcription: "the words",
      summary: "the summary",
    });
    expect(side.files.get(`/rec/${file}`)).toBe(
      `# ${entry.subject}\nDate: ${entry.date}\n\n## Summary\nthe summary\n\n## Transcription\nthe words`,
    );
    expect(toastTexts()).toEqual(["Transcript saved to file"]);

    // Once the join is taken, the next recording has no subject.
    act(() => seen.recorder?.onJoinTaken(seen.recorder.join!.id));
    await flush();
    expect(seen.recorder?.join).toBeNull();
    vi.setSystemTime(new Date("2026-12-16T09:31:00.000Z"));
    job("recording", "").saveToHistory("more", "");
    await flush();
    expect((await storedHistory())[0]).toMatchObject({ subject: "Untitled Recording", filename: `Meeting_${Date.now()}.md` });
  });

  it("stores the entry and reports a failing file", async () => {
    nativeSide({ failSave: "/gone" });
    await start({ tavimor_save_path: "/gone" });
    job().saveToHistory("t", "s");
    await flush();
    expect((await storedHistory())).toHaveLength(1);
    expect(toastTexts()).toEqual(["Failed to save file: No such file or directory (os error 2)"]);
  });

  it("writes the file into the default folder when none is chosen; nothing at all for empty texts", async () => {
    nativeSide();
    await start();
    const j = job();
    j.saveToHistory("", "");
    await flush();
    expect(await storedHistory()).toEqual([]);
    expect(native.callsOf("save_new_text_file")).toEqual([]);
    j.saveToHistory("t", "");
    await flush();
    const stored = await storedHistory();
    expect(stored).toHaveLength(1);
    expect(native.callsOf("save_new_text_file").map((a) => a.path)).toEqual([`${DEFAULT_FOLDER}/${stored[0]?.filename}`]);
    expect(toastTexts()).toEqual(["Transcript saved to file"]);
  });

  it("a Redo updates the entry of the job on show, not an older one with the same words", async () => {
    nativeSide();
    await start();
    const first = job();
    first.setTranscription("same words");
    first.setSummary("first");
    first.saveToHistory("same words", "first");
    vi.setSystemTime(new Date("2026-12-16T09:31:00.000Z"));
    const second = job();
    second.setTranscription("same words");
    second.saveToHistory("same words", "second");
    await flush();
    expect((await storedHistory()).map((e) => [e.transcription, e.summary])).toEqual([
      ["same words", "second"],
      ["same words", "first"],
    ]);

    await clickOn(tab("transcription"));
    act(() => seen.transcription?.onUpdateSummary("regenerated"));
    await flush();
    expect((await storedHistory()).map((e) => e.summary)).toEqual(["regenerated", "first"]);
    expect(seen.transcription?.summary).toBe("regenerated");
  });

  it("renames, deletes and loads entries", async () => {
    nativeSide();
    await start({
      infomaniak_history: JSON.stringify([
        { id: "2", date: "d", transcription: "t2", summary: "s2", subject: "Two", filename: "Two.md" },
        { id: "1", date: "d", transcription: "t1", summary: "s1", subject: "One", filename: "One.md" },
      ]),
    });
    await clickOn(tab("history"));
    act(() => seen.history?.onRename("2", "Renamed"));
    act(() => seen.history?.onDelete("1"));
    await flush();
    expect((await storedHistory())).toEqual([
      { id: "2", date: "d", transcription: "t2", summary: "s2", subject: "Renamed", filename: "Two.md" },
    ]);
    act(() => seen.history?.onLoad(seen.history.history[0]!));
    await flush();
    expect(tab("transcription")?.getAttribute("aria-selected")).toBe("true");
    expect(seen.transcription).toMatchObject({ transcription: "t2", summary: "s2" });
  });
});

describe("settings", () => {
  const save = (props: SettingsViewProps | undefined, apiKey: string, pass: string, savePath = "/rec") => {
    let stored: boolean | undefined;
    act(() => {
      stored = props?.onSave(
        blankSettings({
          apiKey,
          productId: "prod",
          savePath,
          smtpConfig: { host: "h", port: "587", user: "u", pass, sender: "", senderName: "" },
          azureConfig: { clientId: "c", tenantId: "" },
          blockedApps: ["com.spotify.client"],
        }),
      );
    });
    return stored;
  };

  it.each([
    { from: "history", back: "history" },
    { from: "meetings", back: "recorder" },
  ])("the gear on $from returns to $back on save, storing secrets apart", async ({ from, back }) => {
    const side = nativeSide({ secrets: { smtp_password: "old" } });
    await start();
    await clickOn(tab(from));
    await clickOn(document.querySelector('[data-testid="open-settings"]'));
    expect(document.querySelector("header")).toBeNull();

    save(seen.settings, "new-key", "");
    await flush();
    expect(tab(back)?.getAttribute("aria-selected")).toBe("true");
    expect(Object.fromEntries(side.secrets)).toEqual({ api_key: "new-key" });
    expect(localStorage.getItem("tavimor_product_id")).toBe("prod");
    expect(localStorage.getItem("tavimor_prompts")).toBe("[]");
    expect(JSON.stringify({ ...localStorage })).not.toContain("new-key");
    expect(seen.recorder).toMatchObject({ apiKey: "new-key", productId: "prod", blockedApps: ["com.spotify.client"] });
  });

  // A recordings folder that lasts is always in force: the native side's
  // default stands in for a missing, empty or blank one, at start and on save.
  it.each<{ name: string; stored: Record<string, string>; folder: string }>([
    { name: "none stored", stored: {}, folder: DEFAULT_FOLDER },
    { name: "an empty one", stored: { tavimor_save_path: "" }, folder: DEFAULT_FOLDER },
    { name: "a blank one", stored: { tavimor_save_path: "  \t" }, folder: DEFAULT_FOLDER },
    { name: "a chosen one", stored: { tavimor_save_path: "/rec" }, folder: "/rec" },
  ])("the recordings folder with $name at start", async ({ stored, folder }) => {
    nativeSide();
    await start(stored);
    expect(seen.recorder?.savePath).toBe(folder);
    expect(localStorage.getItem("tavimor_save_path")).toBe(folder === "/rec" ? "/rec" : DEFAULT_FOLDER);
    await clickOn(document.querySelector('[data-testid="open-settings"]'));
    expect(seen.settings?.savePath).toBe(folder);
    for (const cleared of ["", "   "]) {
      save(seen.settings, "k", "", cleared);
      await flush();
      expect(seen.recorder?.savePath).toBe(DEFAULT_FOLDER);
      expect(localStorage.getItem("tavimor_save_path")).toBe(DEFAULT_FOLDER);
      await clickOn(document.querySelector('[data-testid="open-settings"]'));
    }
  });

  it("reports a secret store that refuses the save", async () => {
    nativeSide();
    await start();
    const answer = native.answer;
    native.answer = (cmd, args) => {
      if (cmd === "save_secret") throw "keyring locked";
      return answer(cmd, args);
    };
    await clickOn(document.querySelector('[data-testid="open-settings"]'));
    save(seen.settings, "k", "");
    await flush();
    expect(toastTexts()).toEqual(["Failed to store a secret in the keyring: keyring locked"]);
  });

  it("stores a chosen model at once", async () => {
    nativeSide();
    await start();
    expect(seen.recorder?.selectedModel).toBe("mixtral");
    act(() => seen.recorder?.onModelChange("llama3"));
    await flush();
    expect(localStorage.getItem("tavimor_selected_model")).toBe("llama3");
    expect(seen.recorder?.selectedModel).toBe("llama3");
  });
});

describe("daily backup", () => {
  const backupsWritten = () => native.callsOf("save_text_file").map((a) => String(a.path));

  it.each<{ name: string; stored: Record<string, string>; files: string[] }>([
    {
      name: "runs 5 s after start into the backup folder, once per day",
      stored: { tavimor_daily_backup_enabled: "true", tavimor_daily_backup_path: "/bk", tavimor_save_path: "/rec" },
      files: ["/bk/tavimor_backup_auto_2026-12-16.json"],
    },
    {
      name: "falls back to the recordings folder",
      stored: { tavimor_daily_backup_enabled: "true", tavimor_save_path: "/rec" },
      files: ["/rec/tavimor_backup_auto_2026-12-16.json"],
    },
    {
      name: "goes to the default recordings folder with both folders empty",
      stored: { tavimor_daily_backup_enabled: "true" },
      files: [`${DEFAULT_FOLDER}/tavimor_backup_auto_2026-12-16.json`],
    },
    {
      name: "never runs with the switch off",
      stored: { tavimor_daily_backup_enabled: "false", tavimor_save_path: "/rec" },
      files: [],
    },
    {
      name: "does nothing when today's backup exists",
      stored: {
        tavimor_daily_backup_enabled: "true",
        tavimor_save_path: "/rec",
        tavimor_last_backup_date: "2026-12-16T00:10:00.000Z",
      },
      files: [],
    },
  ])("$name", async ({ stored, files }) => {
    const side = nativeSide({ secrets: { api_key: "secret-key" } });
    await start({ ...stored, tavimor_smtp_config: JSON.stringify({ host: "h", pass: "" }) });
    await flush(4999);
    expect(backupsWritten()).toEqual([]);
    await flush(1);
    expect(backupsWritten()).toEqual(files);
    if (files.length > 0) {
      expect(localStorage.getItem("tavimor_last_backup_date")).toBe("2026-12-16T09:30:05.000Z");
      const text = side.files.get(files[0]) ?? "";
      expect(JSON.parse(text).savePath).toBe(stored.tavimor_save_path ?? DEFAULT_FOLDER);
      expect(text).not.toContain("secret-key");
    }
    // A later change on the same day makes no second backup.
    job().saveToHistory("t", "s");
    await flush(10000);
    expect(backupsWritten().filter((p) => p.endsWith(".json"))).toEqual(files);
  });

  it("tries again at the next change after a failure", async () => {
    nativeSide({ failSave: "/bk" });
    await start({ tavimor_daily_backup_enabled: "true", tavimor_daily_backup_path: "/bk" });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await flush(5000);
    expect(backupsWritten()).toEqual(["/bk/tavimor_backup_auto_2026-12-16.json"]);
    expect(localStorage.getItem("tavimor_last_backup_date")).toBeNull();
    job().saveToHistory("t", "s");
    await flush(5000);
    expect(backupsWritten()).toEqual(["/bk/tavimor_backup_auto_2026-12-16.json", "/bk/tavimor_backup_auto_2026-12-16.json"]);
    expect(toastTexts()).toEqual([]);
  });
});

describe("results that arrive later", () => {
  const entries = [
    { id: "2", date: "d", transcription: "words of B", summary: "summary of B", subject: "B", filename: "B.md" },
    { id: "1", date: "d", transcription: "words of A", summary: "summary of A", subject: "A", filename: "A.md" },
  ];

  it.each([
    { name: "a recording", kind: "recording" as const },
    { name: "an import", kind: "import" as const },
  ])("$name ending while Settings is open leaves the form open; the transcript follows when it closes", async ({ kind }) => {
    nativeSide();
    await start();
    await clickOn(tab("import"));
    const running = job(kind);
    await clickOn(document.querySelector('[data-testid="open-settings"]'));
    running.setTranscription("the words");
    running.complete();
    await flush();
    expect(document.querySelector("header")).toBeNull();
    expect(toastTexts()).toEqual(["Transcript ready"]);

    act(() => seen.settings?.onClose());
    await flush();
    expect(tab("transcription")?.getAttribute("aria-selected")).toBe("true");
    expect(seen.transcription?.transcription).toBe("the words");
  });

  it("a regenerated summary goes to the entry it was asked for, whatever is on show", async () => {
    nativeSide();
    await start({ infomaniak_history: JSON.stringify(entries) });
    await clickOn(tab("history"));
    act(() => seen.history?.onLoad(entries[1]));
    await flush();
    // Redo on A: the view holds on to the callback it was handed for A.
    const deliverForA = seen.transcription!.onUpdateSummary;
    await clickOn(tab("history"));
    act(() => seen.history?.onLoad(entries[0]));
    await flush();
    act(() => deliverForA("new summary of A"));
    await flush();
    expect((await storedHistory()).map((e) => [e.id, e.summary])).toEqual([
      ["2", "summary of B"],
      ["1", "new summary of A"],
    ]);
    expect(seen.transcription).toMatchObject({ transcription: "words of B", summary: "summary of B" });

    // Asked and answered while the entry is on show: shown and stored.
    act(() => seen.transcription?.onUpdateSummary("new summary of B"));
    await flush();
    expect((await storedHistory())[0]?.summary).toBe("new summary of B");
    expect(seen.transcription?.summary).toBe("new summary of B");
  });

  it("offers Redo on a chain's transcript only once its own summary is stored, with the model the user selected", async () => {
    nativeSide();
    await start();
    act(() => seen.recorder?.onModelChange("fake-llm"));
    const a = job();
    a.setTranscription("words of A");
    await flush();
    await clickOn(tab("transcription"));
    expect(seen.transcription).toMatchObject({ transcription: "words of A", summaryPending: true, selectedModel: "fake-llm" });
    a.setSummary("the chain's summary");
    a.saveToHistory("words of A", "the chain's summary");
    await flush();
    expect(seen.transcription?.summaryPending).toBe(false);
    // A Redo from now on is the summary that stays, on screen and in History.
    act(() => seen.transcription?.onUpdateSummary("the user's summary"));
    a.complete();
    a.end();
    await flush();
    expect(seen.transcription?.summary).toBe("the user's summary");
    expect((await storedHistory())[0]?.summary).toBe("the user's summary");
  });

  it("offers Redo on a chain's transcript whose summary failed, once the chain has ended", async () => {
    nativeSide();
    await start();
    const a = job();
    a.setTranscription("words of A");
    await flush();
    await clickOn(tab("transcription"));
    expect(seen.transcription?.summaryPending).toBe(true);
    a.end();
    await flush();
    expect(seen.transcription?.summaryPending).toBe(false);
  });

  it("an entry kept without a summary is filled in by a later Redo", async () => {
    nativeSide();
    await start({ infomaniak_history: JSON.stringify(entries) });
    const a = job();
    a.setTranscription("words of A");
    a.setSummary("");
    a.saveToHistory("words of A", "");
    await flush();
    await clickOn(tab("transcription"));
    act(() => seen.transcription?.onUpdateSummary("the summary at last"));
    await flush();
    const [kept, ...rest] = await storedHistory();
    expect(kept).toMatchObject({ transcription: "words of A", summary: "the summary at last" });
    // The older entry with the same words keeps its own summary.
    expect(rest.map((e) => e.summary)).toEqual(["summary of B", "summary of A"]);
  });

  it("a chain's entry carries its own subject, not that of a meeting joined meanwhile", async () => {
    nativeSide();
    await start();
    await clickOn(tab("meetings"));
    act(() => seen.meetings?.onStartRecording("New meeting"));
    await flush();
    // The earlier recording's chain ends now, with the subject it started with.
    job("recording", "").saveToHistory("earlier words", "earlier summary");
    job("recording", "Old meeting").saveToHistory("older words", "older summary");
    await flush();
    expect((await storedHistory()).map((e) => [e.subject, e.transcription])).toEqual([
      ["Old meeting", "older words"],
      ["Untitled Recording", "earlier words"],
    ]);
  });
});

describe("two things at once", () => {
  it("a join while a recording is open waits with a note and goes to the recorder once that recording has ended", async () => {
    nativeSide();
    await start();
    act(() => seen.recorder?.onRecordingChange(true, false));
    await clickOn(tab("meetings"));
    act(() => seen.meetings?.onStartRecording("Weekly"));
    await flush();
    expect(tab("recorder")?.getAttribute("aria-selected")).toBe("true");
    expect(seen.recorder?.join).toBeNull();
    const note = 'A recording is open: "Weekly" will be recorded when it ends.';
    expect(document.querySelector('[data-testid="join-waiting"]')?.textContent).toBe(note);
    expect(toastTexts()).toEqual([note]);

    act(() => seen.recorder?.onRecordingChange(false, false));
    await flush();
    expect(seen.recorder?.join).toMatchObject({ subject: "Weekly" });
    expect(document.querySelector('[data-testid="join-waiting"]')).toBeNull();
  });

  it("a chain that ends while a new recording is open stays on the recorder and says the transcript is ready", async () => {
    nativeSide();
    await start();
    const first = job();
    act(() => seen.recorder?.onRecordingChange(true, false));
    first.setTranscription("first words");
    first.complete();
    await flush();
    expect(tab("recorder")?.getAttribute("aria-selected")).toBe("true");
    expect(toastTexts()).toEqual(["Transcript ready"]);
    await clickOn(tab("transcription"));
    expect(seen.transcription?.transcription).toBe("first words");
  });

  it("the import view stays alive while its import runs, so it still knows it is busy when its tab is entered again", async () => {
    nativeSide();
    await start();
    await clickOn(tab("import"));
    const importView = seen.import;
    const running = job("import");
    await clickOn(tab("history"));
    expect(document.querySelector<HTMLElement>('[data-view="import"]')?.hidden).toBe(true);
    await clickOn(tab("import"));
    // The same view (its props object is only replaced by a redraw, never by a new mount).
    expect(document.querySelectorAll('[data-view="import"]')).toHaveLength(1);
    expect(seen.import?.startJob).toBe(importView?.startJob);
    running.end();
    await clickOn(tab("history"));
    expect(document.querySelector('[data-view="import"]')).toBeNull();
  });

  it("a backup that comes due while one runs is tried again when that one fails", async () => {
    let fail: (why: string) => void = () => {};
    nativeSide();
    const answer = native.answer;
    native.answer = (cmd, args) =>
      cmd === "save_text_file" && String(args.path).startsWith("/bk")
        ? new Promise((_, reject) => (fail = reject))
        : answer(cmd, args);
    vi.spyOn(console, "error").mockImplementation(() => {});
    await start({ tavimor_daily_backup_enabled: "true", tavimor_daily_backup_path: "/bk" });
    await flush(5000);
    expect(native.callsOf("save_text_file")).toHaveLength(1);
    // A change while the backup runs: its timer fires during the backup.
    job().saveToHistory("t", "s");
    await flush(5000);
    expect(native.callsOf("save_text_file")).toHaveLength(1);
    fail("disk full");
    await flush(5000);
    expect(native.callsOf("save_text_file")).toHaveLength(2);
  });
});

describe("full local storage", () => {
  // jsdom's local storage holds 5,000,000 code units per origin, as WebKit's does.
  const fill = (leave: number) => localStorage.setItem("filler", "x".repeat(5_000_000 - "filler".length - leave));

  it("keeps storing the history when local storage is full", async () => {
    const side = nativeSide();
    await start({ tavimor_save_path: "/rec" });
    fill(100);
    job("recording", "Weekly").saveToHistory("x".repeat(500), "the summary");
    await flush();
    expect(side.files.get("/rec/Weekly.md")).toContain("the summary");
    expect(toastTexts()).toEqual(["Transcript saved to file"]);
    expect((await storedHistory()).map((e) => e.subject)).toEqual(["Weekly"]);
  });

  it("uses the default recordings folder for the session when it does not fit at start, and says so", async () => {
    nativeSide();
    fill(10);
    await start();
    expect(seen.recorder?.savePath).toBe(DEFAULT_FOLDER);
    expect(localStorage.getItem("tavimor_save_path")).toBeNull();
    expect(toastTexts()).toEqual([
      "Local storage is full: the settings were not saved. Delete old entries in History, or choose a smaller logo (Settings > General).",
    ]);
  });

  it("saves settings all or nothing, and stays on the form with its edits when they do not fit", async () => {
    const side = nativeSide({ secrets: { api_key: "old-key" } });
    await start({ tavimor_product_id: "old", tavimor_save_path: "/old" });
    await clickOn(document.querySelector('[data-testid="open-settings"]'));
    fill(2000);
    const big = [{ id: "9", name: "big", content: "y".repeat(5000) }];
    let stored: boolean | undefined;
    act(() => {
      stored = seen.settings?.onSave(
        blankSettings({ apiKey: "new-key", productId: "new", prompts: big, savePath: "/new", smtpConfig: { ...blankSettings().smtpConfig, host: "h", user: "u" } }),
      );
    });
    await flush();
    expect(stored).toBe(false);
    expect(document.querySelector("header")).toBeNull();
    expect(toastTexts()).toEqual([
      "Local storage is full: the settings were not saved. Delete old entries in History, or choose a smaller logo (Settings > General).",
    ]);
    expect([localStorage.getItem("tavimor_product_id"), localStorage.getItem("tavimor_save_path")]).toEqual(["old", "/old"]);
    expect(localStorage.getItem("tavimor_prompts")).toBeNull();
    expect(Object.fromEntries(side.secrets)).toEqual({ api_key: "old-key" });
    expect(seen.settings?.productId).toBe("old");
  });
});

describe("deleting and importing history entries", () => {
  const three = [historyEntry("3", "Three"), historyEntry("2", "Two"), historyEntry("1", "One")];
  const subjects = (list: HistoryEntry[] | undefined) => list?.map((e) => e.subject);
  const undoButton = () => [...document.querySelectorAll("[data-toast-type] button")].find((b) => b.textContent === "Undo") ?? null;

  it("a deletion's notification brings the entry back in its place for 10 s", async () => {
    nativeSide();
    await start({ infomaniak_history: JSON.stringify(three) });
    await clickOn(tab("history"));
    act(() => seen.history?.onDelete("2"));
    await flush();
    expect(subjects(seen.history?.history)).toEqual(["Three", "One"]);
    expect(subjects(await storedHistory())).toEqual(["Three", "One"]);
    expect(toastTexts()).toEqual(['Deleted "Two"Undo']);

    await flush(9900);
    await clickOn(undoButton());
    expect(subjects(seen.history?.history)).toEqual(["Three", "Two", "One"]);
    expect(await storedHistory()).toEqual(three);
    await flush(400);
    expect(toastTexts()).toEqual([]);
  });

  it("the offer ends with its notification, and a new entry never takes a deleted one's id meanwhile", async () => {
    nativeSide();
    vi.setSystemTime(3);
    await start({ infomaniak_history: JSON.stringify(three) });
    await clickOn(tab("history"));
    act(() => seen.history?.onDelete("3"));
    // The clock set back: the new entry's millisecond is the deleted one's.
    job("recording", "New").saveToHistory("new words", "");
    await flush();
    const ids = (await storedHistory()).map((e) => e.id);
    expect(ids).not.toContain("3");
    await clickOn(undoButton());
    expect(subjects(await storedHistory())).toEqual(["New", "Three", "Two", "One"]);

    act(() => seen.history?.onDelete("1"));
    await flush(10_400);
    expect(undoButton()).toBeNull();
    expect(subjects(await storedHistory())).toEqual(["New", "Three", "Two"]);
  });

  it("two entries made in one millisecond get ids of their own", async () => {
    nativeSide();
    await start();
    job("recording", "A").saveToHistory("a", "");
    job("recording", "B").saveToHistory("b", "");
    await flush();
    const stored = await storedHistory();
    expect(new Set(stored.map((e) => e.id)).size).toBe(2);
    await clickOn(tab("history"));
    act(() => seen.history?.onDelete(stored[0]!.id));
    await flush();
    expect(await storedHistory()).toEqual([stored[1]]);
  });

  it("an imported backup's history is merged with what is stored, an entry a chain stored just before included", async () => {
    nativeSide();
    vi.setSystemTime(10);
    await start({ infomaniak_history: JSON.stringify(three.slice(1)) });
    await clickOn(document.querySelector('[data-testid="open-settings"]'));
    // A chain ends while Settings is open, after the form was filled.
    job("recording", "Just now").saveToHistory("fresh words", "");
    const backup = [historyEntry("2", "Two as backed up"), historyEntry("0", "Zero")];
    let added: number | undefined;
    act(() => {
      added = seen.settings?.onHistoryImport(backup);
    });
    await flush();
    expect(added).toBe(1);
    expect(subjects(await storedHistory())).toEqual(["Just now", "Two", "One", "Zero"]);
    expect(seen.settings?.history.map((e) => e.subject)).toEqual(["Just now", "Two", "One", "Zero"]);
  });
});

describe("a history database that refuses a write", () => {
  it("says so, loses nothing stored before, and stores the change with the next one", async () => {
    nativeSide();
    await start({ infomaniak_history: JSON.stringify([historyEntry("1", "Kept")]) });
    const put = vi.spyOn(IDBObjectStore.prototype, "put").mockImplementationOnce(() => {
      throw new DOMException("the quota is used up", "QuotaExceededError");
    });
    job("recording", "Refused").saveToHistory("first words", "");
    await flush();
    // The Markdown file is written before the history is stored.
    expect(toastTexts()).toEqual([
      "Transcript saved to file",
      "The disk is full: the history was not saved. Free some space; the change is kept until the app closes and stored with the next one.",
    ]);
    expect((await storedHistory()).map((e) => e.subject)).toEqual(["Kept"]);
    put.mockRestore();

    vi.setSystemTime(Date.now() + 1000);
    job("recording", "Next").saveToHistory("later words", "");
    await flush();
    expect((await storedHistory()).map((e) => e.subject)).toEqual(["Next", "Refused", "Kept"]);
  });
});

describe("Markdown files of history entries", () => {
  it("entries whose subjects give one file name each get a file of their own", async () => {
    const side = nativeSide();
    await start({ tavimor_save_path: "/rec" });
    for (const [subject, words] of [
      ["Weekly Sync", "first week"],
      ["Weekly Sync", "second week"],
      ["Q1/Review", "review one"],
      ["Q1 Review", "review two"],
    ]) {
      job("recording", subject).saveToHistory(words!, `summary of ${words}`);
      await flush();
      vi.setSystemTime(Date.now() + 60_000);
    }
    expect((await storedHistory()).map((e) => [e.filename, e.transcription])).toEqual([
      ["Q1_Review_2.md", "review two"],
      ["Q1_Review.md", "review one"],
      ["Weekly_Sync_2.md", "second week"],
      ["Weekly_Sync.md", "first week"],
    ]);
    for (const entry of await storedHistory()) expect(side.files.get(`/rec/${entry.filename}`)).toContain(entry.transcription);
    expect(native.callsOf("save_text_file")).toEqual([]);
  });

  it("a Redo after a failed summary writes the entry's own file again", async () => {
    const side = nativeSide();
    await start({ tavimor_save_path: "/rec" });
    job("recording", "Standup").saveToHistory("monday words", "monday summary");
    await flush();
    const tuesday = job("recording", "Standup");
    tuesday.setTranscription("tuesday words");
    tuesday.setSummary("");
    tuesday.saveToHistory("tuesday words", "");
    await flush();
    await clickOn(tab("transcription"));
    act(() => seen.transcription?.onUpdateSummary("tuesday summary at last"));
    await flush();

    expect((await storedHistory())[0]).toMatchObject({ filename: "Standup_2.md", summary: "tuesday summary at last" });
    expect(side.files.get("/rec/Standup_2.md")).toContain("## Summary\ntuesday summary at last\n");
    expect(side.files.get("/rec/Standup.md")).toContain("monday summary");
    expect(native.callsOf("save_text_file").map((a) => a.path)).toEqual(["/rec/Standup_2.md"]);
    expect(toastTexts()).toEqual(Array(3).fill("Transcript saved to file"));
  });
});
