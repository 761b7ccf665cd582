// The front end's records, the callbacks the root hands down, and the
// properties of every view. Field order in the interfaces is the order in
// which the records are written as JSON.

// ---------------------------------------------------------------------------
// Records of the front end

export type ToastType = "success" | "error" | "info";

/** One notification on show. */
export interface Toast {
  /** Milliseconds since the epoch followed directly by a random number in [0, 1). */
  id: string;
  message: string;
  type: ToastType;
  /** Milliseconds the toast stays; 3000 when the caller gave none. */
  duration: number;
  /** A button on the toast (e.g. "Undo"); using it also closes the toast. */
  action?: ToastAction;
  /** The view that raised it, for the views whose next job clears their errors. */
  source?: TabId;
}

export interface ToastAction {
  label: string;
  run: () => void;
}

/** One summary prompt. */
export interface SummaryPrompt {
  /** "1".."3" for the built-in prompts, else the creation time in milliseconds. */
  id: string;
  name: string;
  /** The whole instruction sent as summarize_text's `prompt`. */
  content: string;
  /** Lower-case words counted in a transcript to choose the prompt. */
  keywords?: string[];
}

/** One e-mail template; subject and body may hold {{date}}, {{subject}}, {{summary}}. */
export interface EmailTemplate {
  id: string;
  name: string;
  subject: string;
  body: string;
}

/** SMTP settings as the front end holds them (all text). */
export interface SmtpSettings {
  host: string;
  /** Decimal text, "587" by default. */
  port: string;
  user: string;
  /** The password; in memory only, it lives in the secret store. */
  pass: string;
  /** The sender's address. */
  sender: string;
  senderName: string;
}

/** The Microsoft sign-in settings. */
export interface AzureSettings {
  clientId: string;
  /** Stored, exported and imported; nothing uses it. */
  tenantId: string;
}

/** One finished transcription. */
export interface HistoryEntry {
  /**
   * Creation time in milliseconds as decimal text; an entry made in the same
   * millisecond as another has "-" and a number after it. Unique.
   */
  id: string;
  /** Creation time as a local date and time text. */
  date: string;
  transcription: string;
  summary: string;
  subject: string;
  /** Name of the Markdown file written for the entry; kept on rename. */
  filename: string;
}

/** The SMTP part of a backup: the settings without the password. */
export type BackupSmtp = Omit<SmtpSettings, "pass">;

/** A configuration backup document (export and daily backup). */
export interface ConfigBackup {
  productId: string;
  prompts: SummaryPrompt[];
  savePath: string;
  smtp: BackupSmtp;
  azure: AzureSettings;
  emailTemplates: EmailTemplate[];
  /** Newest first. */
  history: HistoryEntry[];
  dailyBackup: { enabled: boolean; path: string };
  blockedApps: string[];
}

// ---------------------------------------------------------------------------
// Records shared with the native side

/** An input device: both fields are the device's name. */
export interface AudioDevice {
  id: string;
  name: string;
}

/** A language model offered by the AI service. */
export interface ModelInfo {
  id: string;
  name: string;
}

/** A running regular application. */
export interface RunningApp {
  name: string;
  bundle_id: string;
}

/** Answer of get_audio_metadata. */
export interface AudioMetadata {
  /** Seconds. */
  duration: number;
  /** Bytes. */
  size: number;
  /** The file's extension. */
  format: string;
}

/** SMTP settings as send_smtp_email takes them. */
export interface SmtpConfig {
  host: string;
  port: number;
  username: string;
  password: string;
  sender_email: string;
  sender_name: string;
}

/** One e-mail as send_smtp_email takes it. */
export interface EmailMessage {
  to: string[];
  subject: string;
  body_html: string;
}

/** A calendar event as the calendar service returns it; only the fields read are typed. */
/** A sign-in's or a refresh's access token and its lifetime in seconds (null when not said). */
export interface AuthTokens {
  accessToken: string;
  expiresIn: number | null;
}

