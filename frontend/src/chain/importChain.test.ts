import { describe, expect, it } from "vitest";
import type { SummaryPrompt } from "../types";
import { CHUNK_THRESHOLD_BYTES } from "./common";
import {
  baseName,
  formatDuration,
  formatSize,
  isAcceptedFile,
  runImportChain,
  UNSUPPORTED_FORMAT_MESSAGE,
  type ImportChainHooks,
  type ImportChainInput,
} from "./importChain";
import { Failure, fakeInvoke, timelineHooks, type Answer } from "../testing/chain";

const prompts: SummaryPrompt[] = [
  { id: "1", name: "Meeting Protokoll (General)", content: "GENERAL", keywords: ["meeting", "team"] },
  { id: "3", name: "Kundenmeeting (Official)", content: "CLIENT", keywords: ["kunde", "angebot"] },
];

const baseInput: ImportChainInput = {
  filePath: "/music/Call.m4a",
  apiKey: "k",
  productId: "p",
  prompts,
  selectedPromptId: "3",
  selectedModel: "mixtral",
};

const HOOKS = [
  "setPhase",
  "addToast",
  "setTranscription",
  "setSummary",
  "onSaveToHistory",
  "onComplete",
  "later",
  "logError",
] as const;

async function run(input: Partial<ImportChainInput> = {}, overrides: Record<string, Answer> = {}) {
  const fake = fakeInvoke({
    convert_import_to_mp3: (args: Record<string, unknown>) =>
      "/cache/work/job-1/" + String(args.filePath).split("/").pop()!.replace(/\.wav$/i, ".mp3"),
    get_audio_metadata: { duration: 10, size: 2048, format: "m4a" },
    chunk_audio: ["/cache/work/job-2/Call_chunk_0.mp3", "/cache/work/job-2/Call_chunk_1.mp3"],
    remove_work_files: 1,
    transcribe_audio: "Das Angebot für den Kunde",
    summarize_text: "summary",
    ...overrides,
  });
  const rec = timelineHooks(HOOKS);
  const outcome = await runImportChain(fake.invoke, { ...baseInput, ...input }, rec.hooks as unknown as ImportChainHooks);
  return { outcome, fake, ...rec };
}

describe("the import chain", () => {
  it("transcribes an accepted file unconverted, summarises and hands over to the transcription tab", async () => {
    const { outcome, fake, of, timeline } = await run();
    expect(outcome).toBe("done");
    expect(fake.commands()).toEqual(["get_audio_metadata", "transcribe_audio", "summarize_text"]);
    expect(fake.calls[2]?.args).toEqual({
      text: "Das Angebot für den Kunde",
      apiKey: "k",
      productId: "p",
      prompt: "CLIENT",
      model: "mixtral",
    });
    expect(of("setPhase").map((a) => a[0])).toEqual(["transcribing", "summarizing", "complete"]);
    expect(of("onSaveToHistory")).toEqual([["Das Angebot für den Kunde", "summary"]]);
    expect(of("addToast")).toEqual([["Import complete!", "success", 3000]]);
    // The switch of tabs comes 1000 ms after completion, through the timer.
    const later = timeline.find((e) => e[0] === "later");
    expect(later?.[2]).toBe(1000);
    expect(of("onComplete")).toEqual([]);
    (later?.[1] as () => void)();
    expect(of("onComplete")).toEqual([[]]);
  });

  it.each(["/rec/a.wav", "/rec/A.WAV"])(
    "converts %s into the work folder before transcribing the MP3, and removes the MP3 after",
    async (path) => {
      const { fake, of } = await run({ filePath: path });
      const mp3 = "/cache/work/job-1/" + path.slice(5, -4) + ".mp3";
      expect(fake.calls.slice(0, 3).map((c) => [c.command, c.args])).toEqual([
        ["convert_import_to_mp3", { filePath: path }],
        ["get_audio_metadata", { filePath: mp3 }],
        ["transcribe_audio", { filePath: mp3, apiKey: "k", productId: "p" }],
      ]);
      expect(fake.calls.at(-1)).toEqual({ command: "remove_work_files", args: { paths: [mp3] } });
      expect(of("addToast")[0]).toEqual(["Converting WAV to MP3...", "info", 2000]);
    },
  );

  it.each([
    { size: 20 * 1_048_576, chunked: true },
    { size: CHUNK_THRESHOLD_BYTES, chunked: true },
    { size: 17 * 1_048_576, chunked: false },
  ])("an M4A file of $size bytes is chunked: $chunked", async ({ size, chunked }) => {
    const { fake, of } = await run({}, { get_audio_metadata: { duration: 4000, size, format: "m4a" } });
    expect(fake.commands().includes("convert_import_to_mp3")).toBe(false);
    expect(fake.commands().includes("chunk_audio")).toBe(chunked);
    // The chunks are removed once transcribed; an unconverted file is the user's own and stays.
    expect(fake.calls.filter((c) => c.command === "remove_work_files").map((c) => c.args)).toEqual(
      chunked ? [{ paths: ["/cache/work/job-2/Call_chunk_0.mp3", "/cache/work/job-2/Call_chunk_1.mp3"] }] : [],
    );
    if (chunked) {
      expect(fake.calls.find((c) => c.command === "chunk_audio")?.args).toEqual({
        filePath: "/music/Call.m4a",
        chunkMinutes: 10,
      });
      expect(of("addToast").slice(0, 5)).toEqual([
        [`Large file (${(size / 1_048_576).toFixed(1)}MB). Splitting into chunks...`, "info", 4000],
        ["Processing 2 chunks...", "info", 4000],
        ["Transcribing chunk 1/2...", "info", 2000],
        ["Transcribing chunk 2/2...", "info", 2000],
        ["All chunks transcribed successfully!", "success", 3000],
      ]);
    }
  });

  it.each([
    { name: "no file", input: { filePath: null }, toasts: [] },
    { name: "no API key", input: { apiKey: "" }, toasts: [["Please configure API key in Settings", "error"]] },
    { name: "no product id", input: { productId: "" }, toasts: [["Please configure API key in Settings", "error"]] },
  ])("does nothing with $name", async ({ input, toasts }) => {
    const { outcome, fake, of } = await run(input);
    expect(outcome).toBe("skipped");
    expect(fake.calls).toEqual([]);
    expect(of("addToast")).toEqual(toasts);
  });

  it("stops at a white-space transcript without a summary or history entry", async () => {
    const { outcome, fake, of } = await run({}, { transcribe_audio: " \n " });
    expect(outcome).toBe("no-speech");
    expect(fake.commands()).not.toContain("summarize_text");
    expect(of("addToast")).toEqual([["No speech detected in file", "error"]]);
    expect(of("setPhase").at(-1)).toEqual(["idle"]);
    expect(of("onSaveToHistory")).toEqual([]);
  });

  it("uses the earliest prompt on a tie and says so", async () => {
    const { fake, of } = await run({}, { transcribe_audio: "team meeting mit kunde und angebot" });
    expect(fake.calls.at(-1)?.args.prompt).toBe("GENERAL");
    expect(of("addToast")[0]).toEqual(['Smart Select: Switched to "Meeting Protokoll (General)"', "info", 3000]);
  });

  it.each(["convert_import_to_mp3", "get_audio_metadata", "transcribe_audio", "summarize_text"])(
    "reports a failing %s and returns to idle",
    async (command) => {
      const { outcome, of, fake } = await run({ filePath: "/rec/a.wav" }, { [command]: new Failure(`${command} broke`) });
      expect(outcome).toBe("failed");
      // The converted file goes whatever the outcome.
      const removed = fake.calls.filter((c) => c.command === "remove_work_files").map((c) => c.args);
      expect(removed).toEqual(command === "convert_import_to_mp3" ? [] : [{ paths: ["/cache/work/job-1/a.mp3"] }]);
      expect(of("addToast").at(-1)).toEqual([`Error: ${command} broke`, "error"]);
      expect(of("setPhase").at(-1)).toEqual(["idle"]);
      // Only a failed summary leaves a transcript, which is kept with an empty summary.
      const kept = command === "summarize_text" ? [["Das Angebot für den Kunde", ""]] : [];
      expect(of("onSaveToHistory")).toEqual(kept);
    },
  );
});

