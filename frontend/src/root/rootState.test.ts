import { describe, expect, it } from "vitest";
import { startSettings, readSettings } from "../storage";
import { MemoryStore } from "../testing/memoryStore";
import type { HistoryEntry, Screen } from "../types";
import {
  initialRootState,
  rootStep,
  runningJobs,
  shownTexts,
  TRANSCRIPT_READY,
  type RootAction,
  type RootState,
} from "./rootState";

function fresh(change: Partial<RootState> = {}): RootState {
  const stored = readSettings(new MemoryStore());
  return { ...initialRootState(startSettings(stored), stored), ready: true, ...change };
}
const run = (state: RootState, ...actions: RootAction[]) => actions.reduce(rootStep, state);
const entry = (id: string, transcription: string, summary: string): HistoryEntry => ({
  id,
  date: "d",
  transcription,
  summary,
  subject: "s",
  filename: `${id}.md`,
});
const notes = (s: RootState) => s.toasts.map((t) => t.message);

describe("jobs", () => {
  it("keep their own texts: two chains at once never show one's transcript beside the other's summary", () => {
    let s = run(
      fresh({ screen: "import" }),
      { type: "jobStarted", id: "A", kind: "recording", subject: "" },
      { type: "jobStarted", id: "B", kind: "import", subject: "" },
      { type: "jobTranscription", id: "A", text: "words of A" },
      { type: "jobTranscription", id: "B", text: "words of B" },
      { type: "jobSummary", id: "A", text: "summary of A" },
    );
    // B's transcript came last: B is on show, without A's summary.
    expect(shownTexts(s)).toMatchObject({ transcription: "words of B", summary: "" });
    s = run(s, { type: "jobSaved", id: "A", entry: entry("1", "words of A", "summary of A") });
    expect(s.jobs.find((j) => j.id === "A")).toMatchObject({ transcription: "words of A", summary: "summary of A", entryId: "1" });
    s = run(s, { type: "jobSummary", id: "B", text: "summary of B" }, { type: "jobSaved", id: "B", entry: entry("2", "words of B", "summary of B") });
    expect(shownTexts(s)).toMatchObject({ transcription: "words of B", summary: "summary of B", entryId: "2" });
    expect(s.history.map((e) => [e.transcription, e.summary])).toEqual([
      ["words of B", "summary of B"],
      ["words of A", "summary of A"],
    ]);
  });

  it("do not change what the transcription tab shows under the user's eyes; the record goes when neither runs nor shows", () => {
    let s = run(fresh(), { type: "entryLoaded", entry: entry("1", "old words", "old summary") });
    expect(s.screen).toBe("transcription");
    s = run(s, { type: "jobStarted", id: "A", kind: "recording", subject: "" }, { type: "jobTranscription", id: "A", text: "new words" });
    expect(shownTexts(s)).toMatchObject({ transcription: "old words", summary: "old summary" });
    s = run(s, { type: "jobEnded", id: "A" });
    expect(s.jobs).toEqual([]);
    expect(runningJobs(s)).toEqual([]);
  });

  it.each<{ name: string; screen: Screen; recording: boolean; kind: "recording" | "import"; goesTo: Screen; note: boolean; shows: boolean }>([
    { name: "on the recorder, nothing recording: switches", screen: "recorder", recording: false, kind: "recording", goesTo: "transcription", note: false, shows: true },
    { name: "on the recorder with a new recording open: stays", screen: "recorder", recording: true, kind: "recording", goesTo: "recorder", note: true, shows: true },
    { name: "an import while the user is in History: stays", screen: "history", recording: false, kind: "import", goesTo: "history", note: true, shows: true },
    { name: "an import, back on the import view: switches", screen: "import", recording: false, kind: "import", goesTo: "transcription", note: false, shows: true },
    { name: "an import on the import view while recording: stays", screen: "import", recording: true, kind: "import", goesTo: "import", note: true, shows: true },
    { name: "a recording's chain while the user is on the import view: stays", screen: "import", recording: false, kind: "recording", goesTo: "import", note: true, shows: true },
    { name: "the user reads the transcription tab: stays, keeps what is there", screen: "transcription", recording: false, kind: "import", goesTo: "transcription", note: true, shows: false },
  ])("a finished chain $name", ({ screen, recording, kind, goesTo, note, shows }) => {
    let s = run(fresh({ screen: "history" }), { type: "entryLoaded", entry: entry("1", "old", "old") });
    s = run(
      { ...s, screen, recording },
      { type: "jobStarted", id: "J", kind, subject: "" },
      { type: "jobTranscription", id: "J", text: "words" },
      { type: "jobCompleted", id: "J", toastId: "t" },
    );
    expect(s.screen).toBe(goesTo);
    expect(notes(s)).toEqual(note ? [TRANSCRIPT_READY] : []);
    expect(shownTexts(s).transcription).toBe(shows ? "words" : "old");
  });

  it("a chain's hand-over after its entry is stored switches only a user who stayed on its view since", () => {
    const saved: RootAction[] = [
      { type: "jobStarted", id: "J", kind: "import", subject: "" },
      { type: "jobTranscription", id: "J", text: "words" },
      { type: "jobSaved", id: "J", entry: entry("9", "words", "") },
    ];
    const completed: RootAction = { type: "jobCompleted", id: "J", toastId: "t" };
    const stayed = run(fresh({ screen: "import" }), ...saved, completed);
    expect(stayed.screen).toBe("transcription");
    expect(notes(stayed)).toEqual([]);
    // Away to History and back to Import within the second before the hand-over.
    for (const away of [{ type: "tabChosen", tab: "history" }, { type: "settingsOpened" }] as RootAction[]) {
      const back = run(fresh({ screen: "import" }), ...saved, away, { type: "tabChosen", tab: "import" }, completed);
      expect(back.screen).toBe("import");
      expect(notes(back)).toEqual([TRANSCRIPT_READY]);
    }
    // Leaving while the chain still works is no hand-over of ours: back on the view, it switches.
    const during = run(
      fresh({ screen: "import" }),
      saved[0]!,
      { type: "tabChosen", tab: "history" },
      { type: "tabChosen", tab: "import" },
      saved[1]!,
      saved[2]!,
      completed,
    );
    expect(during.screen).toBe("transcription");
  });

  it("a finished chain while Settings is open returns there on leaving, unless a recording is open", () => {
    const job: RootAction[] = [
      { type: "jobStarted", id: "J", kind: "recording", subject: "" },
      { type: "jobTranscription", id: "J", text: "words" },
      { type: "jobCompleted", id: "J", toastId: "t" },
      { type: "settingsClosed" },
    ];
    expect(run(fresh(), { type: "settingsOpened" }, ...job).screen).toBe("transcription");
    expect(run(fresh({ recording: true }), { type: "settingsOpened" }, ...job).screen).toBe("recorder");
  });

  it("a Redo goes to the job or entry on show when it was asked", () => {
    let s = run(
      fresh({ history: [entry("1", "words of A", "")] }),
      { type: "jobStarted", id: "B", kind: "import", subject: "" },
      { type: "jobTranscription", id: "B", text: "words of B" },
      { type: "jobSaved", id: "B", entry: entry("2", "words of B", "") },
    );
    const askedForB = shownTexts(s).target;
    s = run(s, { type: "entryLoaded", entry: s.history[1]! });
    const askedForA = shownTexts(s).target;
    s = run(s, { type: "summaryRedone", target: askedForB, text: "summary of B" }, { type: "summaryRedone", target: askedForA, text: "summary of A" });
    expect(s.history.map((e) => [e.id, e.summary])).toEqual([
      ["2", "summary of B"],
      ["1", "summary of A"],
    ]);
    expect(shownTexts(s)).toMatchObject({ transcription: "words of A", summary: "summary of A" });
  });
});

