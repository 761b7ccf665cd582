/*
 * Sends timestamped progress records to the window as events. Also works out a log directory from
 * the XDG state variable, or from one under the home directory when that variable is not usable.
 */
#include "lib/emit_log.h"

#include <cstdlib>
#include <ctime>

namespace tavimor {

std::string local_time_hms() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a struct owned by the caller, so concurrent callers do not share
    // std::localtime's static buffer.
    localtime_r(&now, &local);
    char buf[16];
    // "HH:MM:SS" is eight characters plus the terminator, which fits the 16-byte buffer.
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

void emit_log(AppHandle& app, const std::string& level, const std::string& message) {
    Json payload;
    payload["level"] = level;
    payload["message"] = message;
    payload["timestamp"] = local_time_hms();
    app.emit("log-event", payload);
}

std::optional<std::filesystem::path> default_log_dir() {
    // Only an absolute XDG_STATE_HOME is used; an unset, empty or relative one falls through to
    // HOME.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        return std::filesystem::path(state) / kIdentifier;
    }
    const char* home = std::getenv("HOME");
    // With neither variable usable there is no directory to offer.
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home) / ".local" / "state" / kIdentifier;
}

}  // namespace tavimor
