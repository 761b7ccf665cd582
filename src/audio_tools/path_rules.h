// The text rules of the audio tools: file-name extensions, output and chunk
// names, the probe's number and the printed duration. Pure functions on
// path texts (the file system is never consulted); thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavimor::audio_tools {

// The text after the last dot of the path's last component, exactly as
// written (letter case kept). None when the component has no dot, when its
// only dot is its first character (".hidden"), when there is no last
// component (a root, an empty path, a path ending in ".."), or when the
// component is not valid UTF-8. A name that ends with a dot has an empty
// extension. Trailing "/" and "." steps are skipped, as path libraries do.
std::optional<std::string> path_extension(std::string_view path);

// The MP3 path beside a WAV file: the final ".wav" of the last component, in
// any letter case, becomes ".mp3"; the folders and the rest of the name stay
// ("Take 2.WAV" -> "Take 2.mp3", "b.wav.wav" -> "b.wav.mp3"). None when the
// last component does not end in ".wav" after a non-empty name, since the
// conversion would then overwrite its own input.
std::optional<std::string> mp3_output_path(std::string_view wav_path);

// The path of chunk `index`: the input path without a final lower-case
// ".mp3", then "_chunk_", the index and ".mp3" ("rec.mp3" -> "rec_chunk_0.mp3",
// "talk.MP3" -> "talk.MP3_chunk_0.mp3", "talk.m4a" -> "talk.m4a_chunk_0.mp3").
std::string chunk_path(std::string_view input_path, std::uint64_t index);

// The same names as an ffmpeg output pattern: the base with every "%" doubled,
// then "_chunk_%d.mp3", so that the segment muxer's file number i gives
// chunk_path(input_path, i).
std::string chunk_path_pattern(std::string_view input_path);

// The probe's output as seconds: trimmed of white space, then read as a
// decimal floating-point number ("12.5", "1e3", "+7", ".5"). None for any
// other text ("", "N/A", "0x10") and for infinities and NaN, which no media
// file has as its length.
std::optional<double> parse_seconds(std::string_view text);

// The number of chunks of `chunk_seconds` that cover `duration` seconds: the
// quotient rounded up; 0 when the quotient is not positive (also for a
// zero chunk length, which callers refuse before). A last piece shorter than
// `frame_seconds` (one coded frame of the audio) holds no frame of its own:
// it joins the chunk before, so the count is one less.
std::uint64_t chunk_count(double duration, std::uint64_t chunk_seconds, double frame_seconds = 0);

// The shortest decimal text that reads back as the same double, without an
// exponent and without a fractional part when whole (600 -> "600",
// 1234.567 -> "1234.567", 1e-7 -> "0.0000001").
std::string duration_text(double seconds);

}  // namespace tavimor::audio_tools
