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
export type StoredSettings = SavedSettings & {
  lastBackupDate: string;
  selectedModel: string;
};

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

// ---------------------------------------------------------------------------
// The persisted settings, one row each: reading them at start, writing them
// on save and the configuration backup are all derived from this table. A
// new setting is a field of `AppSettings` and a row here (and its control on
// a Settings tab).

/** The values that saving the settings writes: all but the API key, a secret. */
export type SavedSettings = Omit<AppSettings, "apiKey">;
type SavedKey = keyof SavedSettings;

/** Where a setting sits in a backup document: a field, or a field of an object field. */
export type BackupPath = readonly [string] | readonly [string, string];

export interface PersistedSetting<V> {
  /** Its local-storage key. */
  key: string;
  /** A key of earlier versions, read when `key` holds nothing usable. */
  olderKey?: string;
  /** The value of a stored text; undefined when the text is not of its shape. */
  read: (text: string) => V | undefined;
  /** The value when storage holds none. */
  fallback: () => V;
  /** The stored text of a value (never a secret). */
  write: (value: V) => string;
  backup: {
    path: BackupPath;
    /** The value as the document holds it. */
    out: (value: V) => unknown;
    /**
     * The value that the document's field gives, or undefined to keep the
     * form's (`current`); `raw` is undefined when the document lacks it.
     */
    in: (raw: unknown, current: V) => V | undefined;
  };
}

const asText = (t: string) => t;
const json = (t: string): unknown => {
  try {
    return JSON.parse(t);
  } catch {
    return undefined;
  }
};
/** A backup value that counts as given: present and neither null, false, 0 nor the empty text. */
const given = (v: unknown): boolean => v !== undefined && v !== null && v !== false && v !== 0 && v !== "";
/** A backup text that replaces the form's only when it is given and not empty. */
const givenText = (raw: unknown) => (given(raw) && textOf(raw) !== "" ? textOf(raw) : undefined);
const same = <V>(v: V) => v;

export const SETTINGS_TABLE: { [K in SavedKey]: PersistedSetting<SavedSettings[K]> } = {
  productId: {
    key: KEYS.productId,
    olderKey: OLDER_KEYS.productId,
    read: asText,
    fallback: () => "",
    write: asText,
    backup: { path: ["productId"], out: same, in: givenText },
  },
  prompts: {
    key: KEYS.prompts,
    olderKey: OLDER_KEYS.prompts,
    read: (t) => toPrompts(json(t)),
    fallback: () => defaultPrompts.map((p) => ({ ...p, keywords: p.keywords && [...p.keywords] })),
    write: (v) => JSON.stringify(v),
    backup: { path: ["prompts"], out: same, in: (raw) => (given(raw) ? toPrompts(raw) : undefined) },
  },
  savePath: {
    key: KEYS.savePath,
    olderKey: OLDER_KEYS.savePath,
    read: asText,
    fallback: () => "",
    write: asText,
    backup: { path: ["savePath"], out: same, in: givenText },
  },
  smtpConfig: {
    key: KEYS.smtpConfig,
    read: (t) => toSmtp(json(t), emptySmtp()),
    fallback: emptySmtp,
    write: (v) => JSON.stringify(smtpForStorage(v)),
    backup: {
      path: ["smtp"],
      out: ({ host, port, user, sender, senderName }) => ({ host, port, user, sender, senderName }),
      // Older documents may hold the password; else the form's stays.
      in: (raw, current) => {
        const smtp = toSmtp(raw, { host: "", port: "", user: "", pass: "", sender: "", senderName: "" });
        if (!smtp) return undefined;
        const pass = isObject(raw) && typeof raw.pass === "string" && raw.pass !== "" ? raw.pass : current.pass;
        return { ...smtp, pass };
      },
    },
  },
  azureConfig: {
    key: KEYS.azureConfig,
    read: (t) => toAzure(json(t)),
    fallback: emptyAzure,
    write: (v) => JSON.stringify(v),
    backup: { path: ["azure"], out: ({ clientId, tenantId }) => ({ clientId, tenantId }), in: toAzure },
  },
  emailTemplates: {
    key: KEYS.emailTemplates,
    read: (t) => toTemplates(json(t)),
    fallback: () => defaultEmailTemplates.map((t) => ({ ...t })),
    write: (v) => JSON.stringify(v),
    backup: { path: ["emailTemplates"], out: same, in: (raw) => (given(raw) ? toTemplates(raw) : undefined) },
  },
  dailyBackupEnabled: {
    key: KEYS.dailyBackupEnabled,
    read: (t) => t === "true",
    fallback: () => false,
    write: (v) => (v ? "true" : "false"),
    backup: { path: ["dailyBackup", "enabled"], out: same, in: (raw) => (typeof raw === "boolean" ? raw : undefined) },
  },
  dailyBackupPath: {
    key: KEYS.dailyBackupPath,
    read: asText,
    fallback: () => "",
    write: asText,
    backup: { path: ["dailyBackup", "path"], out: same, in: (raw) => (typeof raw === "string" && raw !== "" ? raw : undefined) },
  },
  blockedApps: {
    key: KEYS.blockedApps,
    read: (t) => toStringList(json(t)),
    fallback: () => [],
    write: (v) => JSON.stringify(v),
    backup: { path: ["blockedApps"], out: same, in: toStringList },
  },
};

type AnySetting = PersistedSetting<unknown>;
/** The table's rows in their order, which is the order of the writes. */
export const SETTINGS_ROWS = Object.entries(SETTINGS_TABLE) as Array<[SavedKey, AnySetting]>;

/** Reads every key of the root with the fall-backs to older keys and the defaults. */
export function readSettings(store: KeyValueStore): StoredSettings {
  const readRow = (row: AnySetting): unknown => {
    for (const key of [row.key, row.olderKey]) {
      const text = key === undefined ? null : store.getItem(key);
      // A present text counts, the empty text included, when it is of the setting's shape.
      const value = text === null ? undefined : row.read(text);
      if (value !== undefined) return value;
    }
    return row.fallback();
  };
  const saved = Object.fromEntries(SETTINGS_ROWS.map(([name, row]) => [name, readRow(row)])) as SavedSettings;
  return {
    ...saved,
    lastBackupDate: store.getItem(KEYS.lastBackupDate) ?? "",
    selectedModel: store.getItem(KEYS.selectedModel) || DEFAULT_MODEL,
  };
}

// ---------------------------------------------------------------------------
// The settings as one object

/** The keys of `AppSettings`: the secret API key and the table's. */
export const SETTINGS_KEYS: ReadonlyArray<keyof AppSettings> = ["apiKey", ...SETTINGS_ROWS.map(([name]) => name)];

/** The ten settings out of anything that carries them (the Settings view's properties). */
export function pickSettings(source: AppSettings): AppSettings {
  return Object.fromEntries(SETTINGS_KEYS.map((key) => [key, source[key]])) as unknown as AppSettings;
}

/** The settings at start-up, before the secrets are read: no API key and no SMTP password. */
export function startSettings(stored: StoredSettings): AppSettings {
  return { ...pickSettings({ ...stored, apiKey: "" }), smtpConfig: { ...stored.smtpConfig, pass: "" } };
}

/** The keys of `SavedSettings`, in the table's order. */
export const SAVED_KEYS: SavedKey[] = SETTINGS_ROWS.map(([name]) => name);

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
  const values = SETTINGS_ROWS.map(([name, row]) => [row.key, row.write(s[name])] as const);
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
