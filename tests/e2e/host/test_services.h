// The test host's side of the shell: dialogs answered from a queue that the
// test fills, URLs and folders recorded instead of opened, events handed to
// the bridge.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include "lib/app_handle.h"
#include "shell/bridge.h"

class TestServices : public tavimor::shell::ShellServices {
public:
    void file_dialog(bool save, const tavimor::Json& options, std::function<void(tavimor::Reply)> done) override;
    void message_dialog(const std::string& kind, const tavimor::Json& options,
                        std::function<void(tavimor::Reply)> done) override;
    tavimor::Status open_url(const std::string& url) override;
    tavimor::Status reveal_item_in_dir(const std::string& path) override;

    // Any thread: the answers of the next dialogs, in order.
    void queue_answers(const tavimor::Json& answers);
    // Any thread: every dialog asked for, as {"dialog", "options"}.
    tavimor::Json dialogs() const;
    // Any thread: every URL opened and folder revealed, as {"kind", "target"}.
    tavimor::Json opened() const;

private:
    tavimor::Json next_answer(const char* dialog, const tavimor::Json& options);

    mutable std::mutex mutex_;
    std::deque<tavimor::Json> answers_;
    tavimor::Json dialogs_ = tavimor::Json::array();
    tavimor::Json opened_ = tavimor::Json::array();
};

class TestApp : public tavimor::AppHandle {
public:
    TestApp(std::optional<std::filesystem::path> log_dir, TestServices& services)
        : log_dir_(std::move(log_dir)), services_(services) {}
    // Set once, before the first request.
    void set_bridge(tavimor::shell::Bridge* bridge) { bridge_ = bridge; }

    void emit(const std::string& event, const tavimor::Json& payload) override;
    std::optional<std::filesystem::path> log_dir() const override { return log_dir_; }
    std::filesystem::path resource_dir() const override;
    // Recorded with the page's URLs.
    tavimor::Status open_url(const std::string& url) override { return services_.open_url(url); }

private:
    std::optional<std::filesystem::path> log_dir_;
    TestServices& services_;
    tavimor::shell::Bridge* bridge_ = nullptr;
};
