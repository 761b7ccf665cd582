// A scriptable capture backend for tests (linked through
// tavimor_system_audio_fake, whose default_backend() answers fake_backend()).
// Tests set the content it answers and whether fetches and starts fail, read
// back what the capture asked of it, and deliver system audio through the
// callback of the running stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "system_audio/content.h"

namespace tavimor::system_audio {

class FakeBackend final : public CaptureBackend {
public:
    // ---- script (any thread) ----
    void set_content(ShareableContent content);
    void set_fetch_error(std::optional<std::string> error);  // fetches fail with it
    void set_fetch_throws(bool throws);                      // fetches throw (a failed pool task)
    void set_start_error(std::optional<std::string> error);  // starts fail with it
    void reset();  // back to: empty content, nothing failing, nothing recorded

    // ---- what happened (any thread) ----
    std::size_t fetches() const;
    std::size_t starts() const;
    std::size_t stops() const;      // stop requests of started streams
    std::size_t releases() const;   // started streams released
    std::vector<ContentFilter> filters() const;  // started with, then every update
    std::optional<StreamConfiguration> last_config() const;
    // Waits until `n` fetches have happened; false on time-out.
    bool wait_for_fetches(std::size_t n, std::chrono::milliseconds timeout) const;
    // Hands `samples` to the latest started stream's callback, unless it was
    // stopped or released; answers whether it was delivered.
    bool deliver(std::span<const float> samples);

    // ---- CaptureBackend ----
    Result<ShareableContent> get_shareable_content() override;
    // Its streams never fail: `failed` is not called.
    Result<std::unique_ptr<CaptureStream>> start_capture(const ContentFilter& filter,
                                                         const StreamConfiguration& config, SampleCallback callback,
                                                         FailureCallback failed) override;

private:
    class Stream;
    friend class Stream;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ShareableContent content_;
    std::optional<std::string> fetch_error_;
    std::optional<std::string> start_error_;
    bool fetch_throws_ = false;
    std::size_t fetches_ = 0, starts_ = 0, stops_ = 0, releases_ = 0;
    std::vector<ContentFilter> filters_;
    std::optional<StreamConfiguration> last_config_;
    // The latest started stream's callback while it runs; `live_` names it.
    SampleCallback callback_;
    std::uint64_t live_ = 0, next_stream_ = 0;
};

FakeBackend& fake_backend();

}  // namespace tavimor::system_audio
