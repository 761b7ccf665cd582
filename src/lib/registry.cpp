#include "lib/registry.h"

#include <cstring>

#include "lib/runtime.h"

namespace tavimor {

namespace detail {
std::string argument_error(const std::string& key, const std::string& command, const std::string& cause) {
    return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}
void wipe_strings(Json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        explicit_bzero(text.data(), text.size());
    } else if (value.is_structured()) {
        for (auto& element : value) wipe_strings(element);
    }
}

}  // namespace detail

bool dispatch_command(const std::vector<CommandSpec>& table, Request request) {
    for (const auto& spec : table) {
        if (spec.name != request.command) continue;
        if (spec.runs_on == RunsOn::Main) {
            spec.invoke(request);
        } else {
            // The table outlives the task (the caller's contract), so the
            // task may keep a pointer to its entry.
            const CommandSpec* entry = &spec;
            runtime::spawn([entry, request = std::move(request)]() mutable { entry->invoke(request); });
        }
        return true;
    }
    return false;
}

}  // namespace tavimor
