#include "lib/runtime.h"

#include "lib/os_error.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavimor::runtime {
namespace {

class Pool {
public:
    // Throws std::system_error when a new worker is needed and cannot be
    // created; the task is then taken back out of the queue.
    void submit(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        if (idle_ < queue_.size()) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (...) {
                queue_.pop_back();
                throw;
            }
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

Status try_spawn(std::function<void()> task) {
    try {
        pool().submit(std::move(task));
        return {};
    } catch (const std::system_error& e) {
        return Err(describe_os_error(e.code()));
    }
}

}  // namespace tavimor::runtime
