// Calls a command through the application's command table and waits for its
// one answer (the test links the composition root's tavimor_commands).
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/command_table.h"
#include "lib/registry.h"

namespace tavimor::testing {

// handled is command_handler's own result; replies counts the respond calls made by the time the
// first reply was taken, so a test can catch a command that answers twice.
struct Answer {
    bool handled = false;
    Reply reply;
    int replies = 0;
};

inline Answer call(AppHandle& app, const std::string& command, Json args,
                   bool bytes_payload = false, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    // Shared with the respond callback, which the command may still call after call() has returned
    // on a time-out.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    Request request;
    request.command = command;
    request.args = std::move(args);
    request.bytes_payload = bytes_payload;
    request.app = &app;
    request.respond = [promise, count](Reply r) {
        // Only the first reply fulfils the promise, since a second set_value would throw; later
        // replies only raise the count.
        if (count->fetch_add(1) == 0) promise->set_value(std::move(r));
    };
    Answer answer;
    auto future = promise->get_future();
    answer.handled = command_handler(std::move(request));
    if (!answer.handled) return answer;
    if (future.wait_for(timeout) != std::future_status::ready) {
        answer.reply = Reply::failure("<no answer>");
        return answer;
    }
    answer.reply = future.get();
    answer.replies = count->load();
    return answer;
}

}  // namespace tavimor::testing
