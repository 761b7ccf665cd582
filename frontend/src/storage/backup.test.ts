import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../types";
import { blankSettings, filledSettings } from "../testing/settings";
import {
  applyBackup,
  backupText,
  buildBackup,
  dailyBackupDue,
  dailyBackupFile,
  NO_CONFIGURATION_FIELD,
  parseBackup,
  type BackupForm,
} from "./backup";
import { deleteFromHistory, renameInHistory } from "./history";

const entry: HistoryEntry = {
  id: "1700000000000",
  date: "15.12.2026, 10:00:00",
  transcription: "t",
  summary: "s",
  subject: "Weekly",
  filename: "Weekly.md",
};

const form = (): BackupForm => filledSettings();

describe("buildBackup", () => {
  it("writes the fields in order, indented by two spaces, without any secret", () => {
    const f = form();
    const text = backupText(buildBackup({ ...f, history: [entry] }));
    const doc = JSON.parse(text);
    expect(Object.keys(doc)).toEqual([
      "productId",
      "prompts",
      "savePath",
      "smtp",
      "azure",
      "emailTemplates",
      "history",
      "dailyBackup",
      "blockedApps",
    ]);
    expect(Object.keys(doc.smtp)).toEqual(["host", "port", "user", "sender", "senderName"]);
    expect(doc.dailyBackup).toEqual({ enabled: true, path: "/bk" });
    expect(text).toContain('\n  "productId": "prod-1"');
    expect(text).not.toContain("key-1");
    expect(text).not.toContain("form-pass");
    expect(text).not.toContain("apiKey");
  });

  it("reads back into a form as it was, keeping the form's secrets", () => {
    const f = form();
    const doc = parseBackup(backupText(buildBackup({ ...f, history: [entry] })));
    const blank: BackupForm = blankSettings({
      apiKey: "other-key",
      smtpConfig: { host: "", port: "", user: "", pass: "other-pass", sender: "", senderName: "" },
      dailyBackupEnabled: !f.dailyBackupEnabled,
    });
    const applied = applyBackup(blank, doc);
    expect(applied.form).toEqual({ ...f, apiKey: "other-key", smtpConfig: { ...f.smtpConfig, pass: "other-pass" } });
    expect(applied.history).toEqual([entry]);
  });
});

describe("applyBackup", () => {
  const cases: Array<{ name: string; doc: Record<string, unknown>; changes: Partial<BackupForm>; history?: HistoryEntry[] }> = [
    { name: "an empty document changes nothing", doc: {}, changes: {} },
    {
      name: "an older document's API key and SMTP password land in the form",
      doc: { apiKey: "old-key", smtp: { host: "h", port: "25", user: "u", pass: "old-pass", sender: "s", senderName: "n" } },
      changes: {
        apiKey: "old-key",
        smtpConfig: { host: "h", port: "25", user: "u", pass: "old-pass", sender: "s", senderName: "n" },
      },
    },
    {
      name: "an empty API key and an empty pass keep the form's",
      doc: { apiKey: "", smtp: { host: "h", pass: "" } },
      changes: { smtpConfig: { host: "h", port: "", user: "", pass: "form-pass", sender: "", senderName: "" } },
    },
    {
      name: "null, false, 0 and empty texts do not replace values",
      doc: { productId: "", prompts: null, emailTemplates: false, savePath: 0 },
      changes: {},
    },
    {
      name: "empty lists do replace values",
      doc: { prompts: [], emailTemplates: [], blockedApps: [] },
      changes: { prompts: [], emailTemplates: [], blockedApps: [] },
    },
    {
      name: "values of the wrong kind are ignored",
      doc: { prompts: "x", smtp: "x", azure: [1], blockedApps: "com.a", dailyBackup: { enabled: "yes", path: 5 }, history: {} },
      changes: {},
    },
    {
      name: "the daily backup switch and folder",
      doc: { dailyBackup: { enabled: false, path: "/new/bk" } },
      changes: { dailyBackupEnabled: false, dailyBackupPath: "/new/bk" },
    },
    {
      name: "a daily backup without its fields keeps the form's",
      doc: { dailyBackup: { path: "" } },
      changes: {},
    },
    {
      name: "Microsoft settings are replaced whole",
      doc: { azure: { clientId: "new-client" } },
      changes: { azureConfig: { clientId: "new-client", tenantId: "" } },
    },
    {
      name: "the history comes back on its own",
      doc: { history: [entry] },
      changes: {},
      history: [entry],
    },
  ];

  it.each(cases)("$name", ({ doc, changes, history }) => {
    const before = form();
    const applied = applyBackup(before, doc);
    expect(applied.form).toEqual({ ...form(), ...changes });
    expect(applied.history).toEqual(history);
    expect(before).toEqual(form());
  });
});

