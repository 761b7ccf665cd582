import { describe, expect, it } from "vitest";
import { defaultEmailTemplates, defaultPrompts } from "./defaults";
import {
  KEYS,
  pickSettings,
  readSettings,
  readJson,
  savedValues,
  startSettings,
  toHistory,
  withUniqueIds,
  writeSettings,
  type StoredSettings,
} from "./settings";
import type { AppSettings } from "../types";
import { MemoryStore } from "../testing/memoryStore";
import { filledSettings } from "../testing/settings";

describe("readSettings", () => {
  const cases: Array<{ name: string; stored: Record<string, string>; expect: Partial<StoredSettings> }> = [
    {
      name: "empty storage gives every default",
      stored: {},
      expect: {
        productId: "",
        savePath: "",
        prompts: defaultPrompts,
        smtpConfig: { host: "", port: "587", user: "", pass: "", sender: "", senderName: "" },
        azureConfig: { clientId: "", tenantId: "" },
        emailTemplates: defaultEmailTemplates,
        dailyBackupEnabled: false,
        dailyBackupPath: "",
        lastBackupDate: "",
        blockedApps: [],
        selectedModel: "mixtral",
      },
    },
    {
      name: "an empty prompt list stays empty",
      stored: { tavimor_prompts: "[]", infomaniak_prompts: JSON.stringify([{ id: "9", name: "old", content: "x" }]) },
      expect: { prompts: [] },
    },
    {
      name: "older keys are read when the current ones are absent",
      stored: {
        infomaniak_product_id: "old-product",
        infomaniak_save_path: "/old/folder",
        infomaniak_prompts: JSON.stringify([{ id: "9", name: "old", content: "x" }]),
      },
      expect: { productId: "old-product", savePath: "/old/folder", prompts: [{ id: "9", name: "old", content: "x" }] },
    },
    {
      name: "a present empty product id does not consult the older key",
      stored: { tavimor_product_id: "", infomaniak_product_id: "old-product", tavimor_save_path: "", infomaniak_save_path: "/x" },
      expect: { productId: "", savePath: "" },
    },
    {
      name: "JSON that does not parse counts as absent",
      stored: {
        tavimor_prompts: "{not json",
        tavimor_smtp_config: "nope",
        tavimor_azure_config: "[",
        tavimor_email_templates: "",
        tavimor_blocked_apps: "{",
        infomaniak_history: "[{",
      },
      expect: {
        prompts: defaultPrompts,
        smtpConfig: { host: "", port: "587", user: "", pass: "", sender: "", senderName: "" },
        azureConfig: { clientId: "", tenantId: "" },
        emailTemplates: defaultEmailTemplates,
        blockedApps: [],
      },
    },
    {
      name: "JSON of the wrong shape counts as absent",
      stored: {
        tavimor_prompts: '{"id":"1"}',
        tavimor_smtp_config: "[1,2]",
        tavimor_email_templates: '"text"',
        tavimor_blocked_apps: '{"a":1}',
        infomaniak_history: "42",
      },
      expect: {
        prompts: defaultPrompts,
        smtpConfig: { host: "", port: "587", user: "", pass: "", sender: "", senderName: "" },
        emailTemplates: defaultEmailTemplates,
        blockedApps: [],
      },
    },
    {
      name: "damaged list items are dropped, the others kept",
      stored: { tavimor_blocked_apps: '["com.a", 3, null, "com.b"]', tavimor_prompts: '[null, {"id":"5","name":"n","content":"c"}]' },
      expect: { blockedApps: ["com.a", "com.b"], prompts: [{ id: "5", name: "n", content: "c" }] },
    },
    {
      name: "stored SMTP settings miss fields: defaults fill them",
      stored: { tavimor_smtp_config: '{"host":"mail.example.org","pass":"old-secret"}' },
      expect: { smtpConfig: { host: "mail.example.org", port: "587", user: "", pass: "old-secret", sender: "", senderName: "" } },
    },
    {
      name: "only the text \"true\" switches the daily backup on",
      stored: { tavimor_daily_backup_enabled: "TRUE" },
      expect: { dailyBackupEnabled: false },
    },
    {
      name: "the switch on, folder and last date",
      stored: {
        tavimor_daily_backup_enabled: "true",
        tavimor_daily_backup_path: "/backups",
        tavimor_last_backup_date: "2026-12-15T08:00:00.000Z",
      },
      expect: { dailyBackupEnabled: true, dailyBackupPath: "/backups", lastBackupDate: "2026-12-15T08:00:00.000Z" },
    },
    {
      name: "an empty model id falls back to mixtral",
      stored: { tavimor_selected_model: "" },
      expect: { selectedModel: "mixtral" },
    },
    {
      name: "a stored model id is kept",
      stored: { tavimor_selected_model: "llama3" },
      expect: { selectedModel: "llama3" },
    },
  ];

  it.each(cases)("$name", ({ stored, expect: expected }) => {
    const settings = readSettings(new MemoryStore(stored));
    expect(settings).toMatchObject(expected);
  });

  it("gives each start its own copy of the built-in lists", () => {
    const a = readSettings(new MemoryStore());
    a.prompts[0].name = "changed";
    a.emailTemplates[0].name = "changed";
    const b = readSettings(new MemoryStore());
    expect(b.prompts[0].name).toBe("Meeting Protokoll (General)");
    expect(b.emailTemplates[0].name).toBe("Meeting Summary (Standard)");
  });
});

