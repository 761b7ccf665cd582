/*
 * Finds the folder that new recordings go to. It is the user's documents folder as named in the
 * user-dirs file, else Documents under the home folder, with the recordings subfolder created
 * beneath it. The home folder comes from HOME, then the password database, then "/".
 */
#include "recorder/recordings_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tavimor::recorder {
namespace {

namespace fs = std::filesystem;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string home_folder() {
    if (std::string home = environment("HOME"); !home.empty()) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

// The folder of an XDG_DOCUMENTS_DIR line's quoted value, or empty when the
// line sets no usable folder.
std::string folder_of_value(std::string_view value, const std::string& home) {
    // The value must open with a quote, and a value with no closing quote sets nothing. For
    // example, "$HOME/Docs" gives home + "/Docs".
    if (value.size() < 2 || value.front() != '"') return {};
    const auto close = value.find('"', 1);
    if (close == std::string_view::npos) return {};
    std::string_view inner = value.substr(1, close - 1);
    std::string folder;
    if (inner.starts_with("$HOME")) {
        inner.remove_prefix(5);
        // Text such as "$HOMEx" is refused. Only $HOME alone or followed by a slash is taken.
        if (!inner.empty() && inner.front() != '/') return {};
        folder = home + std::string(inner);
    } else if (inner.starts_with("/")) {
        folder = std::string(inner);
    } else {
        return {};
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Trailing slashes are dropped from both paths before they are compared. So "$HOME/" names the
    // home folder itself and counts as unset.
    std::string bare_home = home;
    while (bare_home.size() > 1 && bare_home.back() == '/') bare_home.pop_back();
    return folder == bare_home ? std::string() : folder;
}

}  // namespace

std::string documents_folder(const std::string& home, const std::string& config_home) {
    // An empty or relative XDG_CONFIG_HOME is ignored in favour of .config under the home folder.
    const fs::path config = config_home.starts_with("/") ? fs::path(config_home) : fs::path(home) / ".config";
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string found;
    // A missing or unreadable file yields no lines, which leaves the Documents default.
    for (std::string line; std::getline(dirs, line);) {
        static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
        std::string_view text(line);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        if (!text.starts_with(kKey)) continue;
        found = folder_of_value(text.substr(kKey.size()), home);  // the last line that sets it counts
    }
    return found.empty() ? (fs::path(home) / "Documents").string() : found;
}

std::string default_recordings_folder() {
    const fs::path folder =
        fs::path(documents_folder(home_folder(), environment("XDG_CONFIG_HOME"))) / kDefaultRecordingsFolderName;
    std::error_code ignored;
    // A failure to create the folder is ignored. Its path is answered all the same.
    fs::create_directories(folder, ignored);
    return folder.string();
}

}  // namespace tavimor::recorder
