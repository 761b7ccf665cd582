import type {
  AppSettings,
  AzureSettings,
  EmailTemplate,
  HistoryEntry,
  SmtpSettings,
  SummaryPrompt,
} from "../types";
import { defaultEmailTemplates, defaultPrompts } from "./defaults";

/** The part of the web view's local storage the front end uses. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const KEYS = {
  productId: "tavimor_product_id",
  savePath: "tavimor_save_path",
  prompts: "tavimor_prompts",
  smtpConfig: "tavimor_smtp_config",
  azureConfig: "tavimor_azure_config",
  emailTemplates: "tavimor_email_templates",
  dailyBackupEnabled: "tavimor_daily_backup_enabled",
  dailyBackupPath: "tavimor_daily_backup_path",
  lastBackupDate: "tavimor_last_backup_date",
  blockedApps: "tavimor_blocked_apps",
  selectedModel: "tavimor_selected_model",
  history: "infomaniak_history",
  customLogo: "customLogo",
  m365ClientId: "m365_client_id",
} as const;

/** Keys of earlier versions: read when the current key is absent, never written. */
export const OLDER_KEYS = {
  productId: "infomaniak_product_id",
  savePath: "infomaniak_save_path",
  prompts: "infomaniak_prompts",
} as const;

/** Keys that held secrets in earlier versions; emptied once the secret store holds them. */
export const OLDER_SECRET_KEYS = {
  apiKey: "tavimor_api_key",
  olderApiKey: "infomaniak_api_key",
  m365Token: "m365_token",
} as const;

export const DEFAULT_MODEL = "mixtral";

export const emptySmtp = (): SmtpSettings => ({
  host: "",
  port: "587",
  user: "",
  pass: "",
  sender: "",
  senderName: "",
});

export const emptyAzure = (): AzureSettings => ({ clientId: "", tenantId: "" });

/** Everything that local storage holds for the root, with defaults applied. */
export interface StoredSettings {
  productId: string;
  savePath: string;
  prompts: SummaryPrompt[];
  /** Its `pass` is whatever an older version left there; the secret store moves it. */
  smtpConfig: SmtpSettings;
  azureConfig: AzureSettings;
  emailTemplates: EmailTemplate[];
  dailyBackupEnabled: boolean;
  dailyBackupPath: string;
  lastBackupDate: string;
  blockedApps: string[];
  selectedModel: string;
}

// ---------------------------------------------------------------------------
// Shape checks for values that come from storage or from a backup file. A
// value of the wrong shape counts as absent; list items of the wrong shape
// are dropped, so one damaged entry does not cost the whole list.

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

/** A text field: texts as they are, numbers as decimal text, anything else empty. */
export function textOf(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  return "";
}

function listOf<T>(v: unknown, item: (x: unknown) => T | undefined): T[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const out: T[] = [];
  for (const x of v) {
    const parsed = item(x);
    if (parsed !== undefined) out.push(parsed);
  }
  return out;
}

/**
 * Items read without an id, or with one that an earlier item of the list
 * already has, get a fresh id of their own: deleting or renaming one by its
 * id must never touch another. Answers the same list when every id is unique.
 */
export function withUniqueIds<T extends { id: string }>(list: T[], now: number = Date.now()): T[] {
  const taken = new Set(list.map((x) => x.id));
  const seen = new Set<string>();
  let counter = 0;
  const fresh = () => {
    let id: string;
    do id = `${now}-${++counter}`;
    while (taken.has(id));
    taken.add(id);
    return id;
  };
  let changed = false;
  const out = list.map((x) => {
    if (x.id !== "" && !seen.has(x.id)) {
      seen.add(x.id);
      return x;
    }
    changed = true;
    return { ...x, id: fresh() };
  });
  return changed ? out : list;
}

const uniqueIds = <T extends { id: string }>(list: T[] | undefined) => list && withUniqueIds(list);

