#include "lib/runtime.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace tavimor::runtime {
namespace {

class Pool {
public:
    void submit(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        if (idle_ < queue_.size()) {
            std::thread([this] { work(); }).detach();
        } else {
            ready_.notify_one();
        }
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                task();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "runtime task failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "runtime task failed\n");
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
};

Pool& pool() {
    // Created on first use and kept for the life of the process.
    static Pool* instance = new Pool();
    return *instance;
}

}  // namespace

void spawn(std::function<void()> task) { pool().submit(std::move(task)); }

}  // namespace tavimor::runtime
