// The root's state and its transitions, without React: what is drawn (the
// screen, the notifications), the settings and the history, the chains that
// run (each a job with its own record), a join that waits for the open
// recording to end, and the daily backup's run. Actions are plain data;
// `rootStep` is pure, and whatever must be fresh (a notification's id, a new
// history entry) comes in the action.

import { deleteFromHistory, mergeHistory, renameInHistory, restoreInHistory, updateSummaryInHistory } from "../storage/history";
import type { AppSettings, HistoryEntry, Screen, SettingsTab, TabId, Toast } from "../types";

/** Shown instead of the switch to the transcript when the user is elsewhere. */
export const TRANSCRIPT_READY = "Transcript ready";

export type JobKind = "recording" | "import";

/** One running (or finished, still shown) chain and what it has produced. */
export interface Job {
  id: string;
  kind: JobKind;
  /** The name its history entry gets ("" for "Untitled Recording"). */
  subject: string;
  transcription: string;
  summary: string;
  /** The history entry the job has stored, once it has. */
  entryId: string | null;
  running: boolean;
  /**
   * Where the user has been since the job stored its entry: "stayed" on the
   * view that started it, or "left" it (its hand-over then never switches:
   * a user who went elsewhere and came back meanwhile is not taken away).
   */
  sinceSaved: "unsaved" | "stayed" | "left";
}

/** What the transcription tab shows: one job's record, or one history entry as it was loaded. */
export type Shown =
  | { kind: "nothing" }
  | { kind: "job"; jobId: string }
  | { kind: "entry"; entryId: string; transcription: string; summary: string };

/** A join of a meeting that has not started its recording yet. */
export interface PendingJoin {
  id: number;
  subject: string;
  /** The meeting's scheduled end (milliseconds since the epoch); null when unknown. */
  endsAt: number | null;
  /** A recording was open when the join arrived: it waits until that one ends. */
  waiting: boolean;
}

export interface BackupRun {
  running: boolean;
  /** A backup came due while one ran: it is tried again when that one ends. */
  missed: boolean;
  /** Counts the re-arms; the backup timer is set again whenever it changes. */
  armed: number;
}

export interface RootState {
  /** The secrets and the history are read: the views are drawn. */
  ready: boolean;
  secretsRead: boolean;
  historyRead: boolean;
  screen: Screen;
  /** The tab that leaving Settings returns to. */
  returnTab: TabId;
  /** The tab of Settings that it opens on. */
  settingsTab: SettingsTab;
  settings: AppSettings;
  selectedModel: string;
  lastBackupDate: string;
  /** Newest first. */
  history: HistoryEntry[];
  shown: Shown;
  jobs: Job[];
  /** A recording is open or being started. */
  recording: boolean;
  /** The open recording only stands by for audio and has recorded nothing: a join takes its place. */
  standingBy: boolean;
  join: PendingJoin | null;
  nextJoinId: number;
  toasts: Toast[];
  backup: BackupRun;
}

/** Where a summary asked by Redo goes: the job or entry on show when it was asked. */
export interface RedoTarget {
  jobId: string | null;
  entryId: string | null;
}

export type RootAction =
  | { type: "secretsRead"; apiKey: string; smtpPassword: string }
  /** The stored history, read once at start. */
  | { type: "historyRead"; history: HistoryEntry[] }
  /** A backup's entries, merged into the history (nothing is removed). */
  | { type: "historyMerged"; entries: HistoryEntry[] }
  /** A deleted entry given back, in its place. */
  | { type: "entryRestored"; entry: HistoryEntry }
  | { type: "tabChosen"; tab: TabId }
  | { type: "settingsOpened"; tab?: SettingsTab }
  | { type: "settingsClosed" }
  | { type: "settingsSaved"; settings: AppSettings }
  | { type: "modelChosen"; model: string }
  | { type: "toastAdded"; toast: Toast }
  | { type: "toastRemoved"; id: string }
  | { type: "historyReplaced"; history: HistoryEntry[] }
  | { type: "entryDeleted"; id: string }
  | { type: "entryRenamed"; id: string; subject: string }
  | { type: "entryLoaded"; entry: HistoryEntry }
  | { type: "jobStarted"; id: string; kind: JobKind; subject: string }
  | { type: "jobTranscription"; id: string; text: string }
  | { type: "jobSummary"; id: string; text: string }
  /** The job's history entry, made by the caller (date and id are the clock's). */
  | { type: "jobSaved"; id: string; entry: HistoryEntry }
  /** The job has a transcript to show; `toastId` names the note if one is due. */
  | { type: "jobCompleted"; id: string; toastId: string }
  | { type: "jobEnded"; id: string }
  | { type: "summaryRedone"; target: RedoTarget; text: string }
  | { type: "recordingChanged"; open: boolean; standingBy: boolean }
  | { type: "joinRequested"; subject: string; endsAt: number | null; toastId: string }
  | { type: "joinTaken"; id: number }
  | { type: "backupStarted" }
  | { type: "backupMissed" }
  | { type: "backupEnded"; doneAt: string | null };

