#include "audio_tools/audio_tools.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "audio_tools/mp3_info.h"
#include "audio_tools/path_rules.h"
#include "audio_tools/tool_failure.h"
#include "audio_tools/work_folder.h"
#include "lib/emit_log.h"
#include "lib/json_text.h"
#include "lib/os_error.h"
#include "lib/path_text.h"
#include "lib/process.h"
#include "lib/utf8.h"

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

// A file path as ffmpeg and ffprobe are to read it: behind the "file:"
// protocol, so that no path is taken for an option ("-rec.mp3") or for
// another protocol or device ("concat:a|b", "pipe:1", "http://...").
std::string media_path(const std::string& path) { return "file:" + path; }

// The duration probe's standard output; neither its exit status nor its
// standard error matters. Fails only when ffprobe cannot be started.
Result<std::string> probe_duration(const std::string& ffprobe, const std::string& file_path) {
    auto ran = process::run(ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of",
                                      "default=noprint_wrappers=1:nokey=1", media_path(file_path)});
    if (!ran) return err(ran);
    return ran->stdout_text();
}

// What chunk_audio needs to know of the file's first audio stream, read by a
// single ffprobe run.
struct AudioStream {
    // The stream's own length (the container's when the stream states none);
    // 0 for a readable file without audio, none for a file ffprobe cannot read.
    std::optional<double> duration;
    double start = 0;              // the stream's start time when positive (an MP3's skipped encoder delay)
    double frame = 0;              // the duration of its first packet, one coded frame; 0 when unknown
    bool is_mp3 = false;           // MP3 audio, which is copied into the chunks unchanged
    std::string errors;            // what ffprobe wrote to its standard error
};

std::optional<double> seconds_member(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return parse_seconds(it->get<std::string>());
}

// Fails only when ffprobe cannot be started; a file that ffprobe cannot read
// gives an AudioStream without duration.
Result<AudioStream> probe_audio_stream(const std::string& ffprobe, const std::string& file_path) {
    auto ran = process::run(ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                      "stream=codec_name,start_time,duration:format=duration:packet=duration_time",
                                      "-read_intervals", "%+#1", "-of", "json", media_path(file_path)});
    if (!ran) return err(ran);
    AudioStream audio;
    audio.errors = ran->stderr_text();
    auto parsed = json::parse_text(ran->stdout_text());
    if (!parsed || !parsed->is_object()) return audio;
    const Json& report = *parsed;
    const auto streams = report.find("streams");
    if (streams == report.end() || !streams->is_array() || streams->empty()) {
        // A readable file without audio has nothing to cut; an unreadable one
        // has neither a stream nor a format.
        audio.duration = report.contains("format") ? std::optional<double>(0.0) : std::nullopt;
        return audio;
    }
    const Json& stream = streams->front();
    audio.duration = seconds_member(stream, "duration");
    if (!audio.duration) audio.duration = seconds_member(report.value("format", Json::object()), "duration");
    audio.start = std::max(0.0, seconds_member(stream, "start_time").value_or(0.0));
    if (const auto packets = report.find("packets"); packets != report.end() && packets->is_array() &&
                                                    !packets->empty()) {
        audio.frame = seconds_member(packets->front(), "duration_time").value_or(0.0);
    }
    audio.is_mp3 = stream.is_object() && stream.value("codec_name", "") == "mp3";
    return audio;
}

// An MP3 that counts its own frames (every file convert_to_mp3 writes) is
// measured from its first frame, which spares starting ffprobe; ffprobe
// measures every other file.
Result<AudioStream> measure_audio_stream(const std::string& ffprobe, const std::string& file_path) {
    if (const auto mp3 = read_mp3_info(file_path)) return AudioStream{mp3->duration, mp3->start, mp3->frame, true, {}};
    return probe_audio_stream(ffprobe, file_path);
}

