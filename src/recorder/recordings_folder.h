// Where recordings and their Markdown files go when the settings name no
// folder: "Tavimor AI" in the user's documents folder (XDG_DOCUMENTS_DIR of
// the user-dirs.dirs file, else ~/Documents), a folder that outlasts a
// restart, unlike the temporary one.
#pragma once

#include <string>

namespace tavimor::recorder {

// The name of the default folder inside the documents folder.
inline constexpr const char* kDefaultRecordingsFolderName = "Tavimor AI";

// The documents folder from the environment given: XDG_DOCUMENTS_DIR as
// user-dirs.dirs (in `config_home`, else HOME/.config) sets it ("$HOME/..."
// or an absolute path; one that names the home folder itself disables it),
// else HOME/Documents. Reads that one file; thread-safe.
std::string documents_folder(const std::string& home, const std::string& config_home);

// documents_folder() of this process's HOME and XDG_CONFIG_HOME (HOME from
// the password database when unset), with kDefaultRecordingsFolderName
// appended; the folder is made when missing (a failure shows later, when a
// file is created in it). Blocks on the file system; thread-safe.
std::string default_recordings_folder();

}  // namespace tavimor::recorder
