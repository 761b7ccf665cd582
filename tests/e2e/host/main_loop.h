// The test host's main thread: runs posted functions in order until stopped.
// Stands in for the GTK main loop, so the bridge's "main thread" contract
// holds here too.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class MainLoop {
public:
    // Any thread. After the stop the function is dropped at once.
    void post(std::function<void()> f) {
        {
            std::lock_guard lock(mutex_);
            if (!stop_) {
                queue_.push_back(std::move(f));
                f = nullptr;
            }
        }
        changed_.notify_one();
    }
    // Any thread.
    void request_stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_one();
    }
    // The main thread: runs until request_stop(); functions still queued then
    // are dropped (destroyed, so that whoever waits on them learns of it).
    void run() {
        for (;;) {
            std::function<void()> f;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_) {
                    auto dropped = std::move(queue_);
                    queue_.clear();
                    lock.unlock();
                    return;
                }
                f = std::move(queue_.front());
                queue_.pop_front();
            }
            f();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
};