export function initialRootState(settings: AppSettings, stored: { selectedModel: string; lastBackupDate: string; history?: HistoryEntry[] }): RootState {
  return {
    ready: false,
    secretsRead: false,
    historyRead: stored.history !== undefined,
    screen: "recorder",
    returnTab: "recorder",
    settingsTab: "general",
    settings,
    selectedModel: stored.selectedModel,
    lastBackupDate: stored.lastBackupDate,
    history: stored.history ?? [],
    shown: { kind: "nothing" },
    jobs: [],
    recording: false,
    standingBy: false,
    join: null,
    nextJoinId: 1,
    toasts: [],
    backup: { running: false, missed: false, armed: 0 },
  };
}

/**
 * The notes after `toast` is added. An info note takes the place of the info
 * note on show: progress is one note that updates, never a pile of them.
 * Successes and errors stack.
 */
export function withNote(toasts: readonly Toast[], toast: Toast): Toast[] {
  const kept = toast.type === "info" ? toasts.filter((t) => t.type !== "info") : toasts;
  return [...kept, toast];
}

/** The notes without the errors that the view `source` raised. */
export function withoutErrorsOf(toasts: Toast[], source: TabId): Toast[] {
  const kept = toasts.filter((t) => t.type !== "error" || t.source !== source);
  return kept.length === toasts.length ? toasts : kept;
}

/** The view that starts a job of this kind. */
export function originOf(kind: JobKind): TabId {
  return kind === "recording" ? "recorder" : "import";
}

export interface ShownTexts {
  transcription: string;
  summary: string;
  /** The history entry they are; null: none stored. */
  entryId: string | null;
  target: RedoTarget;
  /** A running chain has shown its transcript and not yet stored its own summary, which would replace a Redo's. */
  summaryPending: boolean;
}

/** The texts the transcription tab shows. */
export function shownTexts(state: RootState): ShownTexts {
  const { shown } = state;
  if (shown.kind === "entry") {
    return { ...shown, target: { jobId: null, entryId: shown.entryId }, summaryPending: false };
  }
  const job = shown.kind === "job" ? state.jobs.find((j) => j.id === shown.jobId) : undefined;
  if (!job) return { transcription: "", summary: "", entryId: null, target: { jobId: null, entryId: null }, summaryPending: false };
  return {
    transcription: job.transcription,
    summary: job.summary,
    entryId: job.entryId,
    target: { jobId: job.id, entryId: job.entryId },
    summaryPending: job.running && job.entryId === null,
  };
}

export function runningJobs(state: RootState, kind?: JobKind): Job[] {
  return state.jobs.filter((j) => j.running && (kind === undefined || j.kind === kind));
}

const READY_NOTE = (id: string): Toast => ({ id, message: TRANSCRIPT_READY, type: "info", duration: 5000 });

export function joinWaitingNote(subject: string): string {
  return `A recording is open: "${subject || "the meeting"}" will be recorded when it ends.`;
}

/** A finished job that is no longer shown needs no record. */
function prune(state: RootState): RootState {
  const shownJob = state.shown.kind === "job" ? state.shown.jobId : null;
  const jobs = state.jobs.filter((j) => j.running || j.id === shownJob);
  return jobs.length === state.jobs.length ? state : { ...state, jobs };
}

