// The settings object for tests: blank (nothing configured, as a first start
// leaves it) or filled (every value set, each one recognisable), with
// `overrides` replacing single values.

import type { AppSettings } from "../types";

export function blankSettings(overrides: Partial<AppSettings> = {}): AppSettings {
  return {
    apiKey: "",
    productId: "",
    prompts: [],
    savePath: "",
    smtpConfig: { host: "", port: "587", user: "", pass: "", sender: "", senderName: "" },
    azureConfig: { clientId: "", tenantId: "" },
    emailTemplates: [],
    dailyBackupEnabled: false,
    dailyBackupPath: "",
    blockedApps: [],
    ...overrides,
  };
}

export function filledSettings(overrides: Partial<AppSettings> = {}): AppSettings {
  return {
    apiKey: "key-1",
    productId: "prod-1",
    prompts: [
      { id: "1", name: "First", content: "c1", keywords: ["meeting"] },
      { id: "2", name: "Second", content: "c2" },
    ],
    savePath: "/rec",
    smtpConfig: { host: "smtp.example.org", port: "587", user: "u", pass: "form-pass", sender: "me@example.org", senderName: "" },
    azureConfig: { clientId: "client", tenantId: "tenant" },
    emailTemplates: [{ id: "1", name: "Standard", subject: "S", body: "B" }],
    dailyBackupEnabled: true,
    dailyBackupPath: "/bk",
    blockedApps: ["org.videolan.vlc"],
    ...overrides,
  };
}