export interface CalendarEvent {
  id?: string;
  subject?: string;
  /** `dateTime` is UTC without a zone suffix. */
  start?: { dateTime?: string; timeZone?: string };
  end?: { dateTime?: string; timeZone?: string };
  location?: { displayName?: string };
  onlineMeeting?: { joinUrl?: string } | null;
  body?: { contentType?: string; content?: string };
  bodyPreview?: string;
  attendees?: Array<{
    status?: { response?: string };
    emailAddress?: { name?: string; address?: string };
  }>;
  [field: string]: unknown;
}

export type LogLevel = "TRACE" | "DEBUG" | "INFO" | "WARN" | "ERROR" | "SUCCESS";

/** Payload of "log-event". */
export interface LogEvent {
  level: LogLevel;
  message: string;
  /** Local time "%H:%M:%S". */
  timestamp: string;
}

/** Payload of "vad-event". */
export interface VadEvent {
  is_speech: boolean;
  probability: number;
}

/** `mode` of start_recording. */
export type RecordingMode = "voice" | "meeting";

/**
 * The ten values that the Settings form edits and saving it hands back: the
 * root holds them as one object, and the Settings form a copy of it.
 */
export interface AppSettings {
  /** In memory only; it lives in the secret store. */
  apiKey: string;
  productId: string;
  prompts: SummaryPrompt[];
  savePath: string;
  smtpConfig: SmtpSettings;
  azureConfig: AzureSettings;
  emailTemplates: EmailTemplate[];
  dailyBackupEnabled: boolean;
  dailyBackupPath: string;
  blockedApps: string[];
}

// ---------------------------------------------------------------------------
// Navigation

export type TabId = "recorder" | "import" | "transcription" | "meetings" | "history";
export type Screen = TabId | "settings";
/** The tabs of the Settings screen. */
export type SettingsTab = "general" | "prompts" | "email" | "backup" | "apps" | "logs";
/** Opens the Settings screen on `tab` ("general" when none is given). */
export type OnOpenSettings = (tab?: SettingsTab) => void;

// ---------------------------------------------------------------------------
// Callbacks

/** Shows a notification; type "info" and 3000 ms unless given. */
export type AddToast = (message: string, type?: ToastType, duration?: number, action?: ToastAction) => void;
/** Stores a chain's history entry under the chain's own subject. */
export type SaveToHistory = (transcription: string, summary: string) => void;
export type SetText = (text: string) => void;
export type OnModelChange = (modelId: string) => void;
/** Merges a backup's entries into the history; answers how many were new. */
export type OnHistoryImport = (entries: HistoryEntry[]) => number;
/** A join: the meeting's subject and its scheduled end (milliseconds since the epoch), when known. */
export type OnStartRecording = (subject?: string, endsAt?: number | null) => void;

export type JobKind = "recording" | "import";
/**
 * What one processing chain reports to the root. Each chain gets its own,
 * and everything it reports goes into its own record: two chains at once
 * never write each other's texts.
 */
export interface JobOutputs {
  setTranscription: SetText;
  setSummary: SetText;
  /** Stores the job's history entry (under the job's subject) and writes its Markdown file. */
  saveToHistory: (transcription: string, summary: string) => void;
  /** The job has a transcript to show: the root switches to it or says it is ready. */
  complete: () => void;
  /** The chain has ended, whatever its outcome. */
  end: () => void;
}
/** Begins a job; `subject` names its history entry ("" gives "Untitled Recording"). */
export type StartJob = (kind: JobKind, subject: string) => JobOutputs;

/** A join's request for a meeting recording; `id` tells one join from the next. */
export interface JoinRequest {
  id: number;
  subject: string;
  /** The meeting's scheduled end (milliseconds since the epoch); absent or null when unknown. */
  endsAt?: number | null;
}
/**
 * Hands back the whole settings form. Answers whether everything was stored:
 * false when storage refused it (the root has said why, nothing changed).
 */
