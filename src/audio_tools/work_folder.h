// The app's work folder: files made only for the AI service (the MP3 of an
// imported file, the chunks of a long file) go to a folder of their own in
// "com.tavimor.ai/work" of the XDG cache folder ($XDG_CACHE_HOME, else
// ~/.cache), never beside the user's files, and are removed when the chain
// that asked for them ends. Blocks on the file system; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "lib/result.h"

namespace tavimor::audio_tools {

// The work folder's path (not made here).
std::string work_folder();

// A new, empty folder of its own in the work folder, made with its parents
// (mode 0700). Before that, removes the folders of jobs untouched for a day
// (chains that never ended: the app was killed while they ran), so that a
// crash does not leave their chunks in the cache for good. Error: "Cannot
// create the work folder <path>: <cause>".
Result<std::string> make_work_subfolder();

// Removes each of `paths` that lies in a folder make_work_subfolder() made,
// then that folder once it is empty; any other path is left alone and
// reported. Removing what is gone already is no failure. Answers how many
// files were removed.
Result<std::size_t> remove_work_files(const std::vector<std::string>& paths);

}  // namespace tavimor::audio_tools
