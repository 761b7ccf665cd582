import { describe, expect, it } from "vitest";
import { SEGMENT_SEPARATOR, shiftTranscriptTimes, transcribeWholeOrChunked } from "./common";
import { Failure, fakeInvoke, timelineHooks } from "../testing/chain";

const chunks = ["/r/a_chunk_0.mp3", "/r/a_chunk_1.mp3", "/r/a_chunk_2.mp3"];
const lines = (n: number) => `[00:05] first words of ${n}\n[09:59] last words of ${n}\n`;

async function chunked(answer: (file: string) => unknown) {
  const fake = fakeInvoke({
    chunk_audio: chunks,
    transcribe_audio: (args: Record<string, unknown>) => answer(String(args.filePath)),
  });
  const rec = timelineHooks(["addToast", "onSplitting", "onChunk", "onWhole"] as const);
  const progress = rec.hooks as unknown as Parameters<typeof transcribeWholeOrChunked>[5];
  const run = transcribeWholeOrChunked(fake.invoke, "/r/a.mp3", 30 * 1_048_576, true, { apiKey: "k", productId: "p" }, progress);
  return { run, fake, ...rec };
}

describe("the times of a chunked transcript", () => {
  it.each([
    { text: "[00:00] a\n[09:59] b\n", offset: 600, shifted: "[10:00] a\n[19:59] b\n" },
    { text: "[59:30] late\n", offset: 1800, shifted: "[89:30] late\n" },
    { text: "[120:01] long\n", offset: 3000, shifted: "[170:01] long\n" },
    // Only a time that starts a line is a line's time.
    { text: "said [00:10] aloud\n[00:10] x", offset: 60, shifted: "said [00:10] aloud\n[01:10] x" },
    { text: "plain text without times", offset: 600, shifted: "plain text without times" },
    { text: "[00:07] first chunk\n", offset: 0, shifted: "[00:07] first chunk\n" },
  ])("$text moved on by $offset s", ({ text, offset, shifted }) => {
    expect(shiftTranscriptTimes(text, offset)).toBe(shifted);
  });

  it("carry each chunk's start in the whole file", async () => {
    const { run } = await chunked((file) => lines(chunks.indexOf(file) + 1));
    expect(await run).toBe(
      [
        "[00:05] first words of 1\n[09:59] last words of 1\n",
        "[10:05] first words of 2\n[19:59] last words of 2\n",
        "[20:05] first words of 3\n[29:59] last words of 3\n",
      ].join(SEGMENT_SEPARATOR),
    );
  });
});

describe("a chunk that cannot be transcribed", () => {
  it.each([
    {
      failing: 1,
      gap: "[10:00] [Gap in the transcript: 10:00 to 20:00 of the recording is missing (chunk 2 of 3 could not be transcribed: Network error during transcription: timed out)]",
      notice: "Part 10:00 to 20:00 of the recording is missing from the transcript: Network error during transcription: timed out",
    },
    {
      failing: 2,
      gap: "[20:00] [Gap in the transcript: 20:00 to the end of the recording is missing (chunk 3 of 3 could not be transcribed: Network error during transcription: timed out)]",
      notice: "Part 20:00 to the end of the recording is missing from the transcript: Network error during transcription: timed out",
    },
  ])("leaves the others' transcript with a marked gap for chunk $failing", async ({ failing, gap, notice }) => {
    const { run, of } = await chunked((file) => {
      const i = chunks.indexOf(file);
      return i === failing ? new Failure("Network error during transcription: timed out", "timed_out") : lines(i + 1);
    });
    const parts = (await run).split(SEGMENT_SEPARATOR);
    expect(parts).toHaveLength(3);
    expect(parts[failing]).toBe(gap);
    parts.forEach((part, i) => i !== failing && expect(part).toContain(`first words of ${i + 1}`));
    expect(of("addToast")).toContainEqual([notice, "error"]);
    expect(of("addToast").map((t) => t[0])).not.toContain("All chunks transcribed successfully!");
  });

  it("fails the transcription when every chunk fails", async () => {
    const { run } = await chunked(() => new Failure("Transcription failed: busy (HTTP 503)"));
    await expect(run).rejects.toThrow("Transcription failed: busy (HTTP 503)");
  });

  it("fails a file transcribed whole as before", async () => {
    const fake = fakeInvoke({ transcribe_audio: new Failure("Transcription failed: busy (HTTP 503)") });
    const rec = timelineHooks(["addToast", "onSplitting", "onChunk", "onWhole"] as const);
    const progress = rec.hooks as unknown as Parameters<typeof transcribeWholeOrChunked>[5];
    await expect(
      transcribeWholeOrChunked(fake.invoke, "/r/a.mp3", 1024, true, { apiKey: "k", productId: "p" }, progress),
    ).rejects.toThrow("busy");
  });
});
