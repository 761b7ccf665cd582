// The routing table: every command of the application, where it runs, its
// JSON keys and its body. A name missing here is answered "Command X not found".
#include "ai/ai_service.h"
#include "apps/running_apps.h"
#include "audio_tools/audio_tools.h"
#include "auth/calendar.h"
#include "auth/sign_in.h"
#include "email/send_smtp_email.h"
#include "app/command_table.h"
#include "lib/text_files.h"
#include "recorder/device_setup.h"
#include "recorder/recording.h"
#include "secrets/secret_store.h"

namespace tavimor {

std::string greet(const std::string& name) {
    return "Hello, " + name + "! You've been greeted from C++!";
}

const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = {
        command("greet", RunsOn::Main, {"name"}, [](std::string name) { return greet(name); }),
        command("start_recording", RunsOn::Runtime,
                {"deviceId", "savePath", "customFilename", "waitForSpeech", "mode", "excludedApps"},
                [](AppHandle& app, AppState& state, std::string device_id, std::optional<std::string> save_path,
                   std::optional<std::string> custom_filename, std::optional<bool> wait_for_speech, std::string mode,
                   std::optional<std::vector<std::string>> excluded_apps) {
                    return recorder::start_recording(
                        app, state,
                        recorder::StartOptions{std::move(device_id), std::move(save_path), std::move(custom_filename),
                                               wait_for_speech.value_or(false), std::move(mode),
                                               std::move(excluded_apps).value_or(std::vector<std::string>{})});
                }),
        command("stop_recording", RunsOn::Runtime,
                [](AppHandle& app, AppState& state) { return recorder::stop_recording(app, state); }),
        command("pause_recording", RunsOn::Main,
                [](AppHandle& app, AppState& state) { return recorder::pause_recording(app, state); }),
        command("resume_recording", RunsOn::Main,
                [](AppHandle& app, AppState& state) { return recorder::resume_recording(app, state); }),
        command("get_input_devices", RunsOn::Main, [] { return recorder::get_input_devices(); }),
        command("check_screen_recording_permission", RunsOn::Runtime,
                [] { return recorder::check_screen_recording_permission(); }),
        command("open_audio_midi_setup", RunsOn::Main, [] { return recorder::open_audio_midi_setup(); }),
        command("create_tavimor_audio_device", RunsOn::Main,
                [](AppHandle& app) { return recorder::create_tavimor_audio_device(app); }),
        command("get_audio_metadata", RunsOn::Main, {"filePath"},
                [](AppHandle& app, std::string path) { return audio_tools::get_audio_metadata(app, path); }),
        command("convert_to_mp3", RunsOn::Main, {"wavPath"},
                [](AppHandle& app, std::string wav) { return audio_tools::convert_to_mp3(app, wav); }),
        command("chunk_audio", RunsOn::Main, {"filePath", "chunkMinutes"},
                [](AppHandle& app, std::string path, std::uint32_t minutes) {
                    return audio_tools::chunk_audio(app, path, minutes);
                }),
        command("read_image_as_base64", RunsOn::Main, {"filePath"},
                [](AppHandle& app, std::string path) { return audio_tools::read_image_as_base64(app, path); }),
        command("transcribe_audio", RunsOn::Runtime, {"filePath", "apiKey", "productId"},
                [](AppHandle& app, std::string path, std::string key, std::string product) {
                    return ai::transcribe_audio(app, ai::ServiceConfig::from_build(), path, key, product);
                }),
        command("get_available_models", RunsOn::Runtime, {"apiKey", "productId"},
                [](AppHandle& app, std::string key, std::string product) {
                    return ai::get_available_models(app, ai::ServiceConfig::from_build(), key, product);
                }),
        command("summarize_text", RunsOn::Runtime, {"text", "apiKey", "productId", "prompt", "model"},
                [](AppHandle& app, std::string text, std::string key, std::string product, std::string prompt,
                   std::string model) {
                    return ai::summarize_text(app, ai::ServiceConfig::from_build(), text, key, product, prompt,
                                              model);
                }),
        command("save_text_file", RunsOn::Runtime, {"path", "content"},
                [](AppHandle& app, std::string path, std::string content) {
                    return save_text_file(app, path, content);
                }),
        command("read_log_file", RunsOn::Runtime, [](AppHandle& app) { return read_log_file(app); }),
        command("get_running_apps", RunsOn::Main, [](AppHandle& app) { return apps::get_running_apps(app); }),
        command("send_smtp_email", RunsOn::Runtime, {"config", "message"},
                [](AppHandle&, email::SmtpConfig config, email::EmailMessage message) {
                    return email::send_smtp_email(config, message);
                }),
        command("start_auth_flow", RunsOn::Runtime, {"clientId"},
                [](AppHandle& app, std::string client_id) { return auth::start_auth_flow(app, client_id); }),
        command("get_calendar_events", RunsOn::Runtime, {"token"},
                [](std::string token) { return auth::get_calendar_events(token); }),
        command("save_secret", RunsOn::Runtime, {"name", "value"},
                [](std::string name, Json value) -> Status {
                    // Read as any JSON value so that a mistyped value is not
                    // quoted in the argument error: it may be a secret.
                    if (!value.is_string()) {
                        return Err(detail::argument_error(
                            "value", "save_secret",
                            "invalid type: " + secrets::json_kind(value) + ", expected a string"));
                    }
                    return secrets::save_secret(name, std::move(value.get_ref<std::string&>()));
                }),
        command("read_secret", RunsOn::Runtime, {"name"},
                [](std::string name) { return secrets::read_secret(name); }),
        command("delete_secret", RunsOn::Runtime, {"name"},
                [](std::string name) { return secrets::delete_secret(name); }),
    };
    return table;
}

bool command_handler(Request request) { return dispatch_command(command_table(), std::move(request)); }

}  // namespace tavimor