describe("writeSettings", () => {
  it("writes the keys without the SMTP password, and reads back what it wrote", () => {
    const store = new MemoryStore();
    // The API key is not among the stored values: it lives in the secret store.
    const { apiKey: _apiKey, ...saved } = filledSettings({
      smtpConfig: { host: "h", port: "465", user: "u", pass: "secret-pass", sender: "s@x", senderName: "S" },
    });
    writeSettings(store, saved);
    expect([...store.data.values()].some((v) => v.includes("secret-pass"))).toBe(false);
    expect(JSON.parse(store.getItem(KEYS.smtpConfig) ?? "")).toEqual({ ...saved.smtpConfig, pass: "" });
    expect(store.getItem(KEYS.dailyBackupEnabled)).toBe("true");
    const read = readSettings(store);
    expect(read).toMatchObject({ ...saved, smtpConfig: { ...saved.smtpConfig, pass: "" } });
  });
});

describe("the settings as one object", () => {
  // Every value told apart from the others, so that a swap shows.
  const settings: AppSettings = filledSettings();

  it("picks the ten values out of the view's properties, and nothing else", () => {
    const props = { ...settings, lastBackupDate: "2024-01-01", history: [], onSave: () => {} };
    const picked = pickSettings(props);
    expect(picked).toEqual(settings);
    expect(Object.keys(picked)).toHaveLength(10);
    expect(picked.prompts).toBe(settings.prompts);
  });

  it("starts without the secrets", () => {
    const store = new MemoryStore({ [KEYS.smtpConfig]: JSON.stringify({ ...settings.smtpConfig, pass: "older" }) });
    const start = startSettings(readSettings(store));
    expect(start.apiKey).toBe("");
    expect(start.smtpConfig).toEqual({ ...settings.smtpConfig, pass: "" });
    expect(Object.keys(start).sort()).toEqual(Object.keys(settings).sort());
  });

  it("lists the saved values without the API key, by identity", () => {
    const values = savedValues(settings);
    expect(values).toHaveLength(9);
    expect(values).not.toContain("key-1");
    expect(values[1]).toBe(settings.prompts);
    const otherKey: AppSettings = { ...settings, apiKey: "other" };
    expect(savedValues(otherKey)).toEqual(values);
  });
});

describe("ids of lists read from storage", () => {
  it("stored entries and prompts without an id each get one of their own; unique ids stay", () => {
    const store = new MemoryStore();
    const noId = { date: "d", transcription: "t", summary: "s", subject: "S", filename: "S.md" };
    store.setItem(KEYS.history, JSON.stringify([noId, noId, { ...noId, id: "7" }]));
    store.setItem(KEYS.prompts, JSON.stringify([{ name: "a", content: "x" }, { name: "b", content: "y" }]));
    const read = readSettings(store);
    const ids = (toHistory(readJson(store, KEYS.history)) ?? []).map((e) => e.id);
    expect(new Set(ids).size).toBe(3);
    expect(new Set(read.prompts.map((p) => p.id)).size).toBe(2);
    expect([...ids, ...read.prompts.map((p) => p.id)]).not.toContain("");
    expect(ids[2]).toBe("7");
  });

  it.each([
    { ids: ["1", "2"], kept: ["1", "2"] },
    { ids: ["", "1"], kept: [null, "1"] },
    { ids: ["1", "1", "1"], kept: ["1", null, null] },
  ])("ids $ids", ({ ids, kept }) => {
    const list = ids.map((id) => ({ id }));
    // A fresh id never equals one that the list already holds.
    const out = withUniqueIds(list, 1);
    expect(new Set(out.map((x) => x.id)).size).toBe(ids.length);
    out.forEach((x, i) => (kept[i] === null ? expect(x.id).not.toBe("") : expect(x.id).toBe(kept[i])));
    if (kept.every((k) => k !== null)) expect(out).toBe(list);
  });

  it("a fresh id skips one that the list holds", () => {
    expect(withUniqueIds([{ id: "1-1" }, { id: "" }], 1).map((x) => x.id)).toEqual(["1-1", "1-2"]);
  });
});
