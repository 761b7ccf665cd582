import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Settings } from "lucide-react";
import { ToastStack } from "../components/ui/Toasts";
import { invoke } from "../lib/bridge";
import {
  backupText,
  buildBackup,
  dailyBackupDue,
  dailyBackupFile,
  deleteFromHistory,
  historyMarkdown,
  KEYS,
  loadSecrets,
  makeHistoryEntry,
  readSettings,
  renameInHistory,
  savedValues,
  SECRET_NAMES,
  settingsFromSave,
  startSettings,
  storeSecret,
  updateSummaryInHistory,
  writeHistory,
  writeSettings,
  type KeyValueStore,
  type Secrets,
} from "../storage";
import type { AddToast, AppSettings, HistoryEntry, OnOpenSettings, OnSaveSettings, SaveToHistory, Screen, SettingsTab, TabId, Toast } from "../types";
import { lazyView } from "./lazyView";
import { TabBar } from "./TabBar";
import { HistoryView, ImportView, MeetingsView, RecorderView, TranscriptionView } from "./views";

const SettingsView = lazyView(() => import("../views/settings").then((m) => m.SettingsView));

/** Shown instead of the switch to the transcript while the Settings form is open. */
export const TRANSCRIPT_READY = "Transcript ready";

interface Shown {
  transcription: string;
  summary: string;
  /** The history entry these texts are, by id; null while they are none. */
  entryId: string | null;
}
const NOTHING_SHOWN: Shown = { transcription: "", summary: "", entryId: null };

/** How long the root waits after a change before it checks for the daily backup. */
const BACKUP_DELAY_MS = 5000;

const storage = (): KeyValueStore => window.localStorage;

export interface AppRootProps {
  /** The secrets' reading, when the page began it before the first render. */
  secrets?: Promise<Secrets>;
}

/**
 * The top of the front end: owns the settings, the history and the secrets,
 * hands them to the views, and writes history files and daily backups.
 */
