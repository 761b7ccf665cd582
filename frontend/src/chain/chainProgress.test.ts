import { describe, expect, it } from "vitest";
import { chainHeading, chunkProgress, chunkStatus, failedStatus, statusLine, type ChainStep } from "./chainProgress";

describe("the recorder's status line", () => {
  // The step decides; the text is never read, so a reworded text keeps its heading.
  it.each<[ChainStep, string]>([
    ["saving", "Saving Recording..."],
    ["converting", "Converting Audio..."],
    ["splitting", "Splitting Recording..."],
    ["transcribing", "Transcribing..."],
    ["summarizing", "Summarizing..."],
    ["failed", "Processing..."],
    ["other", "Processing..."],
  ])("a line of step %s is headed %j", (step, heading) => {
    expect(chainHeading(statusLine("any wording at all", step))).toBe(heading);
  });

  it("heads a line by its step, not by what its text begins with", () => {
    expect(chainHeading(statusLine("Transcribing is next"))).toBe("Processing...");
    expect(chainHeading(statusLine("Saving", "summarizing"))).toBe("Summarizing...");
  });

  it("counts chunks only on a chunk line", () => {
    expect(chunkStatus(2, 5)).toEqual({
      text: "Transcribing chunk 2/5...",
      step: "transcribing",
      chunk: { done: 1, count: 5 },
    });
    expect(chunkProgress(chunkStatus(2, 5))).toEqual({ done: 1, count: 5 });
    expect(chunkProgress(statusLine("Transcribing chunk 2/5...", "transcribing"))).toBeNull();
    expect(chunkProgress(chunkStatus(1, 0))).toBeNull();
  });

  it("marks a failure by its step", () => {
    expect(failedStatus("ffmpeg failed")).toEqual({ text: "Error: ffmpeg failed", step: "failed" });
  });
});
