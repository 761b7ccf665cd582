/*
 * One mutex guards every script setting, counter, recorded filter and the live stream's callback,
 * and the condition variable wakes waiters when fetches happen or streams change. start_capture
 * numbers each stream and makes it the live one. A stream that ends by stop or destruction clears
 * the callback only while it is still the live one, so releasing an older stream never silences a
 * newer one. deliver calls the callback under the same lock, so no sample reaches a stream after
 * its stop or release has returned.
 */
#include "system_audio/fake_capture.h"

#include <stdexcept>

namespace tavimor::system_audio {

class FakeBackend::Stream final : public CaptureStream {
public:
    Stream(FakeBackend& backend, std::uint64_t id) : backend_(backend), id_(id) {}
    // A stream that was stopped and then destroyed counts in both stops and releases.
    ~Stream() override {
        std::lock_guard lock(backend_.mutex_);
        ++backend_.releases_;
        end_locked();
    }
    void update_content_filter(const ContentFilter& filter) override {
        std::lock_guard lock(backend_.mutex_);
        backend_.filters_.push_back(filter);
        backend_.changed_.notify_all();
    }
    void stop_capture() override {
        std::lock_guard lock(backend_.mutex_);
        ++backend_.stops_;
        end_locked();
    }

private:
    // The caller holds the backend's mutex. Stream ids start at 1, so a live_ of 0 means no stream
    // is running and matches no stream's id.
    void end_locked() {
        if (backend_.live_ == id_) {
            backend_.live_ = 0;
            backend_.callback_ = nullptr;
        }
        backend_.changed_.notify_all();
    }
    FakeBackend& backend_;
    std::uint64_t id_;
};

void FakeBackend::set_content(ShareableContent content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
}
void FakeBackend::set_fetch_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    fetch_error_ = std::move(error);
}
void FakeBackend::set_fetch_throws(bool throws) {
    std::lock_guard lock(mutex_);
    fetch_throws_ = throws;
}
void FakeBackend::set_start_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    start_error_ = std::move(error);
}
// next_stream_ is kept, so a stream started before the reset never matches one started after it.
void FakeBackend::reset() {
    std::lock_guard lock(mutex_);
    content_ = {};
    fetch_error_.reset();
    start_error_.reset();
    fetch_throws_ = false;
    fetches_ = starts_ = stops_ = releases_ = 0;
    filters_.clear();
    last_config_.reset();
    callback_ = nullptr;
    live_ = 0;
}

std::size_t FakeBackend::fetches() const {
    std::lock_guard lock(mutex_);
    return fetches_;
}
std::size_t FakeBackend::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}
std::size_t FakeBackend::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}
std::size_t FakeBackend::releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
}
std::vector<ContentFilter> FakeBackend::filters() const {
    std::lock_guard lock(mutex_);
    return filters_;
}
std::optional<StreamConfiguration> FakeBackend::last_config() const {
    std::lock_guard lock(mutex_);
    return last_config_;
}
bool FakeBackend::wait_for_fetches(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return fetches_ >= n; });
}

bool FakeBackend::deliver(std::span<const float> samples) {
    // The callback runs under the mutex, so it must not call back into the backend, because the
    // mutex is not recursive.
    std::lock_guard lock(mutex_);  // serialises with stop and release
    if (!callback_) return false;
    callback_(samples);
    return true;
}

Result<ShareableContent> FakeBackend::get_shareable_content() {
    std::lock_guard lock(mutex_);
    // The fetch is counted and waiters are woken before the scripted throw or error, so
    // wait_for_fetches also sees failed fetches.
    ++fetches_;
    changed_.notify_all();
    if (fetch_throws_) throw std::runtime_error("content task panicked");
    if (fetch_error_) return Err(*fetch_error_);
    return content_;
}

Result<std::unique_ptr<CaptureStream>> FakeBackend::start_capture(const ContentFilter& filter,
                                                                  const StreamConfiguration& config,
                                                                  SampleCallback callback, FailureCallback) {
    std::lock_guard lock(mutex_);
    ++starts_;
    last_config_ = config;
    // A failed start is still counted and records its configuration, but it records no filter and
    // leaves any earlier stream live.
    if (start_error_) return Err(*start_error_);
    filters_.push_back(filter);
    live_ = ++next_stream_;
    callback_ = std::move(callback);
    return std::unique_ptr<CaptureStream>(std::make_unique<Stream>(*this, live_));
}

FakeBackend& fake_backend() {
    static auto* backend = new FakeBackend();  // kept for the life of the process
    return *backend;
}

CaptureBackend& default_backend() { return fake_backend(); }

}  // namespace tavimor::system_audio