// ffmpeg's arguments for cutting the first audio stream of `input` into
// `count` chunks of `length` seconds, named after `base`, in one pass with
// the segment muxer.
// The chunks are MP3 files without a Xing/LAME header: that header would
// carry an encoder delay and padding that belong to the source, not to the
// chunk, and make decoders drop audio at the chunk's start. MP3 audio is
// copied packet by packet; other audio is encoded without bit reservoir, so
// that the first frame of every chunk decodes on its own. Each finished
// chunk is listed on standard output as "<name>,<start>,<end>".
std::vector<std::string> segment_arguments(const std::string& input, const std::string& base, std::uint64_t count,
                                           std::uint64_t length, bool copy_audio) {
    std::vector<std::string> args = {"-hide_banner", "-i", media_path(input), "-map", "0:a:0"};
    if (copy_audio) {
        args.insert(args.end(), {"-c", "copy"});
    } else {
        args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "64k", "-reservoir", "0"});
    }
    // The boundaries between chunks; the muxer needs at least one, so a single
    // chunk gets one past the end of its audio (which ends before 2 x length).
    std::string boundaries;
    for (std::uint64_t i = 1; i < count; ++i) {
        if (!boundaries.empty()) boundaries += ',';
        boundaries += std::to_string(i * length);
    }
    if (boundaries.empty()) boundaries = std::to_string(2 * length);
    args.insert(args.end(), {"-f", "segment", "-segment_times", boundaries, "-segment_format", "mp3",
                             "-segment_format_options", "write_xing=0", "-reset_timestamps", "1", "-segment_list",
                             "pipe:1", "-segment_list_type", "csv", "-y", media_path(chunk_path_pattern(base))});
    return args;
}

// How many chunks the segment list names, and how many of those hold audio
// (a later end than start). Lines are "<name>,<start>,<end>"; the name may
// itself hold commas, so the times are taken from the end.
struct ListedChunks {
    std::uint64_t written = 0;
    std::uint64_t with_audio = 0;
};

ListedChunks read_segment_list(const std::string& list) {
    ListedChunks listed;
    std::size_t begin = 0;
    while (begin < list.size()) {
        std::size_t end = list.find('\n', begin);
        if (end == std::string::npos) end = list.size();
        std::string_view line(list.data() + begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto last = line.rfind(',');
        if (last == std::string_view::npos || last == 0) continue;
        const auto middle = line.rfind(',', last - 1);
        if (middle == std::string_view::npos) continue;
        const auto start = parse_seconds(line.substr(middle + 1, last - middle - 1));
        const auto stop = parse_seconds(line.substr(last + 1));
        ++listed.written;
        if (start && stop && *stop > *start) ++listed.with_audio;
    }
    return listed;
}

}  // namespace

Result<AudioMetadata> get_audio_metadata(AppHandle& app, const std::string& file_path,
                                         const std::vector<std::string>& folders) {
    emit_log(app, "INFO", "Getting metadata for: " + file_path);
    if (auto refused = refuse_nul_byte(file_path, "Path"); !refused) return err(refused);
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

namespace {

// Encodes `input` as MP3 at 64 kbit/s into `output` (overwritten).
Result<std::string> encode_mp3(AppHandle& app, const std::string& input, const std::string& output,
                               const std::vector<std::string>& folders) {
    const std::string ffmpeg = resolve_binary_path("ffmpeg", folders);
    auto ran = process::run(ffmpeg, {"-hide_banner", "-i", media_path(input), "-codec:a", "libmp3lame", "-b:a",
                                      "64k", "-y", media_path(output)});
    if (!ran) return Err("Failed to execute ffmpeg at '" + ffmpeg + "': " + ran.error());
    if (!ran->success()) {
        log_tool_output("ffmpeg failed to convert " + input + " to MP3", ran->stderr_text());
        const std::string failure = "MP3 conversion failed: " + failure_sentence(ran->stderr_text(), input, output);
        emit_log(app, "ERROR", failure);
        return Err(failure);
    }
    emit_log(app, "SUCCESS", "MP3 created: " + output);
    return output;
}

// The last component of `path` without `drop_suffix` (when it ends so), cut
// at a whole character so that it and `suffix_bytes` more fit a file name of
// the work folder.
std::string work_file_stem(const std::string& path, std::string_view drop_suffix, std::size_t suffix_bytes) {
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() > drop_suffix.size() && name.ends_with(drop_suffix)) name.resize(name.size() - drop_suffix.size());
    const long limit = ::pathconf(work_folder().c_str(), _PC_NAME_MAX);
    const std::size_t room = (limit > 0 ? static_cast<std::size_t>(limit) : 255) - suffix_bytes;
    return std::string(utf8::prefix_bytes(name, room));
}

// The last component's extension with its dot (".WAV"), or "".
std::string extension_of(const std::string& path) {
    const auto ext = path_extension(path);
    return ext ? "." + *ext : std::string();
}

}  // namespace

Result<std::string> convert_to_mp3(AppHandle& app, const std::string& wav_path,
                                   const std::vector<std::string>& folders) {
    emit_log(app, "INFO", "Converting to MP3: " + wav_path);
    if (auto refused = refuse_nul_byte(wav_path, "Path"); !refused) return err(refused);
    const auto mp3_path = mp3_output_path(wav_path);
    if (!mp3_path) return Err("Not a WAV file (the name must end in .wav): " + wav_path);
    return encode_mp3(app, wav_path, *mp3_path, folders);
}