export function toPrompts(v: unknown): SummaryPrompt[] | undefined {
  return uniqueIds(listOf(v, (x) => {
    if (!isObject(x)) return undefined;
    const prompt: SummaryPrompt = { id: textOf(x.id), name: textOf(x.name), content: textOf(x.content) };
    if (Array.isArray(x.keywords)) prompt.keywords = x.keywords.filter((k): k is string => typeof k === "string");
    return prompt;
  }));
}

export function toTemplates(v: unknown): EmailTemplate[] | undefined {
  return uniqueIds(
    listOf(v, (x) =>
      isObject(x)
        ? { id: textOf(x.id), name: textOf(x.name), subject: textOf(x.subject), body: textOf(x.body) }
        : undefined,
    ),
  );
}

export function toHistory(v: unknown): HistoryEntry[] | undefined {
  return uniqueIds(listOf(v, (x) =>
    isObject(x)
      ? {
          id: textOf(x.id),
          date: textOf(x.date),
          transcription: textOf(x.transcription),
          summary: textOf(x.summary),
          subject: textOf(x.subject),
          filename: textOf(x.filename),
        }
      : undefined,
  ));
}

export function toStringList(v: unknown): string[] | undefined {
  return listOf(v, (x) => (typeof x === "string" ? x : undefined));
}

/** SMTP settings from an object; `missing` fills the fields the object lacks. */
export function toSmtp(v: unknown, missing: SmtpSettings): SmtpSettings | undefined {
  if (!isObject(v)) return undefined;
  const field = (k: keyof SmtpSettings) => (k in v ? textOf(v[k]) : missing[k]);
  return {
    host: field("host"),
    port: field("port"),
    user: field("user"),
    pass: field("pass"),
    sender: field("sender"),
    senderName: field("senderName"),
  };
}

export function toAzure(v: unknown): AzureSettings | undefined {
  if (!isObject(v)) return undefined;
  return { clientId: textOf(v.clientId), tenantId: textOf(v.tenantId) };
}

