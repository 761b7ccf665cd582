// The application's command table and the handler that routes the page's
// application commands through it. Part of the composition root: it links
// every module that offers commands.
#pragma once

#include <vector>

#include "lib/registry.h"
#include "recorder/recording.h"

namespace tavimor {

// The command table: every command that is built, in routing order. Built on
// first use and kept for the whole process.
const std::vector<CommandSpec>& command_table();

// The application's recorder, whose commands are in the table: made on first
// use and kept for the whole process. Any thread.
recorder::Recorder& app_recorder();

// Main thread, once per request: dispatch_command on command_table(). The
// handler the app and the test host give their bridge.
bool command_handler(Request request);

}  // namespace tavimor
