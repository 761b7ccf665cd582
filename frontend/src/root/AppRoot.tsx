import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Settings } from "lucide-react";
import { ToastStack } from "../components/ui/Toasts";
import { invoke } from "../lib/bridge";
import {
  backupText,
  buildBackup,
  createHistoryFiles,
  dailyBackupDue,
  dailyBackupFile,
  loadHistory,
  loadSecrets,
  makeHistoryEntry,
  openHistoryStore,
  readSettings,
  savedValues,
  SECRET_NAMES,
  setFileNameInHistory,
  startSettings,
  storageFailureText,
  storeSecret,
  withRecordingsFolder,
  toHistory,
  readJson,
  KEYS,
  UNTITLED_SUBJECT,
  type HistoryStore,
  type KeyValueStore,
  type Secrets,
} from "../storage";
import type {
  AddToast,
  HistoryEntry,
  JobKind,
  JobOutputs,
  OnHistoryImport,
  OnOpenSettings,
  OnSaveSettings,
  SettingsTab,
  StartJob,
  TabId,
  Toast,
} from "../types";
import { persistRootState } from "./persistence";
import { lazyView } from "./lazyView";
import { initialRootState, joinWaitingNote, rootStep, runningJobs, shownTexts, TRANSCRIPT_READY, type RootAction } from "./rootState";
import { createStore, useStore } from "./store";
import { TabBar } from "./TabBar";
import { HistoryView, ImportView, loadHistoryView, MeetingsView, RecorderView, TranscriptionView } from "./views";

const SettingsView = lazyView(() => import("../views/settings").then((m) => m.SettingsView));

export { TRANSCRIPT_READY };

/** How long the root waits after a change before it checks for the daily backup. */
const BACKUP_DELAY_MS = 5000;

const storage = (): KeyValueStore => window.localStorage;

/** How long the notification of a deletion offers its "Undo". */
export const UNDO_DELETE_MS = 10_000;

/** The history's store, opened once per page; null (and the error logged) when IndexedDB fails. */
function openHistory(): Promise<HistoryStore | null> {
  return openHistoryStore().catch((error: unknown) => {
    console.error("Failed to open the history database:", error);
    return null;
  });
}

/** A fresh id for a notification or a job: milliseconds since the epoch and a random number. */
const freshId = () => `${Date.now()}${Math.random()}`;

export interface AppRootProps {
  /** The secrets' reading, when the page began it before the first render. */
  secrets?: Promise<Secrets>;
}

/**
 * The top of the front end: owns the settings, the history and the secrets,
 * hands them to the views, runs their chains as jobs, and writes history
 * files and daily backups. Its state lives in one store (rootState.ts); the
 * callbacks here dispatch to it and do what must leave the page.
 */
