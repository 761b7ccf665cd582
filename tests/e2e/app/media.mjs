// Media files the tests make with ffmpeg.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { statSync } from "node:fs";

const MIB = 1024 * 1024;

/**
 * A 21-minute tone as MP3 at 128 kbit/s at `path`: about 19.2 MiB, over the
 * 18 MiB at which a file is cut into three chunks of 10, 10 and 1 minutes.
 */
export function writeLongMp3(path) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1260",
    "-ac", "1", "-c:a", "libmp3lame", "-b:a", "128k", path]);
  assert.ok(statSync(path).size > 18 * MIB, `the file has ${statSync(path).size} bytes`);
}
