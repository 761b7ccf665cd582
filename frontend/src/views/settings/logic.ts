import type { EmailTemplate, ToastType } from "../../types";
import { utcDate } from "../../storage/backup";
import quickSelect from "./quick-select.json";

export type { SettingsTab } from "../../types";

/**
 * The applications offered for blocking with one click, by category. Each id
 * is what the program reports to the sound server on Linux (its
 * `application.id`, else its process binary); the capture leaves out every
 * stream whose id begins with it, letter case aside ("firefox" also covers
 * Debian's "firefox-esr"). The list lives in a JSON file so that the
 * integration tests can check it against sound-server clients.
 */
export const QUICK_SELECT: Array<{ category: string; apps: Array<{ name: string; bundleId: string }> }> = quickSelect;

/**
 * The view's status line: the text shown and whether it tells of a failure
 * (drawn as an alert), decided where the status is made, never read from
 * the text.
 */
export interface SettingsStatus {
  text: string;
  failure: boolean;
}

/** A status that tells of progress or success. */
export function okStatus(text: string): SettingsStatus {
  return { text, failure: false };
}

/** A status that tells of a failure. */
export function failureStatus(text: string): SettingsStatus {
  return { text, failure: true };
}

/** Adds the bundle id when it is not blocked yet, else removes it. */
export function toggleBlocked(blocked: string[], bundleId: string): string[] {
  return blocked.includes(bundleId) ? blocked.filter((b) => b !== bundleId) : [...blocked, bundleId];
}

/** Sets whether the bundle id is blocked, keeping the list free of repeats. */
export function setBlocked(blocked: string[], bundleId: string, on: boolean): string[] {
  const without = blocked.filter((b) => b !== bundleId);
  return on ? [...without, bundleId] : without;
}

/** The template editor's result: replaces the template with its id, else appended. */
export function upsertTemplate(templates: EmailTemplate[], template: EmailTemplate): EmailTemplate[] {
  return templates.some((t) => t.id === template.id)
    ? templates.map((t) => (t.id === template.id ? template : t))
    : [...templates, template];
}

/** The template editor's notifications as statuses: an error one as a failure. */
export function toastAsStatus(message: string, type?: ToastType): SettingsStatus {
  return type === "error" ? failureStatus(`Error: ${message}`) : okStatus(`Success: ${message}`);
}

export const exportFileName = (now: Date) => `tavimor_backup_${utcDate(now)}.json`;
export const logsFileName = (now: Date) => `tavimor_logs_${utcDate(now)}.log`;

/** The text of anything a command, a dialog or the parser threw. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The status after an import: how many history entries it added; the rest waits for Save. */
export function importedStatus(added: number): string {
  const entries = added === 1 ? "1 history entry" : `${added} history entries`;
  return `Configuration imported! ${entries} added. Click Save to apply.`;
}
