#include "app/command_library.h"

#include "app/command_table.h"
#include "loopback_listener/loopback_listener.h"
#include "recorder/recording.h"

namespace {

tavimor::CommandLibraryLog g_log = nullptr;

}  // namespace

extern "C" [[gnu::visibility("default")]] const tavimor::CommandLibrary* tavimor_command_library(
    tavimor::CommandLibraryLog log) {
    using namespace tavimor;
    g_log = log;
    loopback::set_log_sink([](loopback::LogLevel level, const std::string& target, const std::string& message) {
        if (g_log) g_log(static_cast<int>(level), target, message);
    });
    static_assert(static_cast<int>(loopback::LogLevel::Error) == 0 && static_cast<int>(loopback::LogLevel::Trace) == 4);
    static const CommandLibrary library{command_handler, recorder::stop_recording};
    return &library;
}
