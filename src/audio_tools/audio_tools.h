// The audio tools: measuring, converting and cutting audio files with the
// external programs ffprobe and ffmpeg, and reading an image as a data URL.
//
// Every command here runs on the main thread (the registry's "main" commands)
// and blocks it until its programs end: there is no time-out, so a program
// that never ends stalls the window. The commands keep no state between
// calls, take no lock and report progress only through emit_log. They never
// remove or change their input files.
//
// Each command that runs a program takes the list of folders in which the
// program is looked up; the registry passes default_tool_folders(), tests
// pass their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tavimor::audio_tools {

// What get_audio_metadata measures.
struct AudioMetadata {
    double duration = 0.0;   // seconds, as ffprobe reports the container's length; 0.0 when unknown
    std::uint64_t size = 0;  // bytes, as the file system reports them
    std::string format;      // the name's extension as written, or "unknown"
};

// {"duration": number, "size": integer, "format": text}, in this order.
void to_json(Json& out, const AudioMetadata& metadata);

// The folders searched for ffprobe and ffmpeg, in order, each ending in "/":
// "/opt/homebrew/bin/", "/usr/local/bin/", "/usr/bin/".
const std::vector<std::string>& default_tool_folders();

// The path to start program `name` by: the first of folder + name whose file
// status can be read (symbolic links followed; neither the file type nor the
// permissions are checked), else `name` itself, which is then looked up in
// the PATH when started. Evaluated afresh on every call. Any thread; reads
// file status only.
std::string resolve_binary_path(const std::string& name,
                                const std::vector<std::string>& folders = default_tool_folders());

// Measures `file_path`: its size, its extension and ffprobe's duration (0.0
// when ffprobe fails or prints no number). Fails with "File not found: <path>"
// when the file's status cannot be read, or with "Failed to execute ffprobe at
// '<program>': <system error>" when ffprobe cannot be started.
Result<AudioMetadata> get_audio_metadata(AppHandle& app, const std::string& file_path,
                                         const std::vector<std::string>& folders = default_tool_folders());

// Encodes the WAV file `wav_path` as MP3 at 64 kbit/s beside it (the final
// ".wav" in any letter case becomes ".mp3"; an existing MP3 is overwritten)
// and answers the MP3 path. A path whose name does not end in ".wav" is
// refused before any program runs, since its output would be the input.
Result<std::string> convert_to_mp3(AppHandle& app, const std::string& wav_path,
                                   const std::vector<std::string>& folders = default_tool_folders());

// Cuts `file_path` into chunks of `chunk_minutes` minutes named
// "<base>_chunk_<i>.mp3" and answers their paths in order. MP3 audio is cut
// by stream copy (no re-encoding; cuts fall on packet boundaries); audio of
// any other codec is re-encoded to MP3 at 64 kbit/s. Stops at the first chunk
// that fails; the chunks written before it stay on disk. A chunk length of 0
// is refused.
Result<std::vector<std::string>> chunk_audio(AppHandle& app, const std::string& file_path,
                                             std::uint32_t chunk_minutes,
                                             const std::vector<std::string>& folders = default_tool_folders());

// Reads the whole file and answers "data:<media type>;base64,<base64>", the
// media type chosen by the extension alone. Runs no program.
Result<std::string> read_image_as_base64(AppHandle& app, const std::string& file_path);

}  // namespace tavimor::audio_tools
