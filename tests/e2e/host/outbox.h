// Messages from the native side to the page, handed to the server-sent-events
// streams of the connected pages. While no page is connected they wait for
// the next one, so that no reply is lost between loading and connecting.
#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Outbox {
public:
    struct Subscriber {
        std::deque<std::string> queue;
    };
    using Handle = std::shared_ptr<Subscriber>;

    // Any thread.
    void push(const std::string& message);
    Handle subscribe();
    // Idempotent; undelivered messages go back to the waiting list when no
    // other page is connected.
    void unsubscribe(const Handle& subscriber);
    // Blocks until messages are there for `subscriber` (answers them), the
    // keep-alive interval has passed (answers none) or the box is closed
    // (answers nullopt).
    std::optional<std::vector<std::string>> take(const Handle& subscriber);
    void close();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Handle> subscribers_;
    std::deque<std::string> waiting_;
    bool closed_ = false;
};
