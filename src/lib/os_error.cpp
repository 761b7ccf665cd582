/*
 * Turns an errno value, or an error_code from either OS category, into the message text plus its
 * number; any other error_code keeps its own message.
 */
#include "lib/os_error.h"

#include <cstring>

namespace tavimor {

std::string describe_os_error(int errno_value) {
    char buffer[256];
    // GNU strerror_r returns the message pointer (possibly not `buffer`).
    const char* message = strerror_r(errno_value, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(errno_value) + ")";
}

std::string describe_os_error(const std::error_code& code) {
    // Both categories carry errno numbers, so the numbered form applies to each of them.
    if (code.category() == std::system_category() || code.category() == std::generic_category()) {
        return describe_os_error(code.value());
    }
    return code.message();
}

}  // namespace tavimor