export function AppRoot({ secrets: secretsOnStart }: AppRootProps) {
  const [state, store] = useStore(() => {
    const stored = readSettings(storage());
    return createStore(rootStep, initialRootState(startSettings(stored), stored));
  });
  const [historyStore] = useState(openHistory);
  const { ready, screen: currentTab, settings, selectedModel, lastBackupDate, history, toasts } = state;

  const addToast = useCallback<AddToast>(
    (message, type = "info", duration = 3000, action) =>
      store.dispatch({ type: "toastAdded", toast: { id: freshId(), message, type, duration, ...(action && { action }) } satisfies Toast }),
    [store],
  );
  // The notes of the views whose errors their next job clears.
  const noteOf = useCallback(
    (source: TabId): AddToast =>
      (message, type = "info", duration = 3000) =>
        store.dispatch({ type: "toastAdded", toast: { id: freshId(), message, type, duration, source } satisfies Toast }),
    [store],
  );
  const recorderNotes = useMemo(() => noteOf("recorder"), [noteOf]);
  const importNotes = useMemo(() => noteOf("import"), [noteOf]);

  // Every write of what the root keeps happens in the persistence module.
  // Made once for the root's life, which is the page's.
  const [persistence] = useState(() =>
    persistRootState(store, {
      local: storage,
      history: historyStore,
      report: (text) => addToast(text, "error", 10000),
    }),
  );
  const commit = useCallback((action: RootAction) => store.dispatch(action), [store]);

  // Start-up: the secrets come from the secret store, older copies in local
  // storage are moved there; the views are drawn once all three are read.
  // Read once, also where a development render runs effects twice.
  const started = useRef(false);
  // The recordings folder when the settings name none (withRecordingsFolder);
  // "" until the native side has answered.
  const defaultRecordingsFolder = useRef("");
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (secretsOnStart ?? loadSecrets(invoke, storage())).then((secrets) =>
      store.dispatch({ type: "secretsRead", apiKey: secrets.apiKey, smtpPassword: secrets.smtpPassword }),
    );
    invoke("get_default_recordings_folder").then(
      (folder) => {
        defaultRecordingsFolder.current = folder;
        const current = store.getState().settings;
        const settled = withRecordingsFolder(current, folder);
        if (settled === current) return;
        // Kept for this session even when it could not be stored (said once).
        persistence.saveSettings(settled);
        store.dispatch({ type: "settingsSaved", settings: settled });
      },
      (error: unknown) => console.error("No default recordings folder:", error),
    );
    void historyStore
      .then((db) => {
        if (db) return loadHistory(db, storage());
        // Without the database the list of an earlier version is still shown.
        return { history: toHistory(readJson(storage(), KEYS.history)) ?? [], moveFailed: new Error("the history database is not available") };
      })
      .catch((error: unknown) => ({ history: [] as HistoryEntry[], moveFailed: error }))
      .then(({ history, moveFailed }) => {
        store.dispatch({ type: "historyRead", history });
        if (moveFailed !== undefined) {
          console.error("Failed to read or move the history:", moveFailed);
          addToast(storageFailureText("the history was not stored in the database", moveFailed), "error", 10000);
        }
      });
  }, []);

  // A long history's tab draws its first cards without waiting for its code.
  useEffect(() => {
    if (ready) void loadHistoryView().catch((error: unknown) => console.error("Failed to load the history view:", error));
  }, [ready]);

  const removeToast = useCallback((id: string) => store.dispatch({ type: "toastRemoved", id }), [store]);

  // Each entry's Markdown file: a name of its own, rewritten by a later Redo.
  const historyFiles = useMemo(() => createHistoryFiles(invoke), []);
  const fileWritten = useCallback(
    (id: string) => (filename: string) => {
      const before = store.getState().history;
      const after = setFileNameInHistory(before, id, filename);
      if (after !== before) commit({ type: "historyReplaced", history: after });
      addToast("Transcript saved to file", "success");
    },
    [store, commit, addToast],
  );
  const fileFailed = useCallback((error: unknown) => addToast(`Failed to save file: ${String(error)}`, "error"), [addToast]);

  /** The Markdown file first: it is the durable copy, whatever local storage says. */
  const writeMarkdown = useCallback(
    (entry: HistoryEntry) => {
      const { savePath } = store.getState().settings;
      if (savePath === "") return;
      historyFiles.writeNew(savePath, entry).then(fileWritten(entry.id), fileFailed);
    },
    [store, historyFiles, fileWritten, fileFailed],
  );

  // Ids of deleted entries that "Undo" may still bring back: no new entry takes one.
  const undoable = useRef(new Set<string>());
  const idTaken = useCallback(
    (id: string) => undoable.current.has(id) || store.getState().history.some((e) => e.id === id),
    [store],
  );

  const startJob = useCallback<StartJob>(
    (kind: JobKind, subject: string): JobOutputs => {
      const id = freshId();
      store.dispatch({ type: "jobStarted", id, kind, subject });
      return {
        setTranscription: (text) => store.dispatch({ type: "jobTranscription", id, text }),
        setSummary: (text) => store.dispatch({ type: "jobSummary", id, text }),
        saveToHistory: (transcription, summary) => {
          const entry = makeHistoryEntry(transcription, summary, subject, new Date(), idTaken);
          if (!entry) return;
          writeMarkdown(entry);
          commit({ type: "jobSaved", id, entry });
        },
        complete: () => store.dispatch({ type: "jobCompleted", id, toastId: freshId() }),
        end: () => store.dispatch({ type: "jobEnded", id }),
      };
    },
    [store, commit, writeMarkdown, idTaken],
  );

  // Bound to what is on show now: a summary asked for entry A and answered
  // after entry B was opened goes to A, and is shown only while A still is.
  const onShow = shownTexts(state);
  const { jobId: targetJob, entryId: targetEntry } = onShow.target;
  const onUpdateSummary = useMemo(() => {
    const target = { jobId: targetJob, entryId: targetEntry };
    return (text: string) => {
      const before = store.getState().history;
      commit({ type: "summaryRedone", target, text });
      const after = store.getState().history;
      if (after === before) return;
      // The entry whose summary changed gets its Markdown file written again.
      const entry = after.find((e, i) => e !== before[i]);
      const folder = store.getState().settings.savePath;
      if (entry && folder !== "") historyFiles.rewrite(folder, entry).then(fileWritten(entry.id), fileFailed);
    };
  }, [targetJob, targetEntry, store, commit, historyFiles, fileWritten, fileFailed]);

  // Deletes at once; the notification offers to bring the entry back, in its place.
  const onDelete = useCallback(
    (id: string) => {
      const entry = store.getState().history.find((e) => e.id === id);
      if (!entry) return;
      commit({ type: "entryDeleted", id });
      undoable.current.add(id);
      const expire = window.setTimeout(() => undoable.current.delete(id), UNDO_DELETE_MS + 1000);
      addToast(`Deleted "${entry.subject || UNTITLED_SUBJECT}"`, "info", UNDO_DELETE_MS, {
        label: "Undo",
        run: () => {
          window.clearTimeout(expire);
          undoable.current.delete(id);
          commit({ type: "entryRestored", entry });
        },
      });
    },
    [store, commit, addToast],
  );
  const onRename = useCallback((id: string, subject: string) => commit({ type: "entryRenamed", id, subject }), [commit]);
  const onLoad = useCallback((entry: HistoryEntry) => store.dispatch({ type: "entryLoaded", entry }), [store]);
  // Merged into the history as it is now, entries stored a moment ago included.
  const onHistoryImport = useCallback<OnHistoryImport>(
    (entries) => {
      const before = store.getState().history.length;
      commit({ type: "historyMerged", entries });
      return store.getState().history.length - before;
    },
    [store, commit],
  );
  const onTabChange = useCallback((tab: TabId) => store.dispatch({ type: "tabChosen", tab }), [store]);

  const onModelChange = useCallback(
    (model: string) => store.dispatch({ type: "modelChosen", model }),
    [store],
  );
  const onStartRecording = useCallback(
    (subject?: string, endsAt?: number | null) =>
      store.dispatch({ type: "joinRequested", subject: subject ?? "", endsAt: endsAt ?? null, toastId: freshId() }),
    [store],
  );
  const onJoinTaken = useCallback((id: number) => store.dispatch({ type: "joinTaken", id }), [store]);
  const onRecordingChange = useCallback(
    (open: boolean, standingBy: boolean) => store.dispatch({ type: "recordingChanged", open, standingBy }),
    [store],
  );

  const closeSettings = useCallback(() => store.dispatch({ type: "settingsClosed" }), [store]);

  // All or nothing: the form stays open with its edits when local storage
  // refuses them, and the secrets are stored only with the rest.
  const onSave = useCallback<OnSaveSettings>(
    (edited) => {
      const saved = withRecordingsFolder(edited, defaultRecordingsFolder.current);
      if (!persistence.saveSettings(saved)) return false;
      store.dispatch({ type: "settingsSaved", settings: saved });
      const secretFailed = (error: unknown) => addToast(`Failed to store a secret in the keyring: ${String(error)}`, "error");
      storeSecret(invoke, SECRET_NAMES.apiKey, saved.apiKey).catch(secretFailed);
      storeSecret(invoke, SECRET_NAMES.smtpPassword, saved.smtpConfig.pass).catch(secretFailed);
      return true;
    },
    [store, addToast, persistence],
  );