Result<std::string> convert_import_to_mp3(AppHandle& app, const std::string& file_path,
                                          const std::vector<std::string>& folders) {
    emit_log(app, "INFO", "Converting to MP3 for the service: " + file_path);
    if (auto refused = refuse_nul_byte(file_path, "Path"); !refused) return err(refused);
    auto folder = make_work_subfolder();
    if (!folder) return err(folder);
    auto made = encode_mp3(app, file_path, *folder + "/" + work_file_stem(file_path, extension_of(file_path), 4) + ".mp3",
                           folders);
    if (!made) {
        std::error_code ec;
        std::filesystem::remove_all(*folder, ec);
    }
    return made;
}

Result<std::vector<std::string>> chunk_audio(AppHandle& app, const std::string& file_path,
                                             std::uint32_t chunk_minutes, const std::vector<std::string>& folders) {
    emit_log(app, "INFO",
             "Chunking audio: " + file_path + " (" + std::to_string(chunk_minutes) + "min chunks)");
    if (auto refused = refuse_nul_byte(file_path, "Path"); !refused) return err(refused);
    if (chunk_minutes == 0) return Err("Chunk length must be at least 1 minute");
    // Computed in 64 bits: minutes near the top of the 32-bit range would
    // wrap around to a short chunk length in 32 bits.
    const std::uint64_t chunk_seconds = static_cast<std::uint64_t>(chunk_minutes) * 60;

    const std::string ffprobe = resolve_binary_path("ffprobe", folders);
    const std::string ffmpeg = resolve_binary_path("ffmpeg", folders);

    auto audio = measure_audio_stream(ffprobe, file_path);
    if (!audio) return Err("Failed to get duration with '" + ffprobe + "': " + audio.error());
    if (!audio->duration) {
        // ffprobe's own words name the cause: a missing file, one of no
        // known format.
        if (audio->errors.empty()) return Err("Failed to parse duration");
        log_tool_output("ffprobe failed to read " + file_path, audio->errors);
        return Err("Failed to read the file: " + failure_sentence(audio->errors, file_path, ""));
    }

    // Counted on the stream's own time line, which begins after a skipped
    // encoder delay; a last piece shorter than one frame (an encoder's
    // padding frame) joins the chunk before.
    const std::uint64_t count = chunk_count(*audio->duration - audio->start, chunk_seconds, audio->frame);
    emit_log(app, "INFO",
             "Total duration: " + duration_text(*audio->duration) + "s, creating " + std::to_string(count) +
                 " chunks");
    if (count > kMaxChunks) {
        return Err("Too many chunks: " + std::to_string(count) + " (at most " + std::to_string(kMaxChunks) + ")");
    }

    std::vector<std::string> chunks;
    if (count > 0) {
        auto folder = make_work_subfolder();
        if (!folder) return err(folder);
        // The chunks' names in the work folder: the file's own, cut where the
        // longest chunk's "_chunk_N.mp3" would not fit.
        const std::string base =
            *folder + "/" +
            work_file_stem(file_path, ".mp3", ("_chunk_" + std::to_string(kMaxChunks - 1) + ".mp3").size()) + ".mp3";
        const auto remove_folder = [&] {
            std::error_code ec;
            std::filesystem::remove_all(*folder, ec);
        };
        auto ran = process::run(ffmpeg, segment_arguments(file_path, base, count, chunk_seconds, audio->is_mp3));
        if (!ran) {
            remove_folder();
            return Err("Failed to create chunk 0 with '" + ffmpeg + "': " + ran.error());
        }
        const ListedChunks listed = read_segment_list(ran->stdout_bytes);
        if (!ran->success()) {
            // The chunks made before the failure serve no one: they go too.
            remove_folder();
            log_tool_output("ffmpeg failed to cut " + file_path + " into chunks", ran->stderr_text());
            return Err("Chunk " + std::to_string(listed.written) + " failed: " +
                       failure_sentence(ran->stderr_text(), file_path, chunk_path(base, listed.written)));
        }
        // Every chunk the muxer opened after the first began with a packet;
        // only an input without any packet leaves an empty first chunk.
        for (std::uint64_t i = 0; i < listed.with_audio; ++i) chunks.push_back(chunk_path(base, i));
        if (chunks.empty()) remove_folder();
        else if (listed.written > listed.with_audio) {
            for (std::uint64_t i = listed.with_audio; i < listed.written; ++i) {
                std::error_code ec;
                std::filesystem::remove(chunk_path(base, i), ec);
            }
        }
    }
    emit_log(app, "SUCCESS", "Created " + std::to_string(chunks.size()) + " chunks");
    return chunks;
}

}  // namespace tavimor::audio_tools
