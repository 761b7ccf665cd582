import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CommandError } from "../../lib/bridge";
import type { CalendarEvent } from "../../types";
import {
  attendeeLabel,
  dayLabel,
  formatTime,
  groupByDay,
  isUnauthorized,
  joinUrlOf,
  parseUtcDateTime,
  responseKind,
  sortEvents,
  sortModels,
} from "./calendar";

// Local time is the process's zone; every case below names the zone it needs.
const originalZone = process.env.TZ;
function inZone(zone: string) {
  process.env.TZ = zone;
}
beforeAll(() => inZone("Etc/GMT-2")); // UTC+2 all year
afterAll(() => {
  if (originalZone === undefined) delete process.env.TZ;
  else process.env.TZ = originalZone;
});

const event = (id: string, start: string, end = start, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id,
  subject: `Subject ${id}`,
  start: { dateTime: start, timeZone: "UTC" },
  end: { dateTime: end, timeZone: "UTC" },
  ...extra,
});

describe("parseUtcDateTime", () => {
  it.each([
    ["the service's form with seven fraction digits", "2026-03-02T08:00:00.0000000", "2026-03-02T08:00:00.000Z"],
    ["a fraction cut to milliseconds", "2026-03-02T08:00:00.1234567", "2026-03-02T08:00:00.123Z"],
    ["no fraction", "2026-03-02T08:00:00", "2026-03-02T08:00:00.000Z"],
    ["no seconds", "2026-03-02T08:00", "2026-03-02T08:00:00.000Z"],
    ["an explicit Z", "2026-03-02T08:00:00Z", "2026-03-02T08:00:00.000Z"],
    ["its own offset", "2026-03-02T10:00:00+02:00", "2026-03-02T08:00:00.000Z"],
  ])("reads %s as UTC", (_name, text, iso) => {
    expect(parseUtcDateTime(text).toISOString()).toBe(iso);
  });

  it.each([[undefined], [""], ["tomorrow"], ["2026-03-02"]])("gives an invalid date for %j", (text) => {
    expect(Number.isNaN(parseUtcDateTime(text).getTime())).toBe(true);
  });
});

describe("local times and day labels (UTC+2)", () => {
  // Local noon of 2 March 2026, a Monday.
  const now = new Date("2026-03-02T10:00:00Z");

  it.each([
    ["08:00 UTC shows 10:00", "2026-03-02T08:00:00.0000000", "en-GB", "10:00", "Today"],
    ["12-hour locale", "2026-03-02T08:00:00.0000000", "en-US", "10:00 AM", "Today"],
    ["23:30 UTC on today's date is 01:30 tomorrow", "2026-03-02T23:30:00.0000000", "en-GB", "01:30", "Tomorrow"],
    ["22:00 UTC the day before is today", "2026-03-01T22:00:00.0000000", "en-GB", "00:00", "Today"],
    ["21:59 UTC the day before is yesterday", "2026-03-01T21:59:00.0000000", "en-GB", "23:59", "Sunday 1 March"],
    ["two local days ahead", "2026-03-04T07:05:00.0000000", "en-GB", "09:05", "Wednesday 4 March"],
  ])("%s", (_name, text, locale, time, label) => {
    const start = parseUtcDateTime(text);
    expect(formatTime(start, locale)).toBe(time);
    expect(dayLabel(start, now, locale)).toBe(label);
  });

  it("writes the other days in the locale", () => {
    expect(dayLabel(parseUtcDateTime("2026-03-05T08:00:00"), now, "en-US")).toBe("Thursday, March 5");
  });
});

describe("the next local date across a change to summer time", () => {
  beforeAll(() => inZone("Europe/Berlin"));
  afterAll(() => inZone("Etc/GMT-2"));
  // 23:30 on Saturday 28 March 2026 in Berlin; the Sunday after has 23 hours.
  const now = new Date("2026-03-28T22:30:00Z");

  it.each([
    ["noon on Sunday", "2026-03-29T10:00:00", "Tomorrow"],
    ["half past midnight on Monday", "2026-03-29T22:30:00", "Monday 30 March"],
    ["later the same Saturday", "2026-03-28T22:45:00", "Today"],
  ])("%s", (_name, text, label) => {
    expect(dayLabel(parseUtcDateTime(text), now, "en-GB")).toBe(label);
  });
});

