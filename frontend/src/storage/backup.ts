import type { AppSettings, ConfigBackup, HistoryEntry } from "../types";
import { SETTINGS_ROWS, toHistory } from "./settings";

/** The settings form that an imported backup fills: the ten values that saving the settings hands over. */
export type BackupForm = AppSettings;

/** The settings that a backup holds, as the root or the settings form keeps them. */
export type BackupSource = Omit<BackupForm, "apiKey"> & { history: HistoryEntry[] };

/** Builds the backup document; it never holds the API key, the SMTP password or a token. */
export function buildBackup(s: BackupSource): ConfigBackup {
  const parts: Record<string, unknown> = { history: s.history };
  for (const [name, { backup }] of SETTINGS_ROWS) {
    const [field, inner] = backup.path;
    const value = backup.out(s[name]);
    if (inner === undefined) parts[field] = value;
    else parts[field] = { ...(parts[field] as object | undefined), [inner]: value };
  }
  // The fields in the document's fixed order; a field of a newer setting after them.
  const order = [...BACKUP_FIELDS.filter((f) => f in parts), ...Object.keys(parts).filter((f) => !(BACKUP_FIELDS as readonly string[]).includes(f))];
  return Object.fromEntries(order.map((f) => [f, parts[f]])) as unknown as ConfigBackup;
}

export function backupText(doc: ConfigBackup): string {
  return JSON.stringify(doc, null, 2);
}

/** Today's UTC date, "YYYY-MM-DD". */
export function utcDate(now: Date): string {
  return now.toISOString().slice(0, 10);
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

export interface AppliedBackup {
  form: BackupForm;
  /** The history of the document, to replace the root's history at once. */
  history?: HistoryEntry[];
}

/** The fields a backup document may hold; `apiKey` only in those of earlier versions. */
export const BACKUP_FIELDS = [
  "apiKey",
  "productId",
  "prompts",
  "savePath",
  "smtp",
  "azure",
  "emailTemplates",
  "history",
  "dailyBackup",
  "blockedApps",
] as const;

/** Why a JSON object without a single backup field is refused. */
export const NO_CONFIGURATION_FIELD = `the file holds no configuration field (none of ${BACKUP_FIELDS.join(", ")})`;

/**
 * Parses a backup document. Throws the parser's error for text that is not
 * JSON, and an error of its own for JSON that is not an object or that holds
 * none of the backup fields (importing it would change nothing).
 */
export function parseBackup(text: string): Record<string, unknown> {
  const doc: unknown = JSON.parse(text);
  if (!isObject(doc)) throw new Error("the file is not a configuration backup");
  if (!BACKUP_FIELDS.some((field) => field in doc)) throw new Error(NO_CONFIGURATION_FIELD);
  return doc;
}

/**
 * Fills the form from a backup document. Documents of earlier versions may
 * hold `apiKey` and `smtp.pass`; they land in the form, and from there only
 * in the secret store when the form is saved.
 */
export function applyBackup(form: BackupForm, doc: Record<string, unknown>): AppliedBackup {
  const next: BackupForm = { ...form };

  if (typeof doc.apiKey === "string" && doc.apiKey !== "") next.apiKey = doc.apiKey;

  for (const [name, { backup }] of SETTINGS_ROWS) {
    const [field, inner] = backup.path;
    const outer = doc[field];
    const raw = inner === undefined ? outer : isObject(outer) ? outer[inner] : undefined;
    const value = backup.in(raw, form[name]);
    if (value !== undefined) (next as unknown as Record<string, unknown>)[name] = value;
  }

  const history = toHistory(doc.history);
  return history ? { form: next, history } : { form: next };
}

/** Whether the daily backup is due: the last one was made on another UTC day. */
export function dailyBackupDue(lastBackupDate: string, now: Date): boolean {
  return lastBackupDate.slice(0, 10) !== utcDate(now);
}

/** The path of today's automatic backup, or null when no folder is set. */
export function dailyBackupFile(dailyBackupPath: string, savePath: string, now: Date): string | null {
  const folder = dailyBackupPath !== "" ? dailyBackupPath : savePath;
  if (folder === "") return null;
  return `${folder}/tavimor_backup_auto_${utcDate(now)}.json`;
}
