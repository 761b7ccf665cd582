#include "audio_tools/work_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// A job folder untouched this long belongs to a chain that never ended (the
// app was killed or crashed while it ran): no chain takes a day.
constexpr auto kAbandonedAfter = std::chrono::hours(24);

// Removes the job folders of `work` left by chains that never ended, with
// what they hold; anything else in it is left alone. Failures are ignored:
// what cannot be removed now is tried again with the next job.
void remove_abandoned_jobs(const fs::path& work) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& folder = it->path();
        if (!folder.filename().string().starts_with(kSubfolderPrefix)) continue;
        std::error_code status_error;
        if (!fs::is_directory(fs::symlink_status(folder, status_error))) continue;
        const auto touched = fs::last_write_time(folder, status_error);
        if (status_error || now - touched < kAbandonedAfter) continue;
        fs::remove_all(folder, status_error);
    }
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
    remove_abandoned_jobs(work);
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