export function AppRoot({ secrets: secretsOnStart }: AppRootProps) {
  const [initial] = useState(() => readSettings(storage()));

  const [ready, setReady] = useState(false);
  const [currentTab, setCurrentTab] = useState<Screen>("recorder");
  const [returnTab, setReturnTab] = useState<TabId>("recorder");
  const [settingsTab, setSettingsTab] = useState<SettingsTab>("general");
  const [autoStart, setAutoStart] = useState(false);
  const [recordingSubject, setRecordingSubject] = useState("");
  const [toasts, setToasts] = useState<Toast[]>([]);

  // The ten values the Settings form edits, changed only as a whole: by the
  // secrets' reading at start-up and by saving the form.
  const [settings, setSettings] = useState<AppSettings>(() => startSettings(initial));
  const [selectedModel, setSelectedModel] = useState(initial.selectedModel);
  const [lastBackupDate, setLastBackupDate] = useState(initial.lastBackupDate);
  // What the transcription tab shows, and the history entry it is (null: none yet).
  const [shown, setShownState] = useState<Shown>(NOTHING_SHOWN);
  const [history, setHistoryState] = useState<HistoryEntry[]>(initial.history);

  // Callbacks run long after the render that made them (a recording's chain
  // finishes minutes later), so they read the state through these refs.
  const latest = useRef({ recordingSubject, savePath: settings.savePath, currentTab });
  latest.current = { recordingSubject, savePath: settings.savePath, currentTab };
  // Changed at once by every call, so that a chain's texts and its history
  // entry, made in one go, see each other.
  const shownRef = useRef(shown);
  const show = useCallback((change: Partial<Shown>) => {
    shownRef.current = { ...shownRef.current, ...change };
    setShownState(shownRef.current);
  }, []);
  // A new transcript is no history entry until saveToHistory makes it one.
  const setTranscription = useCallback((text: string) => show({ transcription: text, entryId: null }), [show]);
  const setSummary = useCallback((text: string) => show({ summary: text }), [show]);
  // The history as last changed: changes apply in the order they are made,
  // each on top of the one before, and each is stored at once.
  const historyRef = useRef(history);

  const commitHistory = useCallback((next: HistoryEntry[]) => {
    historyRef.current = next;
    setHistoryState(next);
    writeHistory(storage(), next);
  }, []);

  // Start-up: the secrets come from the secret store, older copies in local
  // storage are moved there; the views are drawn once all three are read.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (secretsOnStart ?? loadSecrets(invoke, storage())).then((secrets) => {
      setSettings((s) => ({ ...s, apiKey: secrets.apiKey, smtpConfig: { ...s.smtpConfig, pass: secrets.smtpPassword } }));
      setReady(true);
    });
  }, []);

  const addToast = useCallback<AddToast>((message, type = "info", duration = 3000) => {
    const toast: Toast = { id: `${Date.now()}${Math.random()}`, message, type, duration };
    setToasts((list) => [...list, toast]);
  }, []);

  const removeToast = useCallback((id: string) => {
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const saveToHistory = useCallback<SaveToHistory>(
    (text, summaryText, subject) => {
      const now = latest.current;
      const onShow = shownRef.current;
      const entry = makeHistoryEntry(
        text ?? onShow.transcription,
        summaryText ?? onShow.summary,
        subject ?? now.recordingSubject,
        new Date(),
      );
      if (!entry) return;
      commitHistory([entry, ...historyRef.current]);
      // The texts on show are this entry's: a later Redo fills this one.
      if (onShow.transcription === entry.transcription) show({ entryId: entry.id });
      if (now.savePath === "") return;
      invoke("save_text_file", { path: `${now.savePath}/${entry.filename}`, content: historyMarkdown(entry) })
        .then(() => addToast("Transcript saved to file", "success"))
        .catch((error: unknown) => addToast(`Failed to save file: ${String(error)}`, "error"));
    },
    [addToast, commitHistory, show],
  );

  // Bound to what is on show now: a summary asked for entry A and answered
  // after entry B was opened goes to A, and is shown only while A still is.
  const onUpdateSummary = useMemo(() => {
    const asked = { entryId: shown.entryId, transcription: shown.transcription };
    return (text: string) => {
      const onShow = shownRef.current;
      if (onShow.entryId === asked.entryId && onShow.transcription === asked.transcription) show({ summary: text });
      if (asked.entryId === null) return;
      const next = updateSummaryInHistory(historyRef.current, asked.entryId, text);
      if (next !== historyRef.current) commitHistory(next);
    };
  }, [shown.entryId, shown.transcription, show, commitHistory]);

  const onDelete = useCallback((id: string) => commitHistory(deleteFromHistory(historyRef.current, id)), [commitHistory]);
  const onRename = useCallback(
    (id: string, subject: string) => commitHistory(renameInHistory(historyRef.current, id, subject)),
    [commitHistory],
  );
  const onLoad = useCallback(
    (entry: HistoryEntry) => {
      show({ transcription: entry.transcription, summary: entry.summary, entryId: entry.id });
      setCurrentTab("transcription");
    },
    [show],
  );

  // A chain that ends while Settings is open leaves the form alone: the
  // transcript waits behind the notification until Settings is left.
  const showTranscription = useCallback(() => {
    if (latest.current.currentTab === "settings") {
      setReturnTab("transcription");
      addToast(TRANSCRIPT_READY, "info", 5000);
      return;
    }
    setCurrentTab("transcription");
  }, [addToast]);
  const onAutoStartHandled = useCallback(() => setAutoStart(false), []);
  const onSubjectHandled = useCallback(() => setRecordingSubject(""), []);
  const onModelChange = useCallback((model: string) => {
    setSelectedModel(model);
    storage().setItem(KEYS.selectedModel, model);
  }, []);
  const onStartRecording = useCallback((subject?: string) => {
    setCurrentTab("recorder");
    setRecordingSubject(subject ?? "");
    setAutoStart(true);
  }, []);

  const closeSettings = useCallback(() => setCurrentTab(returnTab), [returnTab]);

  const onSave = useCallback<OnSaveSettings>(
    (...args) => {
      const saved = settingsFromSave(...args);
      setSettings(saved);
      writeSettings(storage(), saved);
      const secretFailed = (error: unknown) => addToast(`Failed to store a secret in the keyring: ${String(error)}`, "error");
      storeSecret(invoke, SECRET_NAMES.apiKey, saved.apiKey).catch(secretFailed);
      storeSecret(invoke, SECRET_NAMES.smtpPassword, saved.smtpConfig.pass).catch(secretFailed);
      setCurrentTab(returnTab);
    },
    [addToast, returnTab],
  );

  const openSettings: OnOpenSettings = (tab: SettingsTab = "general") => {
    setReturnTab(currentTab === "history" ? "history" : "recorder");
    setSettingsTab(tab);
    setCurrentTab("settings");
  };

  // The daily backup: 5 s after the page is ready and after every change of
  // what a backup holds, at most once per UTC day. The document is rebuilt
  // only when one of its values changes: not for the API key, and not for a
  // save that changes none of them.
  const backupDoc = useMemo(
    () => buildBackup({ ...settings, history }),
    [...savedValues(settings), history],
  );
  const { dailyBackupEnabled, dailyBackupPath, savePath } = settings;
  const backupRunning = useRef(false);
  useEffect(() => {
    if (!ready || !dailyBackupEnabled) return;
    const timer = window.setTimeout(() => {
      const now = new Date();
      if (!dailyBackupDue(lastBackupDate, now) || backupRunning.current) return;
      const path = dailyBackupFile(dailyBackupPath, savePath, now);
      if (path === null) return;
      backupRunning.current = true;
      invoke("save_text_file", { path, content: backupText(backupDoc) })
        .then(() => {
          const done = new Date().toISOString();
          storage().setItem(KEYS.lastBackupDate, done);
          setLastBackupDate(done);
          console.log("Auto-backup completed:", path);
        })
        .catch((error: unknown) => console.error("Backup failed:", error))
        .finally(() => {
          backupRunning.current = false;
        });
    }, BACKUP_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [ready, dailyBackupEnabled, lastBackupDate, backupDoc, dailyBackupPath, savePath]);

  const showSettings = currentTab === "settings";

  return (
    <div data-testid="app-root" data-ready={ready} className="flex h-screen flex-col overflow-hidden bg-background text-foreground select-none">
      {ready && (
        <>
          {!showSettings && (
            <header className="relative z-10 flex items-center justify-center border-b bg-background/80 px-4 py-3 backdrop-blur">
              <TabBar currentTab={currentTab} onTabChange={setCurrentTab} />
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
                onHistoryUpdate={commitHistory}
                initialTab={settingsTab}
                addToast={addToast}
              />
            </div>
          )}
          <main className={showSettings ? "hidden" : "relative min-h-0 flex-1 overflow-auto"}>
            {/* Stays alive on every tab, so a recording survives tab changes. */}
            <div data-view="recorder" hidden={currentTab !== "recorder"} className="h-full">
              <RecorderView
                apiKey={settings.apiKey}
                productId={settings.productId}
                prompts={settings.prompts}
                setTranscription={setTranscription}
                setSummary={setSummary}
                onSaveToHistory={saveToHistory}
                savePath={settings.savePath}
                onRecordingComplete={showTranscription}
                autoStart={autoStart}
                recordingSubject={recordingSubject}
                onAutoStartHandled={onAutoStartHandled}
                onSubjectHandled={onSubjectHandled}
                addToast={addToast}
                selectedModel={selectedModel}
                onModelChange={onModelChange}
                isVisible={currentTab === "recorder"}
                blockedApps={settings.blockedApps}
                onOpenSettings={openSettings}
              />
            </div>
            {currentTab === "import" && (
              <div data-view="import" className="h-full">
                <ImportView
                  apiKey={settings.apiKey}
                  productId={settings.productId}
                  prompts={settings.prompts}
                  selectedModel={selectedModel}
                  onSaveToHistory={saveToHistory}
                  onComplete={showTranscription}
                  addToast={addToast}
                  setTranscription={setTranscription}
                  setSummary={setSummary}
                />
              </div>
            )}
            {currentTab === "transcription" && (
              <div data-view="transcription" className="h-full">
                <TranscriptionView
                  transcription={shown.transcription}
                  summary={shown.summary}
                  smtpConfig={settings.smtpConfig}
                  apiKey={settings.apiKey}
                  productId={settings.productId}
                  prompts={settings.prompts}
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
