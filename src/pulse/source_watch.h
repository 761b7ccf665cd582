// Follows the sound server's input devices: a watch on a connection of its
// own that reports every source that appears or goes, and every change of
// the server's defaults (the default source among them), so that a list of
// devices can be read again when, and only when, it may have changed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "lib/result.h"
#include "pulse/connection.h"

namespace tavimor::pulse {

class SourceWatch {
public:
    // Called on the connection's loop thread with its lock held, once per
    // event of the server: it must not block nor touch the connection.
    using Changed = std::function<void()>;

    // Connects as `client` and subscribes to the server's source and server
    // events; blocks until the server has acknowledged, at most `timeout`.
    // Error: the connection's or the subscription's text. Any thread but a
    // loop thread.
    static Result<std::unique_ptr<SourceWatch>> start(const ClientProperties& client, Changed changed,
                                                      std::chrono::milliseconds timeout = kAnswerTimeout);

    // Ends the subscription and the connection; no call of `changed` runs
    // after it returns. Not on the loop thread.
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    // False once the server has gone: the watch then reports nothing more.
    bool alive() const;

private:
    SourceWatch() = default;
    static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self);

    std::shared_ptr<Connection> connection_;
    Changed changed_;
};

}  // namespace tavimor::pulse