const openSettings: OnOpenSettings = (tab?: SettingsTab) => store.dispatch({ type: "settingsOpened", tab });

  // The daily backup: 5 s after the page is ready and after every change of
  // what a backup holds, at most once per UTC day. The document is rebuilt
  // only when one of its values changes: not for the API key, and not for a
  // save that changes none of them. A backup that comes due while one runs
  // is tried again once that one has ended.
  const backupDoc = useMemo(
    () => buildBackup({ ...settings, history }),
    [...savedValues(settings), history],
  );
  const { dailyBackupEnabled, dailyBackupPath, savePath } = settings;
  const backupArmed = state.backup.armed;
  useEffect(() => {
    if (!ready || !dailyBackupEnabled) return;
    const timer = window.setTimeout(() => {
      const now = new Date();
      const current = store.getState();
      if (!dailyBackupDue(current.lastBackupDate, now)) return;
      if (current.backup.running) {
        store.dispatch({ type: "backupMissed" });
        return;
      }
      const path = dailyBackupFile(dailyBackupPath, savePath, now);
      if (path === null) return;
      store.dispatch({ type: "backupStarted" });
      invoke("save_text_file", { path, content: backupText(backupDoc) })
        .then(() => {
          const done = new Date().toISOString();
          store.dispatch({ type: "backupEnded", doneAt: done });
          console.log("Auto-backup completed:", path);
        })
        .catch((error: unknown) => {
          console.error("Backup failed:", error);
          store.dispatch({ type: "backupEnded", doneAt: null });
        });
    }, BACKUP_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [ready, dailyBackupEnabled, lastBackupDate, backupDoc, dailyBackupPath, savePath, backupArmed]);

  const showSettings = currentTab === "settings";
  const { join } = state;
  const importMounted = currentTab === "import" || runningJobs(state, "import").length > 0;

  return (
    <div data-testid="app-root" data-ready={ready} className="flex h-screen flex-col overflow-hidden bg-background text-foreground select-none">
      {ready && (
        <>
          {!showSettings && (
            <header className="relative z-10 flex items-center justify-center border-b bg-background/80 px-4 py-3 backdrop-blur">
              <TabBar currentTab={currentTab} onTabChange={onTabChange} />
              <button
                type="button"
                aria-label="Settings"
                title="Settings"
                data-testid="open-settings"
                onClick={() => openSettings()}
                className="absolute right-4 top-1/2 -translate-y-1/2 rounded-md p-2 text-muted-foreground transition-colors hover:bg-secondary hover:text-foreground"
              >
                <Settings size={20} />
              </button>
            </header>
          )}
          {showSettings && (
            <div className="min-h-0 flex-1">
              <SettingsView
                {...settings}
                onSave={onSave}
                onClose={closeSettings}
                lastBackupDate={lastBackupDate}
                history={history}
                onHistoryImport={onHistoryImport}
                initialTab={state.settingsTab}
                addToast={addToast}
              />
            </div>
          )}
          <main className={showSettings ? "hidden" : "relative min-h-0 flex-1 overflow-auto"}>
            {join?.waiting && (
              <p role="status" data-testid="join-waiting" className="mx-auto mt-4 w-fit max-w-2xl rounded-md border border-blue-200 bg-blue-50 px-4 py-2 text-sm text-blue-800">
                {joinWaitingNote(join.subject)}
              </p>
            )}
            {/* Stays alive on every tab, so a recording survives tab changes. */}
            <div data-view="recorder" hidden={currentTab !== "recorder"} className="h-full">
              <RecorderView
                apiKey={settings.apiKey}
                productId={settings.productId}
                prompts={settings.prompts}
                startJob={startJob}
                savePath={settings.savePath}
                join={join && !join.waiting ? join : null}
                onJoinTaken={onJoinTaken}
                onRecordingChange={onRecordingChange}
                addToast={recorderNotes}
                selectedModel={selectedModel}
                onModelChange={onModelChange}
                isVisible={currentTab === "recorder"}
                blockedApps={settings.blockedApps}
                onOpenSettings={openSettings}
              />
            </div>
            {/* Stays alive while an import runs, so that it still knows it is busy when its tab is entered again. */}
            {importMounted && (
              <div data-view="import" hidden={currentTab !== "import"} className="h-full">
                <ImportView
                  apiKey={settings.apiKey}
                  productId={settings.productId}
                  prompts={settings.prompts}
                  selectedModel={selectedModel}
                  startJob={startJob}
                  addToast={importNotes}
                />
              </div>
            )}
            {currentTab === "transcription" && (
              <div data-view="transcription" className="h-full">
                <TranscriptionView
                  transcription={onShow.transcription}
                  summary={onShow.summary}
                  smtpConfig={settings.smtpConfig}
                  apiKey={settings.apiKey}
                  productId={settings.productId}
                  prompts={settings.prompts}
                  selectedModel={selectedModel}
                  summaryPending={onShow.summaryPending}
                  emailTemplates={settings.emailTemplates}
                  onUpdateSummary={onUpdateSummary}
                  addToast={addToast}
                />
              </div>
            )}
            {currentTab === "meetings" && (
              <div data-view="meetings" className="h-full">
                <MeetingsView
                  azureClientId={settings.azureConfig.clientId}
                  onStartRecording={onStartRecording}
                  apiKey={settings.apiKey}
                  productId={settings.productId}
                  selectedModel={selectedModel}
                  onModelChange={onModelChange}
                  onOpenSettings={openSettings}
                  addToast={addToast}
                />
              </div>
            )}
            {currentTab === "history" && (
              <div data-view="history" className="h-full">
                <HistoryView
                  history={history}
                  onLoad={onLoad}
                  onDelete={onDelete}
                  onRename={onRename}
                  smtpConfig={settings.smtpConfig}
                  emailTemplates={settings.emailTemplates}
                  addToast={addToast}
                />
              </div>
            )}
          </main>
        </>
      )}
      <ToastStack toasts={toasts} removeToast={removeToast} />
    </div>
  );
}