describe("joins", () => {
  it("wait with a note while a recording is open, are offered once it ends, and each later join is its own", () => {
    let s = run(fresh({ screen: "meetings" }), { type: "recordingChanged", open: true, standingBy: false }, { type: "joinRequested", subject: "Weekly", endsAt: null, toastId: "t" });
    expect(s.screen).toBe("recorder");
    expect(s.join).toMatchObject({ subject: "Weekly", waiting: true });
    expect(notes(s)).toEqual(['A recording is open: "Weekly" will be recorded when it ends.']);
    s = run(s, { type: "recordingChanged", open: false, standingBy: false });
    expect(s.join).toMatchObject({ subject: "Weekly", waiting: false });
    const first = s.join!.id;
    s = run(s, { type: "joinTaken", id: first }, { type: "recordingChanged", open: true, standingBy: false });
    expect(s.join).toBeNull();
    s = run(s, { type: "recordingChanged", open: false, standingBy: false }, { type: "joinRequested", subject: "Next", endsAt: null, toastId: "u" });
    expect(s.join).toMatchObject({ subject: "Next", waiting: false });
    expect(s.join!.id).not.toBe(first);
    // A stale answer for the first join does not drop the second.
    expect(run(s, { type: "joinTaken", id: first }).join).toMatchObject({ subject: "Next" });
  });

  it("go to a stand-by that has recorded nothing at once, without a note, with the meeting's end", () => {
    const standby = { type: "recordingChanged", open: true, standingBy: true } as const;
    let s = run(fresh({ screen: "meetings" }), standby, { type: "joinRequested", subject: "Board meeting", endsAt: 5000, toastId: "t" });
    expect(s.join).toMatchObject({ subject: "Board meeting", endsAt: 5000, waiting: false });
    expect(notes(s)).toEqual([]);
    // The stand-by turned into a recording before the recorder took the join: the join waits for it.
    s = run(s, { type: "recordingChanged", open: true, standingBy: false });
    expect(s.join).toMatchObject({ waiting: true });
    s = run(s, { type: "recordingChanged", open: false, standingBy: false });
    expect(s.join).toMatchObject({ waiting: false });
  });
});

