// The audio tools: measuring, converting and cutting audio files with the
// external programs ffprobe and ffmpeg, and reading an image as a data URL.
//
// Every command here runs on a runtime worker (the registry's "runtime"
// commands), never on the main thread, and blocks that worker until its
// programs end, so the window stays responsive while ffmpeg works. The
// commands keep no state between calls, take no lock and report progress
// only through emit_log; calls may overlap. They never
// remove or change their input files. Files made only for the AI service go
// to the work folder (work_folder.h), never beside the input; a failed run of
// ffmpeg is answered in one sentence (tool_failure.h), its whole output goes
// to the log file. Paths reach ffmpeg and ffprobe behind
// the "file:" protocol, so none is read as an option or another protocol; a
// path holding a NUL byte is refused with "Path contains a NUL byte: ..."
// before the file system is touched.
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

// Encodes the audio file `file_path` (an imported file) as MP3 at 64 kbit/s
// into a new folder of the work folder, named as the file with ".mp3" for
// its extension, and answers the MP3 path; the caller removes it with
// remove_work_files. Nothing is written beside the input, so a file in a
// read-only folder converts too. A failed run leaves no file.
Result<std::string> convert_import_to_mp3(AppHandle& app, const std::string& file_path,
                                          const std::vector<std::string>& folders = default_tool_folders());

// The most chunks that chunk_audio cuts one file into (1-minute chunks of
// about a week of audio); a longer input is refused before ffmpeg runs.
inline constexpr std::uint64_t kMaxChunks = 10000;

// Cuts the first audio stream of `file_path` into chunks of `chunk_minutes`
// minutes named "<base>_chunk_<i>.mp3" (<base> the file's name without a
// final ".mp3", cut at a whole character where the longest chunk's name
// would not fit) in a new folder of the work folder and answers their paths
// in order, in one pass of ffmpeg's segment muxer; the caller removes them
// with remove_work_files. The chunks are counted from the audio
// stream's own duration (a video whose sound ends early gives no chunk past
// its sound), and a last piece shorter than one frame joins the chunk before,
// so every chunk answered holds audio. MP3 audio is cut by stream copy (cuts
// fall on packet boundaries); audio of any other codec is re-encoded to MP3
// at 64 kbit/s. Chunks carry no Xing/LAME header, so decoders drop nothing
// at their start. Stops at the first chunk that fails and removes the
// chunks written before it. A chunk length of 0 is refused; a file without
// an audio stream gives no chunks.
Result<std::vector<std::string>> chunk_audio(AppHandle& app, const std::string& file_path,
                                             std::uint32_t chunk_minutes,
                                             const std::vector<std::string>& folders = default_tool_folders());

// The largest image file that read_image_as_base64 reads: 10 MiB, far above
// any logo (its data URL is kept in the page's local storage).
inline constexpr std::uint64_t kMaxImageBytes = 10 * 1024 * 1024;

// Reads the whole file and answers "data:<media type>;base64,<base64>", the
// media type chosen by the extension alone. Runs no program. The base64 text
// is built straight into the answer as the file is read, so the file's bytes
// are never held whole beside it. A file larger than kMaxImageBytes is
// refused with "Failed to read file: the file is larger than ...".
Result<std::string> read_image_as_base64(AppHandle& app, const std::string& file_path);

}  // namespace tavimor::audio_tools
