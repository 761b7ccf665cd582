// A history entry whose summary and subject carry markup characters, for the
// e-mail tests: the compose dialog must show them as text.
export const HISTORY_ENTRY = {
  id: "1767225600000",
  date: "1/1/2026, 10:00:00 AM",
  transcription: "[00:00] Hello",
  summary: "# Weekly Sync\n- **Ship** the release\n\nRaw <b>tag</b> stays text",
  subject: "Weekly Sync <Team> & Co",
  filename: "Weekly_Sync.md",
};
