#include "audio_tools/work_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "lib/app_handle.h"
#include "lib/os_error.h"
#include "lib/path_text.h"

namespace tavimor::audio_tools {
namespace {

namespace fs = std::filesystem;

// The name every subfolder starts with; mkdtemp fills in the rest.
constexpr const char* kSubfolderPrefix = "job-";

// True when `path` names a file directly inside one of the work folder's
// subfolders: "<work>/job-XXXXXX/<name>", with no "." or ".." step.
bool in_a_subfolder(const fs::path& path) {
    const fs::path work(work_folder());
    const fs::path normal = path.lexically_normal();
    if (normal != path || !path.is_absolute()) return false;
    const fs::path folder = path.parent_path();
    return folder.parent_path() == work && folder.filename().string().starts_with(kSubfolderPrefix) &&
           path.has_filename();
}

}  // namespace

std::string work_folder() {
    fs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        cache = fs::path(home) / ".cache";
    } else {
        cache = fs::temp_directory_path();
    }
    return (cache / kIdentifier / "work").string();
}

Result<std::string> make_work_subfolder() {
    const std::string work = work_folder();
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) return Err("Cannot create the work folder " + work + ": " + describe_os_error(ec.value()));
    std::string pattern = work + "/" + kSubfolderPrefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return Err("Cannot create the work folder " + work + ": " + describe_os_error(errno));
    return pattern;
}

Result<std::size_t> remove_work_files(const std::vector<std::string>& paths) {
    std::size_t removed = 0;
    std::string refused;
    for (const auto& text : paths) {
        if (auto nul = refuse_nul_byte(text, "Path"); !nul) return err(nul);
        const fs::path path(text);
        if (!in_a_subfolder(path)) {
            refused += (refused.empty() ? "" : ", ") + text;
            continue;
        }
        if (::unlink(path.c_str()) == 0) ++removed;
        // The folder goes with its last file; one still holding files stays.
        ::rmdir(path.parent_path().c_str());
    }
    if (!refused.empty()) return Err("Not a file of the work folder: " + refused, ErrorKind::RefusedInput);
    return removed;
}

}  // namespace tavimor::audio_tools