export type OnSaveSettings = (settings: AppSettings) => boolean;

// ---------------------------------------------------------------------------
// View properties

export interface TabBarProps {
  currentTab: Screen;
  onTabChange: (tab: TabId) => void;
}

export interface RecorderViewProps {
  apiKey: string;
  productId: string;
  prompts: SummaryPrompt[];
  startJob: StartJob;
  savePath: string;
  /** A join to record once no recording is open; null when there is none. */
  join: JoinRequest | null;
  /** The join's recording is being started: the request is done. */
  onJoinTaken: (id: number) => void;
  /** Whether a recording is open (or being started), and whether it only stands by for audio. */
  onRecordingChange: (open: boolean, standingBy: boolean) => void;
  addToast: AddToast;
  selectedModel: string;
  onModelChange: OnModelChange;
  isVisible: boolean;
  blockedApps: string[];
  /** Where the start leads while the credentials are missing. */
  onOpenSettings?: OnOpenSettings;
}

export interface TranscriptionViewProps {
  transcription: string;
  summary: string;
  smtpConfig: SmtpSettings;
  apiKey: string;
  productId: string;
  prompts: SummaryPrompt[];
  /** The model the user has selected: the one Redo starts from. */
  selectedModel: string;
  /** The chain of the texts on show has not delivered its summary yet: no Redo until it has. */
  summaryPending: boolean;
  emailTemplates: EmailTemplate[];
  onUpdateSummary: SetText;
  addToast: AddToast;
}

export interface HistoryViewProps {
  history: HistoryEntry[];
  onLoad: (entry: HistoryEntry) => void;
  onDelete: (id: string) => void;
  onRename: (id: string, subject: string) => void;
  smtpConfig: SmtpSettings;
  emailTemplates: EmailTemplate[];
  addToast: AddToast;
}

export interface MeetingsViewProps {
  azureClientId: string;
  onStartRecording: OnStartRecording;
  apiKey: string;
  productId: string;
  selectedModel: string;
  onModelChange: OnModelChange;
  /** Where the sign-in's Client ID is entered. */
  onOpenSettings?: OnOpenSettings;
  /** Notifications that outlive the view (a join leaves the tab at once). */
  addToast: AddToast;
}

export interface ImportViewProps {
  apiKey: string;
  productId: string;
  prompts: SummaryPrompt[];
  selectedModel: string;
  startJob: StartJob;
  addToast: AddToast;
}

/** The ten settings to edit, and besides: */
export interface SettingsViewProps extends AppSettings {
  onSave: OnSaveSettings;
  onClose: () => void;
  lastBackupDate: string;
  history: HistoryEntry[];
  onHistoryImport: OnHistoryImport;
  /** The tab shown first; "general" when none is given. */
  initialTab?: SettingsTab;
  /** Confirms a save ("Settings saved"); a failure is the root's to show. */
  addToast?: AddToast;
}

export interface ToastStackProps {
  toasts: Toast[];
  removeToast: (id: string) => void;
}

export interface ToastItemProps {
  toast: Toast;
  onClose: (id: string) => void;
}

/** The template editor opened from the settings view. */
export interface EmailTemplateEditorProps {
  isOpen: boolean;
  onClose: () => void;
  /** The template to edit, or null for a new one. */
  template: EmailTemplate | null;
  onSave: (template: EmailTemplate) => void;
  smtpConfig: SmtpSettings;
  addToast: AddToast;
}

/** The compose dialog opened from the transcription and history views. */
export interface EmailComposeDialogProps {
  isOpen: boolean;
  onClose: () => void;
  initialRecipients: string[];
  initialSubject: string;
  initialBody: string;
  smtpConfig?: SmtpSettings;
  addToast: AddToast;
  emailTemplates: EmailTemplate[];
}
