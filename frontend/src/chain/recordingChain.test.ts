import { describe, expect, it } from "vitest";
import type { SummaryPrompt } from "../types";
import { CHUNK_THRESHOLD_BYTES, SEGMENT_SEPARATOR } from "./common";
import {
  NO_SPEECH_TRANSCRIPT,
  runRecordingChain,
  type RecordingChainHooks,
  type RecordingChainInput,
} from "./recordingChain";
import { Failure, fakeInvoke, timelineHooks, type Answer } from "../testing/chain";
import type { StatusLine } from "./chainProgress";

/** A setStatus call as [step, text]: the step decides the heading and the alert. */
const stepAndText = (call: unknown[]) => {
  const line = call[0] as StatusLine;
  return [line.step, line.text];
};

const prompts: SummaryPrompt[] = [
  { id: "1", name: "Meeting Protokoll (General)", content: "GENERAL", keywords: ["meeting", "team"] },
  { id: "3", name: "Kundenmeeting (Official)", content: "CLIENT", keywords: ["kunde", "angebot"] },
];

const baseInput: RecordingChainInput = {
  mode: "voice",
  speechSeen: true,
  apiKey: "key-1",
  productId: "prod-9",
  prompts,
  selectedPromptId: "3",
  selectedModel: "llama3",
};

const HOOKS = [
  "setStatus",
  "addToast",
  "setTranscription",
  "setSummary",
  "onSaveToHistory",
  "onRecordingComplete",
  "resetStatusLater",
  "wait",
  "log",
  "logError",
] as const;

function answers(overrides: Record<string, Answer> = {}): Record<string, Answer> {
  return {
    stop_recording: "/tmp/rec/recording_1700000000.wav",
    convert_to_mp3: "/tmp/rec/recording_1700000000.mp3",
    get_audio_metadata: { duration: 61.5, size: 1000, format: "mp3" },
    chunk_audio: ["/tmp/rec/a_chunk_0.mp3", "/tmp/rec/a_chunk_1.mp3", "/tmp/rec/a_chunk_2.mp3"],
    remove_work_files: 3,
    transcribe_audio: (args: Record<string, unknown>) => `[00:00] text of ${String(args.filePath)}`,
    summarize_text: "# Summary",
    ...overrides,
  };
}

async function run(input: Partial<RecordingChainInput> = {}, overrides: Record<string, Answer> = {}) {
  const fake = fakeInvoke(answers(overrides));
  const rec = timelineHooks(HOOKS);
  const hooks = {
    ...rec.hooks,
    wait: async (ms: number) => {
      rec.timeline.push(["wait", ms]);
    },
  } as unknown as RecordingChainHooks;
  const outcome = await runRecordingChain(fake.invoke, { ...baseInput, ...input }, hooks);
  return { outcome, fake, ...rec };
}

