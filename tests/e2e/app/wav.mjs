// Reads a RIFF/WAVE file's header and samples: whether its sizes are those of
// a completed file, its format, and the loudest sample.
import { readFileSync } from "node:fs";

/** {complete, channels, rate, bits, float, frames, seconds, peak} of the file at `path`. */
export function readWav(path) {
  const bytes = readFileSync(path);
  if (bytes.length < 12 || bytes.toString("ascii", 0, 4) !== "RIFF" || bytes.toString("ascii", 8, 12) !== "WAVE") {
    throw new Error(`${path} is not a WAVE file (${bytes.length} bytes)`);
  }
  const riffSizeMatches = bytes.readUInt32LE(4) === bytes.length - 8;
  let format = null;
  let data = null;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = bytes.toString("ascii", at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === "fmt ") {
      format = {
        tag: bytes.readUInt16LE(at + 8),
        channels: bytes.readUInt16LE(at + 10),
        rate: bytes.readUInt32LE(at + 12),
        bits: bytes.readUInt16LE(at + 22),
      };
    } else if (id === "data") {
      data = { start: at + 8, size };
    }
    at += 8 + size + (size & 1);
  }
  if (!format || !data) throw new Error(`${path} has no fmt or data chunk`);
  const dataFits = data.start + data.size === bytes.length;
  const float = format.tag === 3 || (format.tag === 0xfffe && format.bits === 32 && bytes.length > 0);
  const width = format.bits / 8;
  const end = Math.min(bytes.length, data.start + data.size);
  let peak = 0;
  for (let at = data.start; at + width <= end; at += width) {
    const v = float ? Math.abs(bytes.readFloatLE(at)) : format.bits === 16 ? Math.abs(bytes.readInt16LE(at)) / 32768 : 0;
    if (v > peak) peak = v;
  }
  const frames = Math.floor(data.size / (width * format.channels));
  return {
    complete: riffSizeMatches && dataFits,
    channels: format.channels,
    rate: format.rate,
    bits: format.bits,
    float,
    frames,
    seconds: frames / format.rate,
    peak,
  };
}
