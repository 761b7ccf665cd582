// The process's command-line arguments. The shipped app takes none. A build
// with the test-only automation support (CMake option TAVIMOR_TEST_AUTOMATION)
// also takes the flag that switches automation on (the tests name it in the
// WebDriver session's browser arguments); only that build knows the flag's
// text, so the shipped binary neither contains nor accepts it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tavimor::shell {

struct LaunchOptions {
    // The window's web view may be driven by WebDriver (test build only).
    bool automation = false;
};

// `args` without the program name. `automation_flag` is the flag's text, or
// empty where the build carries no automation support. Any other argument is
// refused with a text naming it.
Result<LaunchOptions> parse_launch_arguments(std::span<const std::string> args, std::string_view automation_flag);

}  // namespace tavimor::shell