describe("the recording chain", () => {
  it("runs stop, conversion, metadata, transcription and summary in order and stores the result", async () => {
    const { outcome, fake, timeline, of } = await run();
    expect(outcome).toBe("done");
    expect(fake.calls).toEqual([
      { command: "stop_recording", args: {} },
      { command: "convert_to_mp3", args: { wavPath: "/tmp/rec/recording_1700000000.wav" } },
      { command: "get_audio_metadata", args: { filePath: "/tmp/rec/recording_1700000000.mp3" } },
      {
        command: "transcribe_audio",
        args: { filePath: "/tmp/rec/recording_1700000000.mp3", apiKey: "key-1", productId: "prod-9" },
      },
      {
        command: "summarize_text",
        args: {
          text: "[00:00] text of /tmp/rec/recording_1700000000.mp3",
          apiKey: "key-1",
          productId: "prod-9",
          prompt: "CLIENT",
          model: "llama3",
        },
      },
    ]);
    expect(of("setStatus").map(stepAndText)).toEqual([
      ["converting", "Converting to MP3..."],
      ["transcribing", "Transcribing (Infomaniak Whisper)..."],
      ["summarizing", "Summarizing (llama3)..."],
      ["other", "Done!"],
    ]);
    expect(of("addToast")).toEqual([
      ["Recording saved locally: recording_1700000000.wav", "success", 3000],
      ["Transcription & Summary complete!", "success", 4000],
    ]);
    // Two waits of 500 ms around the saved-locally notice, before any conversion.
    const names = timeline.map((e) => (e[0] === "wait" ? `wait ${e[1]}` : e[0]));
    expect(names.slice(0, 4)).toEqual(["wait 500", "addToast", "setStatus", "wait 500"]);
    // The summary is shown and stored before the tab changes.
    const tail = timeline.filter((e) => ["setSummary", "onSaveToHistory", "onRecordingComplete"].includes(e[0]));
    expect(tail).toEqual([
      ["setSummary", "# Summary"],
      ["onSaveToHistory", "[00:00] text of /tmp/rec/recording_1700000000.mp3", "# Summary"],
      ["onRecordingComplete"],
    ]);
    expect(of("resetStatusLater")).toEqual([[3000]]);
  });

  const sizeCases = [
    { name: "meeting at exactly 18 MiB is chunked", mode: "meeting", size: CHUNK_THRESHOLD_BYTES, chunked: true },
    { name: "meeting one byte below is whole", mode: "meeting", size: CHUNK_THRESHOLD_BYTES - 1, chunked: false },
    { name: "a voice memo is never chunked", mode: "voice", size: CHUNK_THRESHOLD_BYTES * 10, chunked: false },
  ] as const;

  it.each(sizeCases)("$name", async ({ mode, size, chunked }) => {
    const { fake } = await run({ mode }, { get_audio_metadata: { duration: 3600, size, format: "mp3" } });
    expect(fake.commands().includes("chunk_audio")).toBe(chunked);
    expect(fake.commands().filter((c) => c === "transcribe_audio")).toHaveLength(chunked ? 3 : 1);
  });

  it("transcribes the chunks one by one in order and joins them with the separator", async () => {
    const size = 40 * 1_048_576;
    const { fake, of } = await run({ mode: "meeting" }, { get_audio_metadata: { duration: 3600, size, format: "mp3" } });
    expect(fake.calls.find((c) => c.command === "chunk_audio")?.args).toEqual({
      filePath: "/tmp/rec/recording_1700000000.mp3",
      chunkMinutes: 10,
    });
    const transcribed = fake.calls.filter((c) => c.command === "transcribe_audio").map((c) => c.args.filePath);
    expect(transcribed).toEqual(["/tmp/rec/a_chunk_0.mp3", "/tmp/rec/a_chunk_1.mp3", "/tmp/rec/a_chunk_2.mp3"]);
    // The chunks go once transcribed; the recording's own WAV and MP3 stay.
    expect(fake.calls.filter((c) => c.command === "remove_work_files").map((c) => c.args)).toEqual([
      { paths: ["/tmp/rec/a_chunk_0.mp3", "/tmp/rec/a_chunk_1.mp3", "/tmp/rec/a_chunk_2.mp3"] },
    ]);
    // Each chunk's times carry its start in the whole recording.
    const starts = ["00:00", "10:00", "20:00"];
    const joined = transcribed.map((p, i) => `[${starts[i]}] text of ${String(p)}`).join(SEGMENT_SEPARATOR);
    expect(of("setTranscription")).toEqual([[joined]]);
    expect(joined.split("\n\n--- Next Segment ---\n\n")).toHaveLength(3);
    expect(of("setStatus").map(stepAndText)).toEqual([
      ["converting", "Converting to MP3..."],
      ["splitting", "Large file (40.0MB). Splitting into chunks..."],
      ["transcribing", "Transcribing chunk 1/3..."],
      ["transcribing", "Transcribing chunk 2/3..."],
      ["transcribing", "Transcribing chunk 3/3..."],
      ["summarizing", "Summarizing (llama3)..."],
      ["other", "Done!"],
    ]);
    expect(of("setStatus").map((a) => (a[0] as StatusLine).chunk ?? null)).toEqual([
      null,
      null,
      { done: 0, count: 3 },
      { done: 1, count: 3 },
      { done: 2, count: 3 },
      null,
      null,
    ]);
    expect(of("addToast")).toContainEqual(["Processing 3 chunks...", "info", 4000]);
    expect(of("addToast")).toContainEqual(["All chunks transcribed successfully!", "success", 3000]);
  });

  it("discards a recording without speech right after stopping it", async () => {
    const { outcome, fake, of } = await run({ speechSeen: false });
    expect(outcome).toBe("discarded");
    expect(fake.commands()).toEqual(["stop_recording"]);
    expect(of("addToast")).toEqual([["Recording discarded (No speech/audio detected)", "info"]]);
    expect(of("setStatus").map(stepAndText)).toEqual([["other", "Ready to record"]]);
    expect(of("onSaveToHistory")).toEqual([]);
  });

  it.each(["", "   \n\t "])("skips the summary for the transcript %j", async (text) => {
    const { outcome, fake, of } = await run({}, { transcribe_audio: text });
    expect(outcome).toBe("no-speech");
    expect(fake.commands()).not.toContain("summarize_text");
    expect(of("setTranscription")).toEqual([[text], [NO_SPEECH_TRANSCRIPT]]);
    expect(stepAndText(of("setStatus").at(-1)!)).toEqual(["other", "Done (No speech detected)"]);
    expect(of("resetStatusLater")).toEqual([[3000]]);
    expect(of("onSaveToHistory")).toEqual([]);
    expect(of("onRecordingComplete")).toEqual([]);
  });

  it("reports a prompt switch and sends the chosen prompt's content", async () => {
    const { fake, of, timeline } = await run({}, { transcribe_audio: "Das Team Meeting" });
    expect(fake.calls.at(-1)?.args.prompt).toBe("GENERAL");
    expect(of("log")).toContainEqual(["Smart Select: Switched to 'Meeting Protokoll (General)' with 2 matches."]);
    expect(of("addToast")).toContainEqual(['Smart Select: Switched to "Meeting Protokoll (General)"', "success", 4000]);
    const statuses = timeline.filter((e) => e[0] === "setStatus").map((e) => stepAndText(e.slice(1)));
    expect(statuses.slice(-3)).toEqual([
      ["summarizing", 'Smart Select: Using "Meeting Protokoll (General)"...'],
      ["summarizing", "Summarizing (llama3)..."],
      ["other", "Done!"],
    ]);
  });

  it.each([
    { name: "no prompts at all", prompts: [], selected: "" },
    { name: "a selection that matches none", prompts: [{ id: "7", name: "x", content: "X" }], selected: "8" },
  ])("sends \"Summarize this.\" with $name", async ({ prompts: list, selected }) => {
    const { fake } = await run({ prompts: list, selectedPromptId: selected }, { transcribe_audio: "hello" });
    expect(fake.calls.at(-1)).toMatchObject({ command: "summarize_text", args: { prompt: "Summarize this." } });
  });

  const transcript = "[00:00] text of /tmp/rec/recording_1700000000.mp3";
  const failures = [
    { command: "stop_recording", error: "Not recording", calls: 1, saved: [] },
    { command: "convert_to_mp3", error: "ffmpeg failed: exit status 1", calls: 2, saved: [] },
    { command: "get_audio_metadata", error: "ffprobe not found", calls: 3, saved: [] },
    { command: "transcribe_audio", error: "Upload failed: 401 Unauthorized", calls: 4, saved: [] },
    // The transcript is kept, with an empty summary for a later Redo to fill.
    { command: "summarize_text", error: "Chat request failed: 500", calls: 5, saved: [[transcript, ""]] },
  ];

  it.each(failures)("ends at a failing $command with its error text", async ({ command, error, calls, saved }) => {
    const { outcome, fake, of } = await run({}, { [command]: new Failure(error) });
    expect(outcome).toBe("failed");
    expect(fake.calls).toHaveLength(calls);
    expect(stepAndText(of("setStatus").at(-1)!)).toEqual(["failed", `Error: ${error}`]);
    expect(of("addToast").at(-1)).toEqual([`Error processing: ${error}`, "error"]);
    expect(of("onSaveToHistory")).toEqual(saved);
    expect(of("onRecordingComplete")).toEqual([]);
  });

  it("keeps a shown transcript when the summary fails", async () => {
    const { of } = await run({}, { transcribe_audio: "words", summarize_text: new Failure("boom") });
    expect(of("setTranscription")).toEqual([["words"]]);
    expect(of("setSummary")).toEqual([]);
  });

  it("goes on past a failing chunk and summarises the others with the gap marked", async () => {
    const size = CHUNK_THRESHOLD_BYTES;
    const { fake, of } = await run(
      { mode: "meeting" },
      {
        get_audio_metadata: { duration: 3600, size, format: "mp3" },
        transcribe_audio: (args: Record<string, unknown>) =>
          String(args.filePath).endsWith("_1.mp3") ? new Failure("chunk 1 failed") : "ok",
      },
    );
    expect(fake.commands().filter((c) => c === "transcribe_audio")).toHaveLength(3);
    expect(of("addToast")).toContainEqual([
      "Part 10:00 to 20:00 of the recording is missing from the transcript: chunk 1 failed",
      "error",
    ]);
    const [shown] = of("setTranscription").at(-1) ?? [];
    expect(String(shown).split(SEGMENT_SEPARATOR)).toEqual([
      "ok",
      "[10:00] [Gap in the transcript: 10:00 to 20:00 of the recording is missing (chunk 2 of 3 could not be transcribed: chunk 1 failed)]",
      "ok",
    ]);
    expect(fake.calls.find((c) => c.command === "summarize_text")?.args.text).toBe(shown);
  });
});