describe("the import chain with a chunk that cannot be transcribed", () => {
  it("summarises and stores the other chunks' transcript with the gap marked", async () => {
    const { outcome, fake, of } = await run(
      {},
      {
        get_audio_metadata: { duration: 1200, size: 20 * 1_048_576, format: "m4a" },
        transcribe_audio: (args: Record<string, unknown>) =>
          String(args.filePath).endsWith("_chunk_1.mp3") ? new Failure("Transcription failed: busy (HTTP 503)") : "[00:01] Hallo Kunde\n",
      },
    );
    expect(outcome).toBe("done");
    const [stored] = of("onSaveToHistory");
    expect(stored?.[0]).toBe(
      "[00:01] Hallo Kunde\n\n\n--- Next Segment ---\n\n" +
        "[10:00] [Gap in the transcript: 10:00 to the end of the recording is missing (chunk 2 of 2 could not be transcribed: Transcription failed: busy (HTTP 503))]",
    );
    expect(fake.calls.find((c) => c.command === "summarize_text")?.args.text).toBe(stored?.[0]);
    expect(of("setTranscription").at(-1)).toEqual([stored?.[0]]);
    expect(of("addToast")).toContainEqual([
      "Part 10:00 to the end of the recording is missing from the transcript: Transcription failed: busy (HTTP 503)",
      "error",
    ]);
  });
});

describe("import file rules", () => {
  it.each([
    ["/a/b/talk.mp3", true],
    ["/a/b/TALK.WAV", true],
    ["C:\\x\\clip.Mp4", true],
    ...["m4a", "flac", "ogg", "aac", "wma"].map((ext): [string, boolean] => [`/x/y.${ext}`, true]),
    // What meeting and screen recorders on Linux write.
    ["/home/u/Videos/Screencast from 2026-03-02.webm", true],
    ["/home/u/call.MKV", true],
    ["/home/u/call.mov", true],
    ["/home/u/voice note.opus", true],
    ["/a/notes.txt", false],
    ["/a/folder.mp3/file", false],
    ["/a/noextension", false],
    ["/a/archive.mp3.zip", false],
  ])("accepts %s: %s", (path, accepted) => {
    expect(isAcceptedFile(path)).toBe(accepted);
  });

  it("names the accepted formats in upper case, in order", () => {
    expect(UNSUPPORTED_FORMAT_MESSAGE).toBe("Unsupported format. Supported: MP3, MP4, M4A, WAV, FLAC, OGG, AAC, WMA, WEBM, MKV, MOV, OPUS");
  });

  it.each([
    ["/home/u/Team Sync.final.m4a", "Team Sync.final"],
    ["C:\\Users\\u\\call.wav", "call"],
    ["/home/u/noext", "noext"],
  ])("the title of %s is %s", (path, title) => {
    expect(baseName(path)).toBe(title);
  });

  it.each([
    [125.9, "2:05"],
    [0, "0:00"],
    [59.99, "0:59"],
    [3600, "60:00"],
  ])("a duration of %s s shows as %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [512, "0.5 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [19_398_656, "18.5 MB"],
  ])("a size of %s bytes shows as %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