describe("the daily backup's run", () => {
  it.each([
    { name: "a backup due while one runs is armed again when that one fails", doneAt: null, armed: 1 },
    { name: "and when it succeeds (the timer then finds nothing due)", doneAt: "2026-12-16T09:30:05.000Z", armed: 1 },
  ])("$name", ({ doneAt, armed }) => {
    const s = run(fresh(), { type: "backupStarted" }, { type: "backupMissed" }, { type: "backupEnded", doneAt });
    expect(s.backup).toEqual({ running: false, missed: false, armed });
    expect(s.lastBackupDate).toBe(doneAt ?? "");
  });

  it("a backup that ends with none missed arms nothing", () => {
    expect(run(fresh(), { type: "backupMissed" }, { type: "backupStarted" }, { type: "backupEnded", doneAt: null }).backup.armed).toBe(0);
  });
});

describe("notifications", () => {
  const note = (id: string, message: string, type: "info" | "success" | "error", source?: "import" | "recorder"): RootAction => ({
    type: "toastAdded",
    toast: { id, message, type, duration: 3000, ...(source ? { source } : {}) },
  });

  it("show progress as one note that updates, while successes and errors stack", () => {
    const s = run(
      fresh(),
      note("1", "Large file (36.6MB). Splitting into chunks...", "info"),
      note("2", "Processing 4 chunks...", "info"),
      note("3", "Saved", "success"),
      note("4", "Transcribing chunk 2/4...", "info"),
      note("5", "Error: refused", "error"),
      note("6", "Transcribing chunk 3/4...", "info"),
    );
    expect(notes(s)).toEqual(["Saved", "Error: refused", "Transcribing chunk 3/4..."]);
  });

  it("lose a view's errors when that view starts its next job, and keep the errors of the others", () => {
    let s = run(
      fresh(),
      note("1", "Error: the import failed", "error", "import"),
      note("2", "Error processing: the upload failed", "error", "recorder"),
      note("3", "Failed to save file", "error"),
    );
    s = run(s, { type: "jobStarted", id: "A", kind: "import", subject: "" });
    expect(notes(s)).toEqual(["Error processing: the upload failed", "Failed to save file"]);
    // The recorder's job starts at its stop, after its errors were raised: they stay ...
    s = run(s, { type: "jobStarted", id: "B", kind: "recording", subject: "" });
    expect(notes(s)).toEqual(["Error processing: the upload failed", "Failed to save file"]);
    // ... until the next recording starts.
    s = run(s, { type: "recordingChanged", open: true, standingBy: false });
    expect(notes(s)).toEqual(["Failed to save file"]);
  });
});
