// The page's command map against the native command table: every command the
// map names is registered natively under that name, with exactly the argument
// keys the map gives it. The native registrations are read from the C++
// sources (`command("name", RunsOn::..., {"key", ...}, body)`).

import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { ArgsOf, CommandName } from "./bridge";

type NativeCommand = Exclude<CommandName, `plugin:${string}`>;

// The argument keys of each command of the map. A command without arguments
// has a string index (no keys); the check below makes every list complete.
const pageArgs = {
  greet: ["name"],
  start_recording: ["deviceId", "savePath", "customFilename", "waitForSpeech", "mode", "excludedApps"],
  stop_recording: [],
  pause_recording: [],
  resume_recording: [],
  get_input_devices: [],
  check_screen_recording_permission: [],
  open_audio_midi_setup: [],
  create_tavimor_audio_device: [],
  get_audio_metadata: ["filePath"],
  convert_to_mp3: ["wavPath"],
  chunk_audio: ["filePath", "chunkMinutes"],
  read_image_as_base64: ["filePath"],
  transcribe_audio: ["filePath", "apiKey", "productId"],
  get_available_models: ["apiKey", "productId"],
  summarize_text: ["text", "apiKey", "productId", "prompt", "model"],
  save_text_file: ["path", "content"],
  save_new_text_file: ["path", "content"],
  read_log_file: [],
  get_running_apps: [],
  send_smtp_email: ["config", "message"],
  start_auth_flow: ["clientId"],
  get_calendar_events: ["token"],
  save_secret: ["name", "value"],
  read_secret: ["name"],
  delete_secret: ["name"],
} as const satisfies { [C in NativeCommand]: ReadonlyArray<keyof ArgsOf<C>> };

// A key of the map that the list above leaves out makes this a type error.
type Unlisted = {
  [C in NativeCommand]: string extends keyof ArgsOf<C> ? never : Exclude<keyof ArgsOf<C>, (typeof pageArgs)[C][number]>;
}[NativeCommand];
const everyKeyListed: [Unlisted] extends [never] ? true : false = true;

const sourceRoot = join(__dirname, "../../../src");

function cppFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return cppFiles(path);
    return entry.name.endsWith(".cpp") ? [path] : [];
  });
}

/** name -> argument keys of every `command(...)` registration in the native sources. */
function nativeTable(): Map<string, string[]> {
  const registration = /\bcommand\(\s*"([^"]+)"\s*,\s*RunsOn::\w+\s*(?:,\s*\{([^}]*)\})?/g;
  const table = new Map<string, string[]>();
  for (const file of cppFiles(sourceRoot)) {
    const code = readFileSync(file, "utf8")
      .split("\n")
      .filter((line) => !line.trimStart().startsWith("//"))
      .join("\n");
    for (const [, name, keys] of code.matchAll(registration)) {
      table.set(name!, keys === undefined ? [] : [...keys.matchAll(/"([^"]+)"/g)].map((m) => m[1]!));
    }
  }
  return table;
}

describe("the command map", () => {
  it("names native commands with their native argument keys", () => {
    expect(everyKeyListed).toBe(true);
    const native = nativeTable();
    expect(native.size).toBeGreaterThan(0);
    for (const [name, keys] of Object.entries(pageArgs)) {
      expect(native.has(name), `native command ${name}`).toBe(true);
      expect([...keys].sort(), `arguments of ${name}`).toEqual([...native.get(name)!].sort());
    }
  });
});
