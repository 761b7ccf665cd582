/*
 * Provides three setup helpers. The first is a permission probe that only asks whether the
 * system-audio capture can list shareable content. The second starts the sound settings tool
 * detached. The third runs the aggregate-device script through sh, logs its output and turns its
 * exit status into the answer.
 */
#include "recorder/device_setup.h"

#include <filesystem>
#include <system_error>

#include "lib/emit_log.h"
#include "lib/process.h"
#include "lib/utf8.h"
#include "system_audio/debug_text.h"
#include "system_audio/system_audio_capture.h"

namespace tavimor::recorder {

namespace fs = std::filesystem;

bool check_screen_recording_permission() {
    // Any error from the query becomes false; the content itself is dropped.
    return system_audio::SystemAudioCapture::get_shareable_content().ok();
}

Status open_audio_midi_setup() {
    auto started = process::spawn_detached("pavucontrol", {});
    if (!started) return err(started);
    return {};
}

Result<std::string> create_tavimor_audio_device(AppHandle& app) {
    emit_log(app, "INFO", "Attempting to create Tavimor Audio device...");
    const fs::path script = app.resource_dir() / kAggregateScript;
    const std::string script_text = utf8::lossy(script.string());

    std::error_code ec;
    const fs::file_status status = fs::status(script, ec);
    // A missing or unreadable script only adds a warning naming the source-folder copy; the script
    // is still run from the resource path below.
    if (ec || !fs::exists(status)) {  // the file's metadata cannot be read
        const fs::path source_copy = fs::path(TAVIMOR_SOURCE_RESOURCE_DIR) / kAggregateScript;
        emit_log(app, "WARN",
                 "Resource script not found at " + system_audio::debug_quote(script_text) +
                     ". The next place to look is the local source folder: " +
                     system_audio::debug_quote(utf8::lossy(source_copy.string())));
    }

    // Fails here only when sh cannot be run; a script that exits with failure is handled below.
    auto ran = process::run("sh", {script_text});
    if (!ran) return err(ran);
    const std::string out = ran->stdout_text();
    const std::string err = ran->stderr_text();
    emit_log(app, "DEBUG", "Script Output: " + out);
    if (!err.empty()) emit_log(app, "WARN", "Script Stderr: " + err);
    if (!ran->success()) {
        emit_log(app, "ERROR", "Failed to create device.");
        // E.g. output "x" and error "y" give "Failed to create device: x y".
        return Err("Failed to create device: " + out + " " + err);
    }
    emit_log(app, "SUCCESS", "Tavimor Audio device created successfully.");
    return std::string("Device created successfully");
}

}  // namespace tavimor::recorder
