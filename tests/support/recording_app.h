// A test AppHandle that records every event it is given; thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/app_handle.h"

namespace tavimor::testing {

struct RecordedEvent {
    std::string name;
    Json payload;
};

class RecordingApp : public AppHandle {
public:
    explicit RecordingApp(std::optional<std::filesystem::path> log_dir = std::nullopt) : log_dir_(std::move(log_dir)) {}

    void emit(const std::string& event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
        changed_.notify_all();
    }
    std::optional<std::filesystem::path> log_dir() const override { return log_dir_; }
    std::filesystem::path resource_dir() const override { return std::filesystem::path(TAVIMOR_SOURCE_DIR) / "resources"; }
    // Hands the URL to `url_opener` when one is set; records it in any case.
    Status open_url(const std::string& url) override {
        std::function<Status(const std::string&)> opener;
        {
            std::lock_guard lock(mutex_);
            opened_urls_.push_back(url);
            opener = url_opener;
        }
        if (opener) return opener(url);
        return {};
    }
    std::vector<std::string> opened_urls() const {
        std::lock_guard lock(mutex_);
        return opened_urls_;
    }
    // Set before the command runs.
    std::function<Status(const std::string&)> url_opener;

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The messages of "log-event" events, as "LEVEL message".
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.name == "log-event") out.push_back(e.payload["level"].get<std::string>() + " " + e.payload["message"].get<std::string>());
        }
        return out;
    }
    std::size_t count(const std::string& event) const {
        std::size_t n = 0;
        for (const auto& e : events()) n += (e.name == event);
        return n;
    }
    // Waits until at least `n` events named `event` arrived; false on time-out.
    bool wait_for(const std::string& event, std::size_t n, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t k = 0;
            for (const auto& e : events_) k += (e.name == event);
            return k >= n;
        });
    }

private:
    std::optional<std::filesystem::path> log_dir_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::vector<std::string> opened_urls_;
};

}  // namespace tavimor::testing