/** The parsed JSON under `key`, or undefined when absent or not JSON. */
export function readJson(store: KeyValueStore, key: string): unknown {
  const text = store.getItem(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** Reads every key of the root with the fall-backs to older keys and the defaults. */
export function readSettings(store: KeyValueStore): StoredSettings {
  // A present text counts, the empty text included.
  const text = (key: string, older?: string): string => store.getItem(key) ?? (older ? store.getItem(older) : null) ?? "";

  const prompts = toPrompts(readJson(store, KEYS.prompts)) ?? toPrompts(readJson(store, OLDER_KEYS.prompts));

  return {
    productId: text(KEYS.productId, OLDER_KEYS.productId),
    savePath: text(KEYS.savePath, OLDER_KEYS.savePath),
    prompts: prompts ?? defaultPrompts.map((p) => ({ ...p, keywords: p.keywords && [...p.keywords] })),
    smtpConfig: toSmtp(readJson(store, KEYS.smtpConfig), emptySmtp()) ?? emptySmtp(),
    azureConfig: toAzure(readJson(store, KEYS.azureConfig)) ?? emptyAzure(),
    emailTemplates: toTemplates(readJson(store, KEYS.emailTemplates)) ?? defaultEmailTemplates.map((t) => ({ ...t })),
    dailyBackupEnabled: store.getItem(KEYS.dailyBackupEnabled) === "true",
    dailyBackupPath: text(KEYS.dailyBackupPath),
    lastBackupDate: text(KEYS.lastBackupDate),
    blockedApps: toStringList(readJson(store, KEYS.blockedApps)) ?? [],
    selectedModel: store.getItem(KEYS.selectedModel) || DEFAULT_MODEL,
  };
}

// ---------------------------------------------------------------------------
// The settings as one object

/** The keys of `AppSettings`. */
export const SETTINGS_KEYS = [
  "apiKey",
  "productId",
  "prompts",
  "savePath",
  "smtpConfig",
  "azureConfig",
  "emailTemplates",
  "dailyBackupEnabled",
  "dailyBackupPath",
  "blockedApps",
] as const satisfies ReadonlyArray<keyof AppSettings>;

type SettingsKey = (typeof SETTINGS_KEYS)[number];
// The list holds every key of the settings: one left out fails to compile.
const everyKey: [Exclude<keyof AppSettings, SettingsKey>] extends [never] ? true : false = true;
void everyKey;

/** The ten settings out of anything that carries them (the Settings view's properties). */
export function pickSettings(source: AppSettings): AppSettings {
  return Object.fromEntries(SETTINGS_KEYS.map((key) => [key, source[key]])) as unknown as AppSettings;
}

/** The settings at start-up, before the secrets are read: no API key and no SMTP password. */
export function startSettings(stored: StoredSettings): AppSettings {
  return { ...pickSettings({ ...stored, apiKey: "" }), smtpConfig: { ...stored.smtpConfig, pass: "" } };
}

/** The values that saving the settings writes: all but the API key, a secret. */
export type SavedSettings = Omit<AppSettings, "apiKey">;

/** The keys of `SavedSettings`. */
export const SAVED_KEYS = SETTINGS_KEYS.filter((key): key is Exclude<SettingsKey, "apiKey"> => key !== "apiKey");

/** The saved values in a fixed order, e.g. as the dependencies of what is built from them. */
export function savedValues(settings: SavedSettings): unknown[] {
  return SAVED_KEYS.map((key) => settings[key]);
}

/** The SMTP settings as storage keeps them: the password is never written. */
export function smtpForStorage(smtp: SmtpSettings): SmtpSettings {
  return { ...smtp, pass: "" };
}

/**
 * Writes the saved settings in their fixed order; secrets go elsewhere. All
 * or nothing: when one write fails (local storage is full), the keys already
 * written get their earlier values back and the error goes on to the caller.
 */
export function writeSettings(store: KeyValueStore, s: SavedSettings): void {
  const values: Array<[string, string]> = [
    [KEYS.productId, s.productId],
    [KEYS.prompts, JSON.stringify(s.prompts)],
    [KEYS.savePath, s.savePath],
    [KEYS.smtpConfig, JSON.stringify(smtpForStorage(s.smtpConfig))],
    [KEYS.azureConfig, JSON.stringify(s.azureConfig)],
    [KEYS.emailTemplates, JSON.stringify(s.emailTemplates)],
    [KEYS.dailyBackupEnabled, s.dailyBackupEnabled ? "true" : "false"],
    [KEYS.dailyBackupPath, s.dailyBackupPath],
    [KEYS.blockedApps, JSON.stringify(s.blockedApps)],
  ];
  const before = values.map(([key]) => [key, store.getItem(key)] as const);
  try {
    for (const [key, value] of values) store.setItem(key, value);
  } catch (error) {
    // The earlier values fitted before, so they fit again once the new ones are gone.
    for (const [key, value] of before) {
      try {
        if (value === null) store.removeItem(key);
        else store.setItem(key, value);
      } catch {
        // Nothing more can be given back.
      }
    }
    throw error;
  }
}

/** Whether a storage write failed because the origin's local storage is full. */
export function isStorageFull(error: unknown): boolean {
  if (typeof DOMException !== "undefined" && error instanceof DOMException) {
    return error.name === "QuotaExceededError" || error.code === 22;
  }
  return false;
}

/** What to tell the user about a failed write of `what`, and what they can do. */
/** What to tell the user about a history write that storage refused. */
export function historyFailureText(error: unknown): string {
  if (isStorageFull(error)) {
    return "The disk is full: the history was not saved. Free some space; the change is kept until the app closes and stored with the next one.";
  }
  return `The history was not saved: ${error instanceof Error ? error.message : String(error)}`;
}

export function storageFailureText(what: string, error: unknown): string {
  if (isStorageFull(error)) {
    return `Local storage is full: ${what}. Delete old entries in History, or choose a smaller logo (Settings > General).`;
  }
  return `${what[0]!.toUpperCase()}${what.slice(1)}: ${error instanceof Error ? error.message : String(error)}`;
}
