#include "lib/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>

#include "lib/descriptor_io.h"
#include "lib/emit_log.h"
#include "lib/os_error.h"
#include "lib/path_text.h"
#include "lib/utf8.h"

namespace tavimor {
namespace {

// Closes `fd` and removes the unfinished replacement at `path`; answers
// `failure`.
Status abandon(int fd, const std::string& path, Status failure) {
    ::close(fd);
    ::unlink(path.c_str());
    return failure;
}

// The file that a save replaces: the target of a symbolic link (so the link
// stays a link), else the path itself.
std::string replaced_file(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;  // a dangling link: replaced by the file
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// The temporary file's name starts with at most this many bytes of the
// target's name, so that "." + stem + ".XXXXXXXX.tmp" (78 bytes at most)
// fits every file system that takes the target's own name.
constexpr std::size_t kTemporaryStemBytes = 64;

// A new, empty file beside `target` (same folder, so the rename below stays
// on one file system), hidden and named uniquely after the target; created
// with 0666 before the process's file-creation mask, as the target would be.
Result<std::pair<int, std::string>> create_beside(const std::string& target) {
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string_view name = std::string_view(target).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string stem(utf8::prefix_bytes(name, kTemporaryStemBytes));
    std::random_device entropy;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", entropy());
        std::string candidate = folder + "." + stem + "." + suffix + ".tmp";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return std::pair{fd, std::move(candidate)};
        if (errno != EEXIST) return Err(describe_os_error(errno));
    }
    return Err(describe_os_error(EEXIST));
}

// Replaces the file at `path` with `content` as one step: the content goes to
// a new file in the same folder, is flushed to disk, and only then renamed
// over the target. The target keeps its permissions (and its owner where the
// process may set it). On any failure the target is exactly as it was and
// the new file is removed, so a full disk or a size limit costs nothing that
// was saved before.
Status replace_whole_file(const std::string& path, const std::string& content) {
    const std::string target = replaced_file(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return Err(describe_os_error(EISDIR));

    auto created = create_beside(target);
    if (!created) return err(created);
    const auto [fd, temporary] = std::move(created).value();
    if (exists) {
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Only a privileged process may give the file away; the
            // permissions below are kept either way.
        }
        if (::fchmod(fd, existing.st_mode & 07777) != 0) return abandon(fd, temporary, Err(describe_os_error(errno)));
    }
    if (Status written = write_all(fd, content); !written) return abandon(fd, temporary, written);
    if (::fsync(fd) != 0) return abandon(fd, temporary, Err(describe_os_error(errno)));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Err(describe_os_error(error));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Err(describe_os_error(error));
    }
    // The rename itself reaches the disk with the folder; a folder that
    // cannot be flushed leaves the new content in place all the same.
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace

Status save_text_file(AppHandle& app, const std::string& path, const std::string& content) {
    emit_log(app, "INFO", "Saving text file to: " + path);
    Status outcome = refuse_nul_byte(path, "Path");
    if (outcome) outcome = replace_whole_file(path, content);
    if (!outcome) {
        emit_log(app, "ERROR", "Failed to save file: " + outcome.error());
        return outcome;
    }
    emit_log(app, "SUCCESS", "File saved successfully.");
    return {};
}

Result<std::string> read_log_file(AppHandle& app) {
    auto dir = app.log_dir();
    if (!dir) return Err("unknown path");
    const std::string path = (*dir / kLogFileName).string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::string("No log file found yet.");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::string("No log file found yet.");
        return Err(describe_os_error(errno));
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            return Err(describe_os_error(saved));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!utf8::is_valid(text)) return Err("stream did not contain valid UTF-8");
    return text;
}

}  // namespace tavimor
