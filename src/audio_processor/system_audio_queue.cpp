#include <algorithm>

#include "audio_processor.h"

namespace tavimor::audio_processor {

// A ring of kCapacity slots: appending keeps the newest kCapacity samples,
// which is what appending everything and then dropping from the front while
// more than kCapacity are held leaves.

SystemAudioQueue::SystemAudioQueue(std::uint32_t frame_rate)
    : ring_(kCapacity, 0.0f),
      reserve_(static_cast<std::size_t>(frame_rate) * 2 * kReserveMs / 1000),
      max_owed_(static_cast<std::size_t>(frame_rate) * 2 * kMaxOwedMs / 1000),
      lead_window_(static_cast<std::size_t>(frame_rate) * 2 * kLeadWindowMs / 1000),
      standing_margin_(static_cast<std::size_t>(frame_rate) * 2 * kStandingMarginMs / 1000) {}

void SystemAudioQueue::append(std::span<const float> samples) {
    if (samples.size() > kCapacity) samples = samples.last(kCapacity);
    std::lock_guard lock(mutex_);
    if (intake_ != Intake::Open) return;  // paused, or waiting for the microphone
    if (!samples.empty()) delivering_ = true;
    const std::size_t n = samples.size();
    const std::size_t overflow = count_ + n > kCapacity ? count_ + n - kCapacity : 0;
    head_ = (head_ + overflow) % kCapacity;  // the oldest ones go
    count_ -= overflow;
    std::size_t tail = (head_ + count_) % kCapacity;
    const std::size_t first = std::min(n, kCapacity - tail);
    std::copy_n(samples.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), n - first, ring_.begin());
    count_ += n;
}

std::size_t SystemAudioQueue::take(std::span<float> out) {
    std::lock_guard lock(mutex_);
    if (intake_ == Intake::Resuming) {
        // The microphone's first buffer after a pause or at the start: appends
        // are kept from here on. It gets none of the kept samples, so that the
        // queue holds as much as it did after the last take before the pause
        // (at the start: nothing) once the next buffer's worth has come in.
        intake_ = Intake::Open;
        return 0;
    }
    // Owed samples whose place in the mix has passed, as far as they are a
    // backlog beyond this take and the reserve: dropping them puts the system
    // audio back where it was before the capture was late.
    const std::size_t beyond = count_ > out.size() + reserve_ ? count_ - out.size() - reserve_ : 0;
    const std::size_t dropped = std::min(owed_, beyond);
    head_ = (head_ + dropped) % kCapacity;
    count_ -= dropped;
    owed_ -= dropped;
    const std::size_t n = std::min(out.size(), count_);
    if (n < out.size() && delivering_) {
        owed_ += out.size() - n;  // silence stands in for these
        if (owed_ > max_owed_) {  // not late: the capture has stopped delivering
            owed_ = 0;
            delivering_ = false;
        }
    }
    const std::size_t first = std::min(n, kCapacity - head_);
    std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(head_), first, out.begin());
    std::copy_n(ring_.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
    head_ = (head_ + n) % kCapacity;
    count_ -= n;
    shed_standing_lead(out.size());
    count_after_take_ = count_;
    return n;
}

void SystemAudioQueue::shed_standing_lead(std::size_t taken) {
    // What every take of the window left behind was there all the window
    // long, so it was never needed against the jitter: beyond a margin it
    // only puts the system audio late, and it goes. A capture that delivers
    // in bursts fills the queue after each burst and drains it before the
    // next, which leaves the low mark near nothing and keeps what the bursts
    // bring.
    lowest_left_ = std::min(lowest_left_, count_);
    window_taken_ += taken;
    if (window_taken_ < lead_window_) return;
    if (lowest_left_ > standing_margin_) {
        const std::size_t surplus = lowest_left_ - standing_margin_;
        head_ = (head_ + surplus) % kCapacity;
        count_ -= surplus;
    }
    restart_lead_window();
}

void SystemAudioQueue::restart_lead_window() {
    window_taken_ = 0;
    lowest_left_ = kCapacity;
}

std::size_t SystemAudioQueue::size() const {
    std::lock_guard lock(mutex_);
    return count_;
}

bool SystemAudioQueue::empty() const {
    return size() == 0;
}

void SystemAudioQueue::pause() {
    std::lock_guard lock(mutex_);
    intake_ = Intake::Paused;
    // What came in after the microphone's last buffer belongs to the pause.
    count_ = std::min(count_, count_after_take_);
    // Nothing is owed across the pause: the capture stops with the microphone.
    owed_ = 0;
    delivering_ = false;
    restart_lead_window();
}

void SystemAudioQueue::open_at_first_take() {
    std::lock_guard lock(mutex_);
    intake_ = Intake::Resuming;
    head_ = 0;
    count_ = 0;
    count_after_take_ = 0;
    owed_ = 0;
    delivering_ = false;
    restart_lead_window();
}

void SystemAudioQueue::resume() {
    std::lock_guard lock(mutex_);
    if (intake_ == Intake::Paused) intake_ = Intake::Resuming;
}

}  // namespace tavimor::audio_processor
