#include "lib/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/emit_log.h"
#include "lib/os_error.h"
#include "lib/path_text.h"
#include "lib/utf8.h"

namespace tavimor {
namespace {

Status write_all(int fd, const std::string& content) {
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(describe_os_error(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// Creates or truncates the file and writes all of `content`.
Status write_whole_file(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Err(describe_os_error(errno));
    Status outcome = write_all(fd, content);
    if (::close(fd) != 0 && outcome) outcome = Err(describe_os_error(errno));
    return outcome;
}

}  // namespace

Status save_text_file(AppHandle& app, const std::string& path, const std::string& content) {
    emit_log(app, "INFO", "Saving text file to: " + path);
    Status outcome = refuse_nul_byte(path, "Path");
    if (outcome) outcome = write_whole_file(path, content);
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
