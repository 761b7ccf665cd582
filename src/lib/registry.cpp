#include "lib/registry.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "lib/emit_log.h"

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

namespace {

std::function<void(const std::string&)>& failure_log() {
    static std::function<void(const std::string&)> sink = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    return sink;
}

// Sends the failure to the page's log and the failure log, and answers it
// (request.respond answers only a request not answered yet). The arguments
// are wiped as after a body that ran to its end.
void answer_failure(Request& request, const std::string& text) {
    if (request.app) emit_log(*request.app, "ERROR", text);
    if (const auto& sink = failure_log()) sink(text);
    detail::wipe_strings(request.args);
    request.respond(Reply::failure(text));
}

// Runs the entry's body; an exception that escapes it is answered as the
// command's failure.
void invoke_answering(const CommandSpec& entry, Request& request) {
    try {
        entry.invoke(request);
    } catch (const std::exception& e) {
        answer_failure(request, "Command " + entry.name + " failed: " + e.what());
    } catch (...) {
        answer_failure(request, "Command " + entry.name + " failed: an unknown exception");
    }
}

}  // namespace

void set_command_failure_log(std::function<void(const std::string& line)> sink) { failure_log() = std::move(sink); }

bool dispatch_command(const std::vector<CommandSpec>& table, Request request) {
    for (const auto& spec : table) {
        if (spec.name != request.command) continue;
        // The page's call is answered once: by the body, or by the failure
        // that ended it.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        request.respond = [answered, respond = std::move(request.respond)](Reply reply) {
            if (!answered->exchange(true)) respond(std::move(reply));
        };
        if (spec.runs_on == RunsOn::Main) {
            invoke_answering(spec, request);
            return true;
        }
        // The table outlives the task (the caller's contract), so the task
        // may keep a pointer to its entry. The request stays here until the
        // task is queued, so a task that cannot start is still answered.
        auto shared = std::make_shared<Request>(std::move(request));
        const CommandSpec* entry = &spec;
        auto started = runtime::try_spawn([entry, shared] { invoke_answering(*entry, *shared); });
        if (!started) answer_failure(*shared, "Command " + spec.name + " could not be started: " + started.error());
        return true;
    }
    return false;
}

}  // namespace tavimor
