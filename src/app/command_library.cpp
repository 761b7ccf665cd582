#include "app/command_library.h"

#include "app/command_table.h"
#include "audio_tools/tool_failure.h"
#include "loopback_listener/loopback_listener.h"
#include "recorder/recording.h"

namespace {

bool recording_open() { return tavimor::app_recorder().recording_open(); }

tavimor::Result<std::string> stop_recording(tavimor::AppHandle& app) {
    return tavimor::recorder::stop_recording(app, tavimor::app_recorder());
}

}  // namespace

extern "C" [[gnu::visibility("default")]] const tavimor::CommandLibrary* tavimor_command_library(
    tavimor::CommandLibraryLog log) {
    using namespace tavimor;
    loopback::set_log_sink([log](loopback::LogLevel level, const std::string& target, const std::string& message) {
        if (log) log(static_cast<int>(level), target, message);
    });
    // A command that failed by an exception is in the log file as well.
    set_command_failure_log([log](const std::string& line) {
        if (log) log(0, "registry", line);
    });
    // The whole output of a failed ffmpeg or ffprobe run, which the user
    // sees in one sentence.
    audio_tools::set_tool_output_log([log](const std::string& text) {
        if (log) log(0, "audio_tools", text);
    });
    static_assert(static_cast<int>(loopback::LogLevel::Error) == 0 && static_cast<int>(loopback::LogLevel::Trace) == 4);
    static const CommandLibrary library{command_handler, recording_open, stop_recording};
    return &library;
}