describe("sortEvents and groupByDay", () => {
  const now = new Date("2026-03-02T10:00:00Z");

  it("sorts by start and groups under local day labels in the order of first events", () => {
    const events = [
      event("later", "2026-03-04T09:00:00.0000000"),
      event("tomorrow-early", "2026-03-02T23:30:00.0000000"),
      event("today-b", "2026-03-02T12:00:00.0000000"),
      event("today-a", "2026-03-02T08:00:00.0000000"),
      event("tomorrow-late", "2026-03-03T15:00:00.0000000"),
    ];
    const groups = groupByDay(sortEvents(events), now, "en-GB");
    expect(groups.map((g) => [g.label, g.events.map((t) => t.event.id)])).toEqual([
      ["Today", ["today-a", "today-b"]],
      ["Tomorrow", ["tomorrow-early", "tomorrow-late"]],
      ["Wednesday 4 March", ["later"]],
    ]);
  });

  it("keeps the given order of events that start together and puts unreadable starts last", () => {
    const events = [
      event("broken", "soon"),
      event("second", "2026-03-02T08:00:00"),
      event("first", "2026-03-02T07:00:00"),
      event("third", "2026-03-02T08:00:00.0000000"),
    ];
    expect(sortEvents(events).map((t) => t.event.id)).toEqual(["first", "second", "third", "broken"]);
  });

  it("reads the end time too", () => {
    const [timed] = sortEvents([event("x", "2026-03-02T08:00:00", "2026-03-02T08:45:00")]);
    expect(formatTime(timed.end, "en-GB")).toBe("10:45");
  });

  it("gives no groups for no events", () => {
    expect(groupByDay(sortEvents([]), now)).toEqual([]);
  });
});

describe("event details", () => {
  it.each([
    ["accepted", "accepted"],
    ["declined", "declined"],
    ["tentativelyAccepted", "other"],
    ["none", "other"],
    [undefined, "other"],
    ["Accepted", "other"],
  ])("answer %j has the %s colour", (response, kind) => {
    expect(responseKind(response)).toBe(kind);
  });

  it.each([
    [{ emailAddress: { name: "Ana", address: "ana@x.org" } }, "Ana"],
    [{ emailAddress: { name: "", address: "ana@x.org" } }, "ana@x.org"],
    [{ emailAddress: { address: "ana@x.org" } }, "ana@x.org"],
    [{}, ""],
  ])("attendee %j is shown as %j", (attendee, label) => {
    expect(attendeeLabel(attendee)).toBe(label);
  });

  it.each([
    [{ onlineMeeting: { joinUrl: "https://teams.example/join/1" } }, "https://teams.example/join/1"],
    [{ onlineMeeting: { joinUrl: "" } }, undefined],
    [{ onlineMeeting: null }, undefined],
    [{}, undefined],
  ])("join link of %j", (extra, url) => {
    expect(joinUrlOf(event("x", "2026-03-02T08:00:00", undefined, extra))).toBe(url);
  });

  // Only the kind decides; the text (whatever digits it holds) never does.
  it.each([
    [new CommandError("HTTP status client error (401 Unauthorized) for url (https://graph/x)", "unauthorized"), true],
    [new CommandError("reworded: the sign-in has expired", "unauthorized"), true],
    [new CommandError("HTTP status client error (401 Unauthorized) for url (https://graph/x)", "failed"), false],
    [new CommandError("HTTP status client error (403 Forbidden) for url (https://graph/x)", "failed"), false],
    [new CommandError("error sending request for url (https://graph/x?x=401): timed out", "timed_out"), false],
    ["HTTP status client error (401 Unauthorized) for url (https://graph/x)", false],
  ])("%s signs out: %s", (error, expected) => {
    expect(isUnauthorized(error)).toBe(expected);
  });

  it("sorts models by name", () => {
    const models = [{ id: "mixtral", name: "mixtral" }, { id: "Llama", name: "Llama" }, { id: "gemma", name: "gemma" }];
    expect(sortModels(models).map((m) => m.id)).toEqual(["gemma", "Llama", "mixtral"]);
    expect(models[0].id).toBe("mixtral");
  });
});
