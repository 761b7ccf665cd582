// save_new_text_file: writes a whole text under a name that no file in the
// folder has yet, so that an earlier file of the same name is never replaced
// (history Markdown files of meetings that share a subject).
#pragma once

#include <string>

#include "lib/app_handle.h"
#include "lib/result.h"

namespace tavimor {

// How many names save_new_text_file tries before it gives up.
inline constexpr unsigned kNewTextFileTries = 1000;

// Blocking file I/O; runs on a runtime worker; takes no lock. Creates the
// first free name among `path` ("<folder>/<stem><ext>", the extension being
// the file name's text from its last "."), "<stem>_2<ext>", "<stem>_3<ext>",
// ... exclusively (O_EXCL), so two calls at once never get the same name and
// no existing file is touched, and writes `content` into it. Answers the path
// written. A file that cannot be written completely is removed again. Errors:
// "Path contains a NUL byte: ..." before the file system is touched, the
// system's description of a failed create or write (a missing folder
// included; no folder is created), or "No free file name for <path>" after
// `tries` names.
Result<std::string> save_new_text_file(AppHandle& app, const std::string& path, const std::string& content,
                                       unsigned tries = kNewTextFileTries);

}  // namespace tavimor
