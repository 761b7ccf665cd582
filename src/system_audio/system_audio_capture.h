// SystemAudioCapture: records the sound other applications play, leaving out
// the applications the user blocked, and feeds it to the audio processor's
// system-audio queue. The stream follows the sound server's events as they
// come (applications that start, change or move, the default output's
// change) and judges each new or changed application by the filter's rules;
// a refresher rebuilds the filter every 8 seconds as a safety net.
//
// Lifecycle: start_recording builds a capture (no stream), starts it, stores
// it in the recorder (also when the start failed) and starts one refresher
// for it; stop_recording takes it out, stops and releases it. The
// refresher belongs to its capture: stopping or releasing the capture ends
// it at once, and a refresher whose capture has left the field ends too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio_processor/audio_processor.h"
#include "lib/app_handle.h"
#include "lib/result.h"
#include "system_audio/content.h"

namespace tavimor::system_audio {

// The refresher's period.
inline constexpr std::chrono::milliseconds kRefreshInterval{8000};

// The end signal of one capture's refresher. Any thread.
class RefresherStop {
public:
    // Ends the refresher: its current or next wait returns at once.
    void request();
    // Waits up to `interval`; true when the end was requested.
    bool wait_for(std::chrono::milliseconds interval);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
};

class SystemAudioCapture {
public:
    // A capture without a stream. `excluded_apps` are the exclusion entries as
    // received (bundle identifiers or their beginnings); `app` receives the
    // "[SCK] " log lines (null: none are sent) and must outlive the capture;
    // `sample_rate` is the microphone stream's rate.
    SystemAudioCapture(std::vector<std::string> excluded_apps, AppHandle* app, std::uint32_t sample_rate);
    ~SystemAudioCapture();  // ends the refresher; releases the stream without a stop request
    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Fetches the content, builds the filter and starts the stream, which
    // hands every block of samples to `callback`. On success the capture holds
    // the stream and "INFO" "System Audio Capture started." is logged; each
    // of its streams that the server ends later is logged as "WARN" "[SCK] "
    // + the backend's text (see FailureCallback).
    // Errors: "Failed to get content", "No display found", "Failed to start
    // capture". Blocks until the server answers; runs on a runtime worker.
    Status start(SampleCallback callback);

    // The content of the default backend, or "Failed to get content" (with
    // the kind TimedOut when the server did not answer in time). Blocks until
    // the server answers, each wait bounded by the sound-server connection's
    // answer time-out (pulse::kAnswerTimeout); any thread.
    static Result<ShareableContent> get_shareable_content();

    // The filter for `content` under the exclusion rules (see filter.cpp),
    // with its "[SCK] " log lines; "No display found" when the content has no
    // display. Any thread; the caller holds the capture.
    Result<ContentFilter> build_filter_with_content(const ShareableContent& content) const;

    // Builds the filter for `content` and hands it to the running stream
    // without waiting; a failure is written to standard error as "Failed to
    // refresh audio filter: " + text. Does nothing without a stream. Called
    // under the recorder's parts lock (recorder/recording.h).
    void refresh_with_content(const ShareableContent& content);

    // Ends the refresher, asks the server to stop the stream, if any, and
    // waits for it; errors are ignored. Called once the capture has been
    // taken out of the recorder, under no lock of the recorder's but its
    // session lock.
    void stop();

    // The signal that ends this capture's refresher (see refresh_filter_loop).
    const std::shared_ptr<RefresherStop>& refresher_stop() const { return refresher_stop_; }

    bool has_stream() const { return stream_ != nullptr; }
    const std::vector<std::string>& excluded_apps() const { return excluded_apps_; }
    std::uint32_t sample_rate() const { return sample_rate_; }

private:
    std::shared_ptr<RefresherStop> refresher_stop_ = std::make_shared<RefresherStop>();
    std::unique_ptr<CaptureStream> stream_;
    std::vector<std::string> excluded_apps_;
    AppHandle* app_ = nullptr;
    std::uint32_t sample_rate_ = 0;
};

// The filter decision itself, without a capture: `excluded_apps` as received,
// log lines through `app` when it is not null. Pure apart from the log lines.
Result<ContentFilter> build_filter(const ShareableContent& content, const std::vector<std::string>& excluded_apps,
                                   AppHandle* app);

// The applications of `applications` that the exclusion rules leave out
// (see filter.cpp), in their order; `entries` as received. The same decision
// as build_filter's, without log lines. Pure.
std::vector<Application> excluded_applications(const std::vector<Application>& applications,
                                               const std::vector<std::string>& entries);

// The sample callback's body: appends `samples` to `queue`, which keeps the
// latest 240,000. Any thread (the capture's delivery thread); takes the queue's
// lock only.
void push_system_audio(audio_processor::SystemAudioQueue& queue, std::span<const float> samples);

// Runs `refresh` on the capture while its owner still holds it as the
// recording's capture, under the owner's lock, and answers true; answers false
// (running nothing) once the owner holds it no more.
using WhileCurrent = std::function<bool(const std::function<void(SystemAudioCapture&)>& refresh)>;

// The refresher of `capture`: every `interval` (the first pass one interval
// after the start) fetches the content on a pool worker, then, through
// `while_current`, ends when its owner no longer holds `capture` (the
// recording ended, or a later one replaced it), refreshes the filter of a
// capture that holds a stream, and leaves a capture without a stream alone.
// It ends at once when the capture is stopped or released. Fetch failures
// are written to standard error ("Join error in content fetch: ", "Failed to
// fetch shareable content: ") and the pass is skipped. Runs as a detached
// runtime task (holding its worker while it waits).
void refresh_filter_loop(const WhileCurrent& while_current, const std::weak_ptr<SystemAudioCapture>& capture,
                         std::chrono::milliseconds interval = kRefreshInterval);

}  // namespace tavimor::system_audio
