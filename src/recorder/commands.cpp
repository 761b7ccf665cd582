/*
 * Lists the recorder's commands as specs. Each names the command, says whether it runs on the main
 * thread or the runtime, lists the page's parameter names where it takes any, and binds a handler,
 * most of which forward to the recording, device and folder helpers. Each handler that needs the
 * recorder holds its own copy of it, captured by value.
 */
#include "recorder/commands.h"

#include "recorder/device_setup.h"
#include "recorder/device_watch.h"
#include "recorder/recording.h"
#include "recorder/recordings_folder.h"

namespace tavimor::recorder {

std::vector<CommandSpec> commands(const Recorder& recorder) {
    return {
        command("start_recording", RunsOn::Runtime,
                {"deviceId", "savePath", "customFilename", "waitForSpeech", "mode", "excludedApps"},
                [recorder](AppHandle& app, std::string device_id, std::optional<std::string> save_path,
                   std::optional<std::string> custom_filename, std::optional<bool> wait_for_speech, std::string mode,
                   std::optional<std::vector<std::string>> excluded_apps) {
                    // The parameter names match the handler's arguments in order. An absent
                    // waitForSpeech becomes false and an absent excludedApps an empty list, while
                    // deviceId and mode are plain strings.
                    return start_recording(
                        app, recorder,
                        StartOptions{std::move(device_id), std::move(save_path), std::move(custom_filename),
                                     wait_for_speech.value_or(false), std::move(mode),
                                     std::move(excluded_apps).value_or(std::vector<std::string>{})});
                }),
        command("stop_recording", RunsOn::Runtime,
                [recorder](AppHandle& app) { return stop_recording(app, recorder); }),
        command("pause_recording", RunsOn::Main,
                [recorder](AppHandle& app) { return pause_recording(app, recorder); }),
        command("resume_recording", RunsOn::Main,
                [recorder](AppHandle& app) { return resume_recording(app, recorder); }),
        command("get_input_devices", RunsOn::Main, [] { return get_input_devices(); }),
        // Makes the folder when missing: on the runtime, off the main thread.
        command("get_default_recordings_folder", RunsOn::Runtime,
                [] { return Result<std::string>(default_recordings_folder()); }),
        command("watch_input_devices", RunsOn::Main, [](AppHandle& app) { return watch_input_devices(app); }),
        command("check_screen_recording_permission", RunsOn::Runtime,
                [] { return check_screen_recording_permission(); }),
        command("open_audio_midi_setup", RunsOn::Main, [] { return open_audio_midi_setup(); }),
        // Waits for the script and its pactl calls: on the runtime, so the
        // window goes on meanwhile.
        command("create_tavimor_audio_device", RunsOn::Runtime,
                [](AppHandle& app) { return create_tavimor_audio_device(app); }),
    };
}

}  // namespace tavimor::recorder
