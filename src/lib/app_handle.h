// The application handle that commands receive: sends events to the page and
// names the application's own folders. Implemented by the desktop shell and,
// in tests, by a recorder of events.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lib/json.h"
#include "lib/result.h"

namespace tavimor {

// The application's identity, fixed at build time.
inline constexpr const char* kProductName = "Tavimor AI";
inline constexpr const char* kVersion = "1.2.3";
inline constexpr const char* kIdentifier = "com.tavimor.ai";
inline constexpr const char* kPackageName = "tavimor-ai";
inline constexpr const char* kLogFileName = "tavimor-ai.log";

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends `event` with `payload` to the page of every window. Callable from
    // any thread (also real-time audio threads); never blocks on the page and
    // ignores a failed send.
    virtual void emit(const std::string& event, const Json& payload) = 0;

    // The application's log folder, or none when the home folder is unknown.
    virtual std::optional<std::filesystem::path> log_dir() const = 0;

    // The folder of the application's resources (scripts, icons).
    virtual std::filesystem::path resource_dir() const = 0;

    // Opens `url` with the desktop's default handler (the shell's URL
    // opener). Any thread; does not wait for the handler to finish.
    virtual Status open_url(const std::string& url) = 0;
};

// The log folder of this platform: the XDG state folder of the identifier
// ($XDG_STATE_HOME, else ~/.local/state), or none without a home folder.
std::optional<std::filesystem::path> default_log_dir();

}  // namespace tavimor
