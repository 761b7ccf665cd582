import { describe, expect, it } from "vitest";
import {
  exportFileName,
  logsFileName,
  QUICK_SELECT,
  setBlocked,
  toastAsStatus,
  toggleBlocked,
  upsertTemplate,
} from "./logic";

describe("blocked applications", () => {
  it.each([
    { list: [], id: "com.a", toggled: ["com.a"] },
    { list: ["com.a", "com.b"], id: "com.a", toggled: ["com.b"] },
    { list: ["com.b"], id: "com.a", toggled: ["com.b", "com.a"] },
  ])("toggling $id in $list", ({ list, id, toggled }) => {
    expect(toggleBlocked(list, id)).toEqual(toggled);
  });

  it.each([
    { list: ["com.a"], on: true, result: ["com.a"] },
    { list: ["com.b"], on: true, result: ["com.b", "com.a"] },
    { list: ["com.a", "com.b"], on: false, result: ["com.b"] },
    { list: [], on: false, result: [] },
  ])("setting com.a to $on in $list", ({ list, on, result }) => {
    expect(setBlocked(list, "com.a", on)).toEqual(result);
  });

  it("offers each application once", () => {
    const ids = QUICK_SELECT.flatMap((c) => c.apps.map((a) => a.bundleId));
    expect(new Set(ids).size).toBe(ids.length);
    expect(QUICK_SELECT.map((c) => c.category)).toEqual(["Browsers", "Music & Media"]);
  });

  it("offers Linux sound-server ids, no macOS bundle ids", () => {
    // Reverse-DNS ids of Apple's platform never name a sound-server client on
    // Linux; the ids themselves are checked against clients in apps_quick_select_test.
    const ids = QUICK_SELECT.flatMap((c) => c.apps.map((a) => a.bundleId));
    expect(ids.filter((id) => /^(com\.apple|com\.google|com\.microsoft|com\.brave|com\.spotify|com\.aspiro|company\.)/.test(id))).toEqual([]);
    expect(ids).toEqual(expect.arrayContaining(["firefox", "chrome", "chromium", "spotify"]));
  });

  it("offers no program that carries the far side of a meeting", () => {
    // Blocking one of these would cut the other participants out of the very
    // meetings being recorded.
    const ids = QUICK_SELECT.flatMap((c) => c.apps.map((a) => a.bundleId.toLowerCase()));
    for (const meeting of ["zoom", "teams", "slack", "discord", "skype", "webex", "jitsi"]) {
      expect(ids.filter((id) => id.includes(meeting))).toEqual([]);
    }
  });
});

describe("upsertTemplate", () => {
  const list = [
    { id: "1", name: "a", subject: "s", body: "b" },
    { id: "2", name: "b", subject: "s", body: "b" },
  ];
  it("replaces the template with the same id in place", () => {
    const next = upsertTemplate(list, { id: "2", name: "changed", subject: "x", body: "y" });
    expect(next.map((t) => t.name)).toEqual(["a", "changed"]);
  });
  it("appends a new one", () => {
    expect(upsertTemplate(list, { id: "9", name: "new", subject: "", body: "" }).map((t) => t.id)).toEqual(["1", "2", "9"]);
  });
});

describe("texts", () => {
  // The failure comes from the toast's type: a success that mentions a
  // failure is no failure, an error that does not is one.
  it.each([
    { type: "error" as const, message: "boom", status: { text: "Error: boom", failure: true } },
    { type: "success" as const, message: "boom", status: { text: "Success: boom", failure: false } },
    { type: "info" as const, message: "boom", status: { text: "Success: boom", failure: false } },
    { type: undefined, message: "boom", status: { text: "Success: boom", failure: false } },
    { type: "success" as const, message: "Sent to failed@x.org", status: { text: "Success: Sent to failed@x.org", failure: false } },
  ])("a $type toast '$message' becomes $status", ({ type, message, status }) => {
    expect(toastAsStatus(message, type)).toEqual(status);
  });

  it("names exports after the UTC day", () => {
    const lateEvening = new Date("2026-12-16T23:30:00.000Z");
    expect(exportFileName(lateEvening)).toBe("tavimor_backup_2026-12-16.json");
    expect(logsFileName(lateEvening)).toBe("tavimor_logs_2026-12-16.log");
  });
});
