/*
 * Turns the argument list into LaunchOptions: the automation flag, when the build supplies one,
 * sets automation, and the first other argument ends parsing with an error.
 */
#include "shell/launch_options.h"

namespace tavimor::shell {

Result<LaunchOptions> parse_launch_arguments(std::span<const std::string> args, std::string_view automation_flag) {
    LaunchOptions options;
    for (const auto& arg : args) {
        if (!automation_flag.empty() && arg == automation_flag) {
            options.automation = true;
            continue;
        }
        return Err("unknown command-line argument \"" + arg + "\" (the app takes no arguments)");
    }
    return options;
}

}  // namespace tavimor::shell
