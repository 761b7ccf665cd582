import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../types";
import {
  deleteFromHistory,
  historyFileName,
  historyMarkdown,
  makeHistoryEntry,
  mergeHistory,
  renameInHistory,
  restoreInHistory,
  updateSummaryInHistory,
} from "./history";

describe("historyFileName", () => {
  it.each([
    { subject: "Team Sync", file: "Team_Sync.md" },
    { subject: "Budget / Plan", file: "Budget___Plan.md" },
    { subject: "Q4-review_final", file: "Q4-review_final.md" },
    { subject: "Übergabe: Kunde", file: "_bergabe__Kunde.md" },
    { subject: "", file: "Meeting_1765876800000.md" },
  ])("'$subject' gives $file", ({ subject, file }) => {
    expect(historyFileName(subject, 1765876800000)).toBe(file);
  });

  // A long subject is cut so that the name, with "_1000" of a taken one,
  // fits the 255 bytes of common file systems.
  it.each([
    { subject: "a".repeat(300), stem: "a".repeat(247) },
    { subject: "会議".repeat(150), stem: "_".repeat(247) },
    { subject: "😀".repeat(200), stem: "_".repeat(247) },
    { subject: "b".repeat(247), stem: "b".repeat(247) },
  ])("a subject of $subject.length code units", ({ subject, stem }) => {
    const name = historyFileName(subject, 1765876800000);
    expect(name).toBe(stem + ".md");
    expect(new TextEncoder().encode(name.replace(/\.md$/, "_1000.md")).length).toBeLessThanOrEqual(255);
  });
});

describe("makeHistoryEntry", () => {
  const now = new Date(1765876800000);
  it("makes nothing when both texts are empty", () => {
    expect(makeHistoryEntry("", "", "Team Sync", now)).toBeNull();
  });
  it.each([
    { subject: "Team Sync", expected: { subject: "Team Sync", filename: "Team_Sync.md" } },
    { subject: "", expected: { subject: "Untitled Recording", filename: "Meeting_1765876800000.md" } },
  ])("subject '$subject'", ({ subject, expected }) => {
    expect(makeHistoryEntry("text", "", subject, now)).toEqual({
      id: "1765876800000",
      date: now.toLocaleString(),
      transcription: "text",
      summary: "",
      ...expected,
    });
  });
});

describe("ids of new entries", () => {
  it("two entries made in one millisecond, or after the clock went back, get ids of their own", () => {
    const history: HistoryEntry[] = [];
    const taken = (id: string) => history.some((e) => e.id === id);
    for (const ms of [1000, 1000, 1000, 999, 1000]) {
      history.unshift(makeHistoryEntry("t", "", "", new Date(ms), taken)!);
    }
    expect(history.map((e) => e.id)).toEqual(["1000-4", "999", "1000-3", "1000-2", "1000"]);
    // A rename or a delete by id hits one entry only.
    expect(renameInHistory(history, "1000", "x").filter((e) => e.subject === "x")).toHaveLength(1);
    expect(deleteFromHistory(history, "1000-2")).toHaveLength(4);
  });
});

const entry = (id: string, subject = `entry ${id}`): HistoryEntry => ({
  id,
  date: "d",
  transcription: `t${id}`,
  summary: "",
  subject,
  filename: "",
});
const ids = (list: HistoryEntry[]) => list.map((e) => e.id);

describe("mergeHistory", () => {
  it.each([
    {
      name: "a backup older than the current history adds its entries below, removing none",
      current: ["300", "200"],
      incoming: ["200", "100"],
      merged: ["300", "200", "100"],
      added: 1,
    },
    { name: "entries from between the current ones go in their place", current: ["300", "100"], incoming: ["200"], merged: ["300", "200", "100"], added: 1 },
    { name: "an empty backup history changes nothing", current: ["2", "1"], incoming: [], merged: ["2", "1"], added: 0 },
    { name: "into an empty history", current: [], incoming: ["2", "1", "1"], merged: ["2", "1"], added: 2 },
    { name: "same millisecond, numbered", current: ["5-2"], incoming: ["5", "5-3"], merged: ["5-3", "5-2", "5"], added: 2 },
  ])("$name", ({ current, incoming, merged, added }) => {
    const result = mergeHistory(current.map((id) => entry(id)), incoming.map((id) => entry(id, "from the backup")));
    expect(ids(result.history)).toEqual(merged);
    expect(result.added).toBe(added);
  });

  it("keeps the current entry where both hold one id, and the same list when nothing is new", () => {
    const current = [entry("2", "renamed since"), entry("1")];
    const result = mergeHistory(current, [entry("2", "as backed up")]);
    expect(result.history).toBe(current);
    expect(result.history[0]!.subject).toBe("renamed since");
  });
});

describe("restoreInHistory", () => {
  it.each([
    { from: ["3", "2", "1"], gone: "2" },
    { from: ["3", "2", "1"], gone: "3" },
    { from: ["3", "2", "1"], gone: "1" },
    { from: ["1"], gone: "1" },
  ])("puts $gone back in its place in $from", ({ from, gone }) => {
    const list = from.map((id) => entry(id));
    const removed = list.find((e) => e.id === gone)!;
    expect(ids(restoreInHistory(deleteFromHistory(list, gone), removed))).toEqual(from);
  });

  it("puts back nothing that is there already", () => {
    const list = [entry("2"), entry("1")];
    expect(restoreInHistory(list, entry("1", "other"))).toBe(list);
  });
});

describe("historyMarkdown", () => {
  it("lays out subject, date, summary and transcript without a final line break", () => {
    const entry: HistoryEntry = {
      id: "1",
      date: "D",
      transcription: "the words",
      summary: "- point",
      subject: "Sync",
      filename: "Sync.md",
    };
    expect(historyMarkdown(entry)).toBe("# Sync\nDate: D\n\n## Summary\n- point\n\n## Transcription\nthe words");
  });
});

describe("history edits", () => {
  const e = (id: string, transcription: string, summary = "old"): HistoryEntry => ({
    id,
    date: "d",
    transcription,
    summary,
    subject: `S${id}`,
    filename: `S${id}.md`,
  });
  const list = [e("3", "same"), e("2", "other"), e("1", "same")];

  it.each([
    ["the newest", "3", ["new", "old", "old"]],
    // The older entry with the same transcript is found by its id, not its text.
    ["an older one with the same transcript", "1", ["old", "old", "new"]],
  ])("puts a new summary into %s entry only, by id", (_name, id, summaries) => {
    const next = updateSummaryInHistory(list, id, "new");
    expect(next.map((x) => x.summary)).toEqual(summaries);
  });
  it("leaves the list alone when no entry has the id", () => {
    expect(updateSummaryInHistory(list, "9", "new")).toBe(list);
  });
  it("renames without touching the file name", () => {
    const next = renameInHistory(list, "2", "Renamed");
    expect(next[1]).toEqual({ ...list[1], subject: "Renamed", filename: "S2.md" });
    expect(next[0]).toBe(list[0]);
  });
  it("deletes by id", () => {
    expect(deleteFromHistory(list, "2").map((x) => x.id)).toEqual(["3", "1"]);
  });
});
