#include "lib/registry.h"

#include "lib/runtime.h"

namespace tavimor {

namespace detail {
std::string argument_error(const std::string& key, const std::string& command, const std::string& cause) {
    return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}
}  // namespace detail

bool command_handler(Request request) {
    for (const auto& spec : command_table()) {
        if (spec.name != request.command) continue;
        if (spec.runs_on == RunsOn::Main) {
            spec.invoke(request);
        } else {
            // The table lives for the whole process, so the task may keep a
            // pointer to its entry.
            const CommandSpec* entry = &spec;
            runtime::spawn([entry, request = std::move(request)]() mutable { entry->invoke(request); });
        }
        return true;
    }
    return false;
}

}  // namespace tavimor