describe("parseBackup", () => {
  it.each(["{oops", "[]", "42", "null"])("rejects %s", (text) => {
    expect(() => parseBackup(text)).toThrow();
  });

  it.each(["{}", '{"name": "package", "version": "1.0.0"}', '{"history_v2": []}'])(
    "refuses %s, which holds no configuration field",
    (text) => {
      expect(() => parseBackup(text)).toThrow(NO_CONFIGURATION_FIELD);
    },
  );

  it.each(['{"blockedApps": []}', '{"apiKey": "k"}', '{"history": [], "unknown": 1}'])("takes %s", (text) => {
    expect(parseBackup(text)).toEqual(JSON.parse(text));
  });
});

describe("ids read from a backup", () => {
  it("entries, prompts and templates without an id, or with one taken, get fresh ids of their own", () => {
    const noId = { date: "d", transcription: "t", summary: "s", subject: "S", filename: "S.md" };
    const doc = parseBackup(
      JSON.stringify({
        history: [noId, { ...noId, id: "" }, { ...noId, id: "5" }, { ...noId, id: "5" }, noId],
        prompts: [{ name: "a", content: "x" }, { name: "b", content: "y" }, { id: "p1", name: "c", content: "z" }],
        emailTemplates: [{ name: "a", subject: "s", body: "b" }, { name: "b", subject: "s", body: "b" }],
      }),
    );
    const applied = applyBackup(form(), doc);
    const historyIds = applied.history!.map((e) => e.id);
    for (const ids of [historyIds, applied.form.prompts.map((p) => p.id), applied.form.emailTemplates.map((t) => t.id)]) {
      expect(ids.every((id) => id !== "")).toBe(true);
      expect(new Set(ids).size).toBe(ids.length);
    }
    expect(historyIds[2]).toBe("5");
    expect(applied.form.prompts[2]!.id).toBe("p1");

    // Deleting or renaming one of them touches it alone.
    const [first, second] = applied.history!;
    expect(deleteFromHistory(applied.history!, first!.id)).toHaveLength(4);
    expect(renameInHistory(applied.history!, second!.id, "New").filter((e) => e.subject === "New")).toHaveLength(1);
  });
});

describe("daily backup", () => {
  const now = new Date("2026-12-16T09:30:00.000Z");
  it.each([
    { last: "", due: true },
    { last: "2026-12-15T23:59:59.999Z", due: true },
    { last: "2026-12-16T00:00:01.000Z", due: false },
  ])("last backup '$last' is due: $due", ({ last, due }) => {
    expect(dailyBackupDue(last, now)).toBe(due);
  });

  it.each([
    { backup: "/bk", save: "/rec", file: "/bk/tavimor_backup_auto_2026-12-16.json" },
    { backup: "", save: "/rec", file: "/rec/tavimor_backup_auto_2026-12-16.json" },
    { backup: "", save: "", file: null },
  ])("folders '$backup' and '$save' give $file", ({ backup, save, file }) => {
    expect(dailyBackupFile(backup, save, now)).toBe(file);
  });
});
