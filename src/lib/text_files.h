// The text-file commands: save_text_file writes a whole text to a path the
// page chose; read_log_file answers the log file's text.
#pragma once

#include <string>

#include "lib/app_handle.h"
#include "lib/result.h"

namespace tavimor {

// Blocking file I/O; runs on a runtime worker. Creates no folder. The file is
// replaced as a whole or not at all: a failed save leaves an existing file
// exactly as it was and no other file behind; a kept file keeps its
// permissions; a symbolic link stays a link to the replaced file. A path
// holding a NUL byte is refused ("Path contains a NUL byte: ...") before the
// file system is touched.
Status save_text_file(AppHandle& app, const std::string& path, const std::string& content);

// Blocking file I/O; runs on a runtime worker. Answers "No log file found yet."
// when there is no log file, "unknown path" without a log folder.
Result<std::string> read_log_file(AppHandle& app);

}  // namespace tavimor
