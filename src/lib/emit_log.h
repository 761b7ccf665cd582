// emit_log: the application's own progress messages, sent to the window as
// "log-event" {level, message, timestamp(local %H:%M:%S)}. Writes no file.
#pragma once

#include <string>

#include "lib/app_handle.h"

namespace tavimor {

// Any thread; never fails; the level text is passed on unchanged.
void emit_log(AppHandle& app, const std::string& level, const std::string& message);

// Current local time as "%H:%M:%S".
std::string local_time_hms();

}  // namespace tavimor
