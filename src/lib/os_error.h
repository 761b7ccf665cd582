// The system's description of an error: the operating system's message, then
// " (os error N)". Errors that do not come from the OS carry their own message.
#pragma once

#include <string>
#include <system_error>

namespace tavimor {

// Thread-safe; never blocks.
std::string describe_os_error(int errno_value);
std::string describe_os_error(const std::error_code& code);

}  // namespace tavimor
