import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../types";
import {
  deleteFromHistory,
  historyFileName,
  historyMarkdown,
  makeHistoryEntry,
  renameInHistory,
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
