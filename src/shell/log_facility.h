// The shell's log facility: records of the shell and its facilities (never the
// application's own messages), written to standard output and to
// "tavimor-ai.log" in the log folder, one line per record:
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message      (UTC)
// The file never passes 40,000 bytes: a file that large at opening, or a line
// that would take a non-empty file past the limit, makes the facility delete
// the file and start a new one (keep-one rotation).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "lib/result.h"

namespace tavimor::shell {

enum class LogLevel { Error, Warn, Info, Debug, Trace };
const char* level_name(LogLevel level);

class LogFacility {
public:
    static constexpr std::uint64_t kMaxFileBytes = 40'000;

    // Creates the folder with its parents when missing, opens the file for
    // appending and applies the limit. Error: the system's description.
    static Result<std::unique_ptr<LogFacility>> open(const std::filesystem::path& folder, bool to_stdout = true);

    ~LogFacility();

    // Any thread; records are serialised, each line written whole.
    void log(LogLevel level, const std::string& target, const std::string& message);

    // The line for a record at `when` (UTC), without the line feed.
    static std::string format_line(std::time_t when, LogLevel level, const std::string& target,
                                   const std::string& message);

    const std::filesystem::path& path() const { return path_; }

private:
    explicit LogFacility(std::filesystem::path path, bool to_stdout) : path_(std::move(path)), to_stdout_(to_stdout) {}
    Status reopen(bool truncate);

    std::mutex mutex_;
    std::filesystem::path path_;
    bool to_stdout_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The process's facility, once the application is built (none before).
void install_log_facility(std::unique_ptr<LogFacility> facility);
// Writes a record through the installed facility; nothing when none is.
void shell_log(LogLevel level, const std::string& target, const std::string& message);

}  // namespace tavimor::shell
