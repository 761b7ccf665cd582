// The command library: the command table and every module that offers
// commands, built as libtavimor-ai-commands.so and loaded by the desktop
// shell after its window is up (command_library_loader.h says why). This
// header is the whole interface between the two: one C entry point answering
// a table of functions. Both sides are built together by one compiler, so
// the C++ types in the table (Request, AppHandle, Result) are the
// same on both sides.
#pragma once

#include <string>

#include "lib/app_handle.h"
#include "lib/registry.h"
#include "lib/result.h"

namespace tavimor {

// A log record of the library (the sign-in's redirect listener, a command
// that failed by an exception), handed to
// the shell's log facility. level: 0 error, 1 warn, 2 info, 3 debug, 4 trace.
// Any thread.
using CommandLibraryLog = void (*)(int level, const std::string& target, const std::string& message);

struct CommandLibrary {
    // Main thread, once per request: dispatches it on the command table.
    bool (*handle)(Request request);
    // Whether a recording is open, from its start (a stand-by included) to
    // its stop or its end on a failure. Any thread; never blocks for long.
    bool (*recording_open)();
    // Stops the recording in progress and completes its file, as the
    // command stop_recording does. Any thread but the main one; blocks on
    // the sound server.
    Result<std::string> (*stop_recording)(AppHandle& app);
};

}  // namespace tavimor

// The library's one exported symbol: installs `log` as the sink of its log
// records and answers its table, which lives as long as the process. Called
// once.
extern "C" const tavimor::CommandLibrary* tavimor_command_library(tavimor::CommandLibraryLog log);
