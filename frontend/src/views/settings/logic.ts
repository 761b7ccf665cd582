import type { EmailTemplate, ToastType } from "../../types";
import { utcDate } from "../../storage/backup";

export type SettingsTab = "general" | "prompts" | "email" | "backup" | "apps" | "logs";

/** The applications offered for blocking with one click, by category. */
export const QUICK_SELECT: Array<{ category: string; apps: Array<{ name: string; bundleId: string }> }> = [
  {
    category: "Browsers",
    apps: [
      { name: "Safari", bundleId: "com.apple.Safari" },
      { name: "Chrome", bundleId: "com.google.Chrome" },
      { name: "Firefox", bundleId: "org.mozilla.firefox" },
      { name: "Arc", bundleId: "company.thebrowser.Browser" },
      { name: "Edge", bundleId: "com.microsoft.edgemac" },
      { name: "Brave", bundleId: "com.brave.Browser" },
    ],
  },
  {
    category: "Music & Media",
    apps: [
      { name: "Apple Music", bundleId: "com.apple.Music" },
      { name: "Spotify", bundleId: "com.spotify.client" },
      { name: "Tidal", bundleId: "com.aspiro.Tidal" },
      { name: "VLC", bundleId: "org.videolan.vlc" },
      { name: "Podcasts", bundleId: "com.apple.podcasts" },
    ],
  },
];

/** A status text is drawn as a failure when it mentions one. */
export function isFailureStatus(text: string): boolean {
  return text.includes("Error") || text.includes("failed") || text.includes("Failed");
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

/** The template editor's notifications as status texts. */
export function toastAsStatus(message: string, type?: ToastType): string {
  return `${type === "error" ? "Error" : "Success"}: ${message}`;
}

export const exportFileName = (now: Date) => `tavimor_backup_${utcDate(now)}.json`;
export const logsFileName = (now: Date) => `tavimor_logs_${utcDate(now)}.log`;

/** The text of anything a command, a dialog or the parser threw. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
