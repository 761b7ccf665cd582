// The meetings tab.
export { MeetingsView, REDIRECT_NOTE_ADDRESS, TOKEN_SECRET } from "./MeetingsView";
export { dayLabel, formatTime, groupByDay, parseUtcDateTime, sortEvents, type DayGroup, type TimedEvent } from "./calendar";
export { sanitizeEventBody } from "./sanitize";
