import { describe, expect, it } from "vitest";
import { loadSecrets, storeSecret, type Invoke } from "./secrets";
import { MemoryStore } from "../testing/memoryStore";

/** A secret store behind a fake invoke that records every call. */
function fakeStore(held: Record<string, string>, failures: { read?: string[]; save?: string[] } = {}) {
  const secrets = new Map(Object.entries(held));
  const calls: Array<[string, Record<string, unknown>]> = [];
  const invoke = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const name = String(args.name);
    if (cmd === "read_secret") {
      if (failures.read?.includes(name)) throw "keyring locked";
      return (secrets.get(name) ?? null);
    }
    if (cmd === "save_secret") {
      if (failures.save?.includes(name)) throw "keyring refused";
      secrets.set(name, String(args.value));
      return null;
    }
    if (cmd === "delete_secret") {
      secrets.delete(name);
      return null;
    }
    throw `unknown command ${cmd}`;
  }) as Invoke;
  return { secrets, calls, invoke };
}

const smtpWith = (pass: string) => JSON.stringify({ host: "h", port: "587", user: "u", pass, sender: "", senderName: "" });

describe("loadSecrets", () => {
  const cases: Array<{
    name: string;
    held: Record<string, string>;
    stored: Record<string, string>;
    failures?: { read?: string[]; save?: string[] };
    values: { apiKey: string; smtpPassword: string; m365Token: string };
    heldAfter: Record<string, string>;
    storedAfter: Record<string, string | null>;
  }> = [
    {
      name: "nothing anywhere gives empty values and writes nothing",
      held: {},
      stored: {},
      values: { apiKey: "", smtpPassword: "", m365Token: "" },
      heldAfter: {},
      storedAfter: { tavimor_smtp_config: null },
    },
    {
      name: "a first start with only the oldest key moves it into the store",
      held: {},
      stored: { infomaniak_api_key: "old-key" },
      values: { apiKey: "old-key", smtpPassword: "", m365Token: "" },
      heldAfter: { api_key: "old-key" },
      storedAfter: { infomaniak_api_key: null, tavimor_api_key: null },
    },
    {
      name: "the newer older key wins over the oldest, both are removed",
      held: {},
      stored: { tavimor_api_key: "newer", infomaniak_api_key: "oldest" },
      values: { apiKey: "newer", smtpPassword: "", m365Token: "" },
      heldAfter: { api_key: "newer" },
      storedAfter: { infomaniak_api_key: null, tavimor_api_key: null },
    },
    {
      name: "the store's key wins and the local copy is removed",
      held: { api_key: "from-store" },
      stored: { tavimor_api_key: "stale" },
      values: { apiKey: "from-store", smtpPassword: "", m365Token: "" },
      heldAfter: { api_key: "from-store" },
      storedAfter: { tavimor_api_key: null },
    },
    {
      name: "the SMTP password and the token move, the settings keep the rest",
      held: {},
      stored: { tavimor_smtp_config: smtpWith("mail-pass"), m365_token: "tok" },
      values: { apiKey: "", smtpPassword: "mail-pass", m365Token: "tok" },
      heldAfter: { smtp_password: "mail-pass", m365_token: "tok" },
      storedAfter: { tavimor_smtp_config: smtpWith(""), m365_token: null },
    },
    {
      name: "a failing save leaves the older places for the next start but uses the value",
      held: {},
      stored: { tavimor_api_key: "k", tavimor_smtp_config: smtpWith("p") },
      failures: { save: ["api_key"] },
      values: { apiKey: "k", smtpPassword: "p", m365Token: "" },
      heldAfter: { smtp_password: "p" },
      storedAfter: { tavimor_api_key: "k", tavimor_smtp_config: smtpWith("") },
    },
    {
      name: "a failing read counts as nothing stored",
      held: { api_key: "unreachable" },
      stored: { tavimor_api_key: "local" },
      failures: { read: ["api_key"] },
      values: { apiKey: "local", smtpPassword: "", m365Token: "" },
      heldAfter: { api_key: "local" },
      storedAfter: { tavimor_api_key: null },
    },
  ];

  it.each(cases)("$name", async ({ held, stored, failures, values, heldAfter, storedAfter }) => {
    const fake = fakeStore(held, failures);
    const store = new MemoryStore(stored);
    expect(await loadSecrets(fake.invoke, store)).toEqual(values);
    expect(Object.fromEntries(fake.secrets)).toEqual(heldAfter);
    for (const [key, value] of Object.entries(storedAfter)) expect(store.getItem(key)).toBe(value);
  });

  it("reads each secret by its store name", async () => {
    const fake = fakeStore({});
    await loadSecrets(fake.invoke, new MemoryStore());
    const reads = fake.calls.filter(([cmd]) => cmd === "read_secret").map(([, args]) => args.name);
    expect(reads.sort()).toEqual(["api_key", "m365_token", "smtp_password"]);
  });
});

describe("storeSecret", () => {
  it.each([
    { value: "abc", command: "save_secret", args: { name: "api_key", value: "abc" } },
    { value: "", command: "delete_secret", args: { name: "api_key" } },
  ])("a value of '$value' is sent with $command", async ({ value, command, args }) => {
    const fake = fakeStore({ api_key: "before" });
    await storeSecret(fake.invoke, "api_key", value);
    expect(fake.calls).toEqual([[command, args]]);
  });

  it("rejects with the store's error", async () => {
    const fake = fakeStore({}, { save: ["api_key"] });
    await expect(storeSecret(fake.invoke, "api_key", "x")).rejects.toBe("keyring refused");
  });
});
