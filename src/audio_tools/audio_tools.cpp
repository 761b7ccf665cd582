#include "audio_tools/audio_tools.h"

#include <cerrno>
#include <sys/stat.h>

#include "audio_tools/path_rules.h"
#include "lib/emit_log.h"
#include "lib/os_error.h"
#include "lib/process.h"

namespace tavimor::audio_tools {

void to_json(Json& out, const AudioMetadata& metadata) {
    out = Json::object();
    out["duration"] = metadata.duration;
    out["size"] = metadata.size;
    out["format"] = metadata.format;
}

const std::vector<std::string>& default_tool_folders() {
    static const std::vector<std::string> folders = {"/opt/homebrew/bin/", "/usr/local/bin/", "/usr/bin/"};
    return folders;
}

std::string resolve_binary_path(const std::string& name, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        const std::string candidate = folder + name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0) return candidate;
    }
    return name;
}

namespace {

// The duration probe's standard output; neither its exit status nor its
// standard error matters. Fails only when ffprobe cannot be started.
Result<std::string> probe_duration(const std::string& ffprobe, const std::string& file_path) {
    auto ran = process::run(ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of",
                                      "default=noprint_wrappers=1:nokey=1", file_path});
    if (!ran) return Err(ran.error());
    return ran->stdout_text();
}

// Whether the first audio stream of the file is MP3, which can be copied into
// ".mp3" chunks unchanged; every other codec has to be re-encoded.
Result<bool> audio_is_mp3(const std::string& ffprobe, const std::string& file_path) {
    auto ran = process::run(ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                                      "-of", "default=noprint_wrappers=1:nokey=1", file_path});
    if (!ran) return Err(ran.error());
    std::string codec = ran->stdout_text();
    while (!codec.empty() && (codec.back() == '\n' || codec.back() == '\r' || codec.back() == ' ')) codec.pop_back();
    return codec == "mp3";
}

// ffmpeg's arguments for one chunk of `length` seconds starting at `start`.
std::vector<std::string> chunk_arguments(const std::string& input, std::uint64_t start, std::uint64_t length,
                                         bool copy_streams, const std::string& chunk) {
    const std::string start_text = std::to_string(start);
    const std::string length_text = std::to_string(length);
    if (copy_streams) {
        // The seek stands after the input, so it applies to the output: every
        // stream is copied and the cut falls on a packet boundary.
        return {"-i", input, "-ss", start_text, "-t", length_text, "-c", "copy", "-y", chunk};
    }
    // Re-encoding decodes anyway, so seeking in the input is exact and spares
    // decoding everything before the chunk; pictures and video are dropped,
    // since an MP3 file holds audio only.
    return {"-ss", start_text, "-t", length_text, "-i", input, "-vn",
            "-codec:a", "libmp3lame", "-b:a", "64k", "-y", chunk};
}

}  // namespace

Result<AudioMetadata> get_audio_metadata(AppHandle& app, const std::string& file_path,
                                         const std::vector<std::string>& folders) {
    emit_log(app, "INFO", "Getting metadata for: " + file_path);
    struct stat info;
    if (::stat(file_path.c_str(), &info) != 0) return Err("File not found: " + file_path);
    // The size is read afresh: the file may have changed since the first look.
    if (::stat(file_path.c_str(), &info) != 0) return Err(describe_os_error(errno));

    const std::string ffprobe = resolve_binary_path("ffprobe", folders);
    auto output = probe_duration(ffprobe, file_path);
    if (!output) return Err("Failed to execute ffprobe at '" + ffprobe + "': " + output.error());

    AudioMetadata metadata;
    metadata.duration = parse_seconds(*output).value_or(0.0);
    metadata.size = static_cast<std::uint64_t>(info.st_size);
    metadata.format = path_extension(file_path).value_or("unknown");
    return metadata;
}

Result<std::string> convert_to_mp3(AppHandle& app, const std::string& wav_path,
                                   const std::vector<std::string>& folders) {
    emit_log(app, "INFO", "Converting to MP3: " + wav_path);
    const auto mp3_path = mp3_output_path(wav_path);
    if (!mp3_path) return Err("Not a WAV file (the name must end in .wav): " + wav_path);

    const std::string ffmpeg = resolve_binary_path("ffmpeg", folders);
    auto ran = process::run(ffmpeg, {"-i", wav_path, "-codec:a", "libmp3lame", "-b:a", "64k", "-y", *mp3_path});
    if (!ran) return Err("Failed to execute ffmpeg at '" + ffmpeg + "': " + ran.error());
    if (!ran->success()) {
        const std::string failure = "MP3 conversion failed: " + ran->stderr_text();
        emit_log(app, "ERROR", failure);
        return Err(failure);
    }
    emit_log(app, "SUCCESS", "MP3 created: " + *mp3_path);
    return *mp3_path;
}

Result<std::vector<std::string>> chunk_audio(AppHandle& app, const std::string& file_path,
                                             std::uint32_t chunk_minutes, const std::vector<std::string>& folders) {
    emit_log(app, "INFO",
             "Chunking audio: " + file_path + " (" + std::to_string(chunk_minutes) + "min chunks)");
    if (chunk_minutes == 0) return Err("Chunk length must be at least 1 minute");
    // Computed in 64 bits: minutes near the top of the 32-bit range would
    // wrap around to a short chunk length in 32 bits.
    const std::uint64_t chunk_seconds = static_cast<std::uint64_t>(chunk_minutes) * 60;

    const std::string ffprobe = resolve_binary_path("ffprobe", folders);
    const std::string ffmpeg = resolve_binary_path("ffmpeg", folders);

    auto output = probe_duration(ffprobe, file_path);
    if (!output) return Err("Failed to get duration with '" + ffprobe + "': " + output.error());
    const auto duration = parse_seconds(*output);
    if (!duration) return Err("Failed to parse duration");

    const std::uint64_t count = chunk_count(*duration, chunk_seconds);
    emit_log(app, "INFO",
             "Total duration: " + duration_text(*duration) + "s, creating " + std::to_string(count) + " chunks");

    std::vector<std::string> chunks;
    if (count > 0) {
        auto is_mp3 = audio_is_mp3(ffprobe, file_path);
        if (!is_mp3) return Err("Failed to get the audio codec with '" + ffprobe + "': " + is_mp3.error());
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::string chunk = chunk_path(file_path, i);
            const std::string index = std::to_string(i);
            auto ran = process::run(ffmpeg, chunk_arguments(file_path, i * chunk_seconds, chunk_seconds, *is_mp3, chunk));
            if (!ran) return Err("Failed to create chunk " + index + " with '" + ffmpeg + "': " + ran.error());
            if (!ran->success()) return Err("Chunk " + index + " failed: " + ran->stderr_text());
            chunks.push_back(chunk);
        }
    }
    emit_log(app, "SUCCESS", "Created " + std::to_string(chunks.size()) + " chunks");
    return chunks;
}

}  // namespace tavimor::audio_tools
