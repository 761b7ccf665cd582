#include "system_audio/system_audio_capture.h"

#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <mutex>

#include "lib/emit_log.h"
#include "lib/runtime.h"

namespace tavimor::system_audio {

SystemAudioCapture::SystemAudioCapture(std::vector<std::string> excluded_apps, AppHandle* app,
                                       std::uint32_t sample_rate)
    : excluded_apps_(std::move(excluded_apps)), app_(app), sample_rate_(sample_rate) {}

SystemAudioCapture::~SystemAudioCapture() { refresher_stop_->request(); }

void RefresherStop::request() {
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    changed_.notify_all();
}

bool RefresherStop::wait_for(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, interval, [this] { return requested_; });
}

Result<ShareableContent> SystemAudioCapture::get_shareable_content() {
    auto content = default_backend().get_shareable_content();
    // The server's text is not passed on; its kind is (a server that did not
    // answer in time: TimedOut).
    if (!content) return Err("Failed to get content", content.error_kind());
    return content;
}

Result<ContentFilter> SystemAudioCapture::build_filter_with_content(const ShareableContent& content) const {
    return build_filter(content, excluded_apps_, app_);
}

Status SystemAudioCapture::start(SampleCallback callback) {
    auto content = get_shareable_content();
    if (!content) return err(content);
    auto filter = build_filter_with_content(*content);
    if (!filter) return err(filter);

    StreamConfiguration config;
    config.sample_rate = sample_rate_;
    config.channel_count = 2;
    // A stream of the capture that fails alone ends nothing: it is logged,
    // and the recording goes on with the microphone.
    auto failed = [app = app_](const std::string& text) {
        if (app) emit_log(*app, "WARN", "[SCK] " + text);
    };
    auto stream = default_backend().start_capture(*filter, config, std::move(callback), std::move(failed));
    if (!stream) return Err("Failed to start capture", stream.error_kind());  // the server's text is dropped

    stream_.reset();
    stream_ = std::move(stream).value();
    if (app_) emit_log(*app_, "INFO", "System Audio Capture started.");
    return {};
}

void SystemAudioCapture::refresh_with_content(const ShareableContent& content) {
    if (!stream_) return;
    auto filter = build_filter_with_content(content);
    if (!filter) {
        std::fprintf(stderr, "Failed to refresh audio filter: %s\n", filter.error().c_str());
        return;
    }
    stream_->update_content_filter(*filter);
}

void SystemAudioCapture::stop() {
    refresher_stop_->request();
    if (stream_) stream_->stop_capture();
}

void push_system_audio(audio_processor::SystemAudioQueue& queue, std::span<const float> samples) {
    queue.append(samples);
}

namespace {

// Runs the content fetch on a pool worker and waits for it, so that the
// refresher's own worker is not the one blocked on the sound server.
Result<ShareableContent> fetch_on_pool() {
    auto promise = std::make_shared<std::promise<Result<ShareableContent>>>();
    auto future = promise->get_future();
    runtime::spawn([promise] {
        try {
            promise->set_value(SystemAudioCapture::get_shareable_content());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future.get();  // rethrows a failure of the task
}

}  // namespace

void refresh_filter_loop(const WhileCurrent& while_current, const std::weak_ptr<SystemAudioCapture>& capture,
                         std::chrono::milliseconds interval) {
    std::shared_ptr<RefresherStop> stop;
    if (auto c = capture.lock()) stop = c->refresher_stop();
    if (!stop) return;  // the capture is gone already
    for (;;) {
        if (stop->wait_for(interval)) return;  // the capture was stopped or released

        std::optional<Result<ShareableContent>> fetched;
        try {
            fetched.emplace(fetch_on_pool());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Join error in content fetch: %s\n", e.what());
            continue;
        } catch (...) {
            std::fprintf(stderr, "Join error in content fetch: task failed\n");
            continue;
        }
        if (!*fetched) {
            std::fprintf(stderr, "Failed to fetch shareable content: %s\n", fetched->error().c_str());
            continue;
        }

        // A capture without a stream (its start failed) is left alone.
        const ShareableContent& content = fetched->value();
        const bool current = while_current([&content](SystemAudioCapture& c) { c.refresh_with_content(content); });
        if (!current) return;  // the recording ended, or a later one replaced this capture
    }
}

}  // namespace tavimor::system_audio