/** The jobs once the user goes from the screen on show to `next`: a job whose entry is stored and whose view is left. */
function jobsAfterLeaving(state: RootState, next: Screen): Job[] {
  const leaving = (j: Job) => j.sinceSaved === "stayed" && state.screen === originOf(j.kind) && next !== state.screen;
  return state.jobs.some(leaving) ? state.jobs.map((j) => (leaving(j) ? { ...j, sinceSaved: "left" as const } : j)) : state.jobs;
}

function withJob(state: RootState, id: string, change: (job: Job) => Job): RootState {
  const index = state.jobs.findIndex((j) => j.id === id);
  if (index < 0) return state;
  const jobs = state.jobs.slice();
  jobs[index] = change(jobs[index]!);
  return { ...state, jobs };
}

/** The transcription tab is on the screen: what it shows changes only by the user's act. */
function transcriptInView(state: RootState): boolean {
  return state.screen === "transcription";
}

/** Shows the job, unless the user is looking at something else on the transcription tab. */
function offerJob(state: RootState, id: string): RootState {
  if (state.shown.kind === "job" && state.shown.jobId === id) return state;
  if (transcriptInView(state)) return state;
  return prune({ ...state, shown: { kind: "job", jobId: id } });
}

export function rootStep(state: RootState, action: RootAction): RootState {
  switch (action.type) {
    case "secretsRead":
      return {
        ...state,
        secretsRead: true,
        ready: state.historyRead,
        settings: {
          ...state.settings,
          apiKey: action.apiKey,
          smtpConfig: { ...state.settings.smtpConfig, pass: action.smtpPassword },
        },
      };
    case "tabChosen":
      return { ...state, screen: action.tab, jobs: jobsAfterLeaving(state, action.tab) };
    case "settingsOpened":
      if (state.screen === "settings") return state;
      return {
        ...state,
        jobs: jobsAfterLeaving(state, "settings"),
        returnTab: state.screen === "history" ? "history" : "recorder",
        screen: "settings",
        settingsTab: action.tab ?? "general",
      };
    case "settingsClosed":
      return state.screen === "settings" ? { ...state, screen: state.returnTab } : state;
    case "settingsSaved":
      return {
        ...state,
        settings: action.settings,
        screen: state.screen === "settings" ? state.returnTab : state.screen,
      };
    case "modelChosen":
      return { ...state, selectedModel: action.model };
    case "toastAdded":
      return { ...state, toasts: withNote(state.toasts, action.toast) };
    case "toastRemoved":
      return { ...state, toasts: state.toasts.filter((t) => t.id !== action.id) };
    case "historyRead":
      return { ...state, history: action.history, historyRead: true, ready: state.secretsRead };
    case "historyMerged": {
      const { history } = mergeHistory(state.history, action.entries);
      return history === state.history ? state : { ...state, history };
    }
    case "entryRestored": {
      const history = restoreInHistory(state.history, action.entry);
      return history === state.history ? state : { ...state, history };
    }
    case "historyReplaced":
      return { ...state, history: action.history };
    case "entryDeleted":
      return { ...state, history: deleteFromHistory(state.history, action.id) };
    case "entryRenamed":
      return { ...state, history: renameInHistory(state.history, action.id, action.subject) };
    case "entryLoaded": {
      const { id, transcription, summary } = action.entry;
      return prune({ ...state, shown: { kind: "entry", entryId: id, transcription, summary }, screen: "transcription" });
    }
    case "jobStarted":
      if (state.jobs.some((j) => j.id === action.id)) return state;
      return {
        ...state,
        // A new import clears what the import view said of its last one. (A
        // recording's job starts at its stop; the recorder's errors go when
        // the next recording starts.)
        toasts: action.kind === "import" ? withoutErrorsOf(state.toasts, "import") : state.toasts,
        jobs: [
          ...state.jobs,
          { id: action.id, kind: action.kind, subject: action.subject, transcription: "", summary: "", entryId: null, running: true, sinceSaved: "unsaved" },
        ],
      };
    case "jobTranscription": {
      const next = withJob(state, action.id, (j) => ({ ...j, transcription: action.text, entryId: null }));
      // A job's first transcript puts it on show (unless the user reads something else there).
      return next === state || action.text === "" ? next : offerJob(next, action.id);
    }
    case "jobSummary":
      return withJob(state, action.id, (j) => ({ ...j, summary: action.text }));
    case "jobSaved": {
      const job = state.jobs.find((j) => j.id === action.id);
      if (!job) return state;
      const sinceSaved = state.screen === originOf(job.kind) ? "stayed" : "left";
      const next = withJob(state, action.id, (j) => ({
        ...j,
        sinceSaved,
        // The entry is the texts on show only when they are the ones stored.
        entryId: j.transcription === action.entry.transcription ? action.entry.id : j.entryId,
      }));
      return { ...next, history: [action.entry, ...state.history] };
    }
    case "jobCompleted": {
      const job = state.jobs.find((j) => j.id === action.id);
      if (!job) return state;
      const shownJob: Shown = { kind: "job", jobId: job.id };
      // Switch only for the user still on the view that started the job (not
      // one who left it after the entry was stored and came back), and never
      // away from an open recording.
      if (state.screen === originOf(job.kind) && job.sinceSaved !== "left" && !state.recording) {
        return prune({ ...state, screen: "transcription", shown: shownJob });
      }
      const noted = { ...state, toasts: withNote(state.toasts, READY_NOTE(action.toastId)) };
      if (state.screen === "settings" && !state.recording) {
        // Settings stays open; leaving it shows the transcript.
        return prune({ ...noted, returnTab: "transcription", shown: shownJob });
      }
      return offerJob(noted, job.id);
    }
    case "jobEnded":
      return prune(withJob(state, action.id, (j) => ({ ...j, running: false })));
    case "summaryRedone": {
      const { target, text } = action;
      let next = state;
      let entryId = target.entryId;
      if (target.jobId !== null) {
        const job = state.jobs.find((j) => j.id === target.jobId);
        if (job) {
          entryId = job.entryId ?? entryId;
          next = withJob(next, job.id, (j) => ({ ...j, summary: text }));
        }
      } else if (next.shown.kind === "entry" && next.shown.entryId === target.entryId) {
        next = { ...next, shown: { ...next.shown, summary: text } };
      }
      if (entryId === null) return next;
      const history = updateSummaryInHistory(next.history, entryId, text);
      return history === next.history ? next : { ...next, history };
    }
    case "recordingChanged": {
      const standingBy = action.open && action.standingBy;
      if (state.recording === action.open && state.standingBy === standingBy) return state;
      // A new recording starts with an empty transcript on show (not under the user's eyes).
      const shown: Shown = action.open && !state.recording && !transcriptInView(state) ? { kind: "nothing" } : state.shown;
      // A join waits for a recording, never for a stand-by; one that came
      // while the stand-by was just then turning into a recording waits too.
      const mustWait = action.open && !standingBy;
      const join = state.join && state.join.waiting !== mustWait ? { ...state.join, waiting: mustWait } : state.join;
      // A recording that opens is the recorder's next job: its old errors go.
      const toasts = action.open && !state.recording ? withoutErrorsOf(state.toasts, "recorder") : state.toasts;
      return prune({ ...state, recording: action.open, standingBy, shown, join, toasts });
    }
    case "joinRequested": {
      const waiting = state.recording && !state.standingBy;
      const join: PendingJoin = { id: state.nextJoinId, subject: action.subject, endsAt: action.endsAt, waiting };
      const toasts = waiting
        ? withNote(state.toasts, { id: action.toastId, message: joinWaitingNote(action.subject), type: "info", duration: 5000 })
        : state.toasts;
      return { ...state, join, nextJoinId: state.nextJoinId + 1, screen: "recorder", toasts };
    }
    case "joinTaken":
      return state.join?.id === action.id ? { ...state, join: null } : state;
    case "backupStarted":
      return { ...state, backup: { ...state.backup, running: true } };
    case "backupMissed":
      return state.backup.running ? { ...state, backup: { ...state.backup, missed: true } } : state;
    case "backupEnded": {
      const { missed, armed } = state.backup;
      return {
        ...state,
        lastBackupDate: action.doneAt ?? state.lastBackupDate,
        backup: { running: false, missed: false, armed: missed ? armed + 1 : armed },
      };
    }
  }
}
