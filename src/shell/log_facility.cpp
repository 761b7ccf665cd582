/*
 * Keeps one size-limited log file plus an optional copy on standard output. open creates the
 * folder, opens the file for appending and rotates it if it is already too large; log formats each
 * record and writes it under a mutex, rotating first when the line would pass the limit. Records
 * reach the file through shell_log and the process-wide facility set by install_log_facility;
 * until one is installed they are dropped.
 */
#include "shell/log_facility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/os_error.h"

namespace tavimor::shell {
namespace {

// A function-local static, so the slot is initialised on first use whatever the order of static
// initialisation across translation units.
std::unique_ptr<LogFacility>& installed() {
    static std::unique_ptr<LogFacility> facility;
    return facility;
}

void write_fully(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Any other error, or a write of zero bytes, stops here and leaves the rest of the line
        // unwritten.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
    }
    return "INFO";
}

Result<std::unique_ptr<LogFacility>> LogFacility::open(const std::filesystem::path& folder, bool to_stdout) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Err(describe_os_error(ec));
    std::unique_ptr<LogFacility> facility(new LogFacility(folder / "tavimor-ai.log", to_stdout));
    if (auto s = facility->reopen(false); !s) return err(s);
    // The first reopen only appends; a file already at or above the limit, e.g. exactly 40,000
    // bytes, is then deleted and opened anew with size_ 0.
    if (facility->size_ >= kMaxFileBytes) {
        if (auto s = facility->reopen(true); !s) return err(s);
    }
    return facility;
}

LogFacility::~LogFacility() {
    if (fd_ >= 0) ::close(fd_);
}

Status LogFacility::reopen(bool start_anew) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (start_anew) ::unlink(path_.c_str());
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return Err(describe_os_error(errno));
    struct stat info {};
    // A failed fstat counts the file as empty.
    size_ = ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return {};
}

std::string LogFacility::format_line(std::time_t when, LogLevel level, const std::string& target,
                                     const std::string& message) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &utc);
    return std::string(stamp) + "[" + target + "][" + level_name(level) + "] " + message;
}

void LogFacility::log(LogLevel level, const std::string& target, const std::string& message) {
    const std::string line = format_line(std::time(nullptr), level, target, message) + "\n";
    std::lock_guard lock(mutex_);
    if (to_stdout_) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    // A descriptor lost by an earlier failed reopen is tried again on each record.
    if (fd_ < 0 && !reopen(false)) return;
    // size_ > 0 lets a line longer than the limit go into an empty file instead of replacing it
    // each time; e.g. size_ 39,990 plus an 11-byte line gives 40,001, so the file is deleted and
    // started anew first.
    if (size_ > 0 && size_ + line.size() > kMaxFileBytes) {
        if (!reopen(true)) return;
    }
    write_fully(fd_, line);
    size_ += line.size();
}

void install_log_facility(std::unique_ptr<LogFacility> facility) { installed() = std::move(facility); }

void shell_log(LogLevel level, const std::string& target, const std::string& message) {
    if (auto& f = installed()) f->log(level, target, message);
}

}  // namespace tavimor::shell
