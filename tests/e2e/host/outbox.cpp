/*
 * Fans messages out to each connected subscriber's own queue, or parks them in a waiting list
 * while none is connected. The first subscriber to arrive takes that list, and the last one to
 * leave hands its undelivered messages back. One mutex guards every queue, and one condition
 * variable wakes all blocked take calls on a push or a close.
 */
#include "host/outbox.h"

#include <algorithm>
#include <chrono>

void Outbox::push(const std::string& message) {
    {
        std::lock_guard lock(mutex_);
        // With no subscriber the message waits; with several, each gets its own copy.
        if (subscribers_.empty()) {
            waiting_.push_back(message);
        } else {
            for (auto& s : subscribers_) s->queue.push_back(message);
        }
    }
    changed_.notify_all();
}

Outbox::Handle Outbox::subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    // Only the first subscriber inherits waiting messages, because the list stays empty while
    // anyone is subscribed.
    s->queue = std::move(waiting_);
    waiting_.clear();
    subscribers_.push_back(s);
    return s;
}

void Outbox::unsubscribe(const Handle& subscriber) {
    std::lock_guard lock(mutex_);
    auto it = std::find(subscribers_.begin(), subscribers_.end(), subscriber);
    // A second call for the same handle finds nothing and returns here.
    if (it == subscribers_.end()) return;
    subscribers_.erase(it);
    if (subscribers_.empty()) {
        waiting_.insert(waiting_.begin(), subscriber->queue.begin(), subscriber->queue.end());
    }
    subscriber->queue.clear();
}

std::optional<std::vector<std::string>> Outbox::take(const Handle& subscriber) {
    std::unique_lock lock(mutex_);
    // The keep-alive interval: an idle stream is written to this often, which
    // is how a page that went away is noticed.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return closed_ || !subscriber->queue.empty(); });
    // A close wins over queued messages, which are not delivered once it is set; a timeout with an
    // empty queue returns an empty vector.
    if (closed_) return std::nullopt;
    std::vector<std::string> out(std::make_move_iterator(subscriber->queue.begin()),
                                 std::make_move_iterator(subscriber->queue.end()));
    subscriber->queue.clear();
    return out;
}

void Outbox::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}
