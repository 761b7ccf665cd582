#include "audio_tools/commands.h"

#include "audio_tools/audio_tools.h"
#include "audio_tools/work_folder.h"

namespace tavimor::audio_tools {

// Every command runs on the runtime: ffprobe and ffmpeg take seconds to
// minutes on a long meeting, and the window must go on drawing and taking
// clicks meanwhile.
std::vector<CommandSpec> commands() {
    return {
        command("get_audio_metadata", RunsOn::Runtime, {"filePath"},
                [](AppHandle& app, std::string path) { return get_audio_metadata(app, path); }),
        command("convert_to_mp3", RunsOn::Runtime, {"wavPath"},
                [](AppHandle& app, std::string wav) { return convert_to_mp3(app, wav); }),
        command("convert_import_to_mp3", RunsOn::Runtime, {"filePath"},
                [](AppHandle& app, std::string path) { return convert_import_to_mp3(app, path); }),
        command(
            "chunk_audio", RunsOn::Runtime, {"filePath", "chunkMinutes"},
            [](AppHandle& app, std::string path, std::uint32_t minutes) { return chunk_audio(app, path, minutes); }),
        command("remove_work_files", RunsOn::Runtime, {"paths"},
                [](AppHandle&, std::vector<std::string> paths) { return remove_work_files(paths); }),
        command("read_image_as_base64", RunsOn::Runtime, {"filePath"},
                [](AppHandle& app, std::string path) { return read_image_as_base64(app, path); }),
    };
}

}  // namespace tavimor::audio_tools
