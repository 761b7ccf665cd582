// Calendar events as the meetings view shows them: UTC times read as
// instants, shown in local time, sorted and grouped under local day labels.

import { errorKind } from "../../lib/bridge";
import type { CalendarEvent } from "../../types";

/** An event with its start and end read as instants. */
export interface TimedEvent {
  event: CalendarEvent;
  start: Date;
  end: Date;
}

export interface DayGroup {
  label: string;
  events: TimedEvent[];
}

const DATE_TIME = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})(?::(\d{2}))?(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})?$/i;

/**
 * Reads the calendar service's date and time, which is UTC without a zone
 * suffix (and up to seven digits of a second's fraction), as an instant. A
 * text that carries its own offset keeps it; anything unreadable gives an
 * invalid date.
 */
export function parseUtcDateTime(text: string | undefined): Date {
  const m = text ? DATE_TIME.exec(text.trim()) : null;
  if (!m) return new Date(NaN);
  const [, day, minutes, seconds = "00", fraction = "", zone = "Z"] = m;
  const millis = (fraction + "000").slice(0, 3);
  return new Date(`${day}T${minutes}:${seconds}.${millis}${zone.toUpperCase()}`);
}

/** Two-digit hour and minute in local time, 12- or 24-hour as the locale writes it. */
export function formatTime(date: Date, locale?: string): string {
  return date.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
}

function sameLocalDate(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/**
 * "Today", "Tomorrow" (the next local date, whatever the length of the day),
 * or the weekday, month and day number in the locale.
 */
export function dayLabel(date: Date, now: Date, locale?: string): string {
  if (sameLocalDate(date, now)) return "Today";
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  if (sameLocalDate(date, tomorrow)) return "Tomorrow";
  return date.toLocaleDateString(locale, { weekday: "long", month: "long", day: "numeric" });
}

/** The events with their times read, earliest start first; events of one start keep their order. */
export function sortEvents(events: CalendarEvent[]): TimedEvent[] {
  const timed = events.map((event) => ({
    event,
    start: parseUtcDateTime(event.start?.dateTime),
    end: parseUtcDateTime(event.end?.dateTime),
  }));
  // Events without a readable start go last rather than break the order.
  const key = (t: TimedEvent) => (Number.isNaN(t.start.getTime()) ? Infinity : t.start.getTime());
  return timed.sort((a, b) => key(a) - key(b) || 0);
}

/** Groups sorted events under their day labels, in the order of each group's first event. */
export function groupByDay(events: TimedEvent[], now: Date, locale?: string): DayGroup[] {
  const groups = new Map<string, TimedEvent[]>();
  for (const timed of events) {
    const label = Number.isNaN(timed.start.getTime()) ? "Unknown date" : dayLabel(timed.start, now, locale);
    const group = groups.get(label);
    if (group) group.push(timed);
    else groups.set(label, [timed]);
  }
  return [...groups].map(([label, grouped]) => ({ label, events: grouped }));
}

/** The colour class of an attendee's answer. */
export type ResponseKind = "accepted" | "declined" | "other";

export function responseKind(response: string | undefined): ResponseKind {
  if (response === "accepted") return "accepted";
  if (response === "declined") return "declined";
  return "other";
}

/** The attendee's name, or the address when the name is empty. */
export function attendeeLabel(attendee: NonNullable<CalendarEvent["attendees"]>[number]): string {
  return attendee.emailAddress?.name || attendee.emailAddress?.address || "";
}

/** The join link of an online meeting, when it has one. */
export function joinUrlOf(event: CalendarEvent): string | undefined {
  const url = event.onlineMeeting?.joinUrl;
  return typeof url === "string" && url !== "" ? url : undefined;
}

/**
 * A failed calendar read that means the token is no longer accepted: the
 * native side answers a 401 status with the kind "unauthorized". The text is
 * never read (its URL carries time stamps with random digits).
 */
export function isUnauthorized(error: unknown): boolean {
  return errorKind(error) === "unauthorized";
}

/** Models sorted by name in the locale's order. */
export function sortModels<T extends { name: string }>(models: T[]): T[] {
  return [...models].sort((a, b) => a.name.localeCompare(b.name));
}
