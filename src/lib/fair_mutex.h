// A mutual-exclusion lock that serves waiters in the order in which they
// asked (ticket lock). Used for the system-audio capture, whose start and stop
// must not overtake each other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavimor {

class FairMutex {
public:
    // Blocks the calling thread until its turn comes.
    void lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        turn_changed_.wait(guard, [&] { return serving_ == ticket; });
    }
    void unlock() {
        std::lock_guard guard(mutex_);
        ++serving_;
        turn_changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace tavimor
