// The processor behind its lock, and the input stream's callbacks.
#include <cstdio>
#include <exception>

#include "audio_processor.h"
#include "lib/emit_log.h"

namespace tavimor::audio_processor {

// Taken under the same lock as run_locked, so it never overlaps a buffer that is being processed.
LockedAudioProcessor::LockedAudioProcessor(std::unique_ptr<AudioProcessor> processor)
    : processor_(std::move(processor)) {}

SharedSystemAudioQueue LockedAudioProcessor::system_audio() {
    std::lock_guard lock(mutex_);
    return processor_->system_audio();
}

bool LockedAudioProcessor::abandoned() {
    std::lock_guard lock(mutex_);
    // Once a failed buffer sets it, it stays set, because nothing here clears it.
    return abandoned_;
}

// Converts into the reused buffer and processes it, all under the lock; a
// failure inside marks the lock abandoned, so later buffers are dropped.
template <class Convert>
void LockedAudioProcessor::run_locked(Convert&& convert) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    try {
        // The span that convert returns points into converted_, which is reused across calls, or,
        // for f32, at the caller's samples; either way it is read only while the lock is held.
        processor_->process(convert(converted_));
    } catch (...) {
        // Any exception stops here instead of leaving the stream's callback, and from then on each
        // buffer returns at the check above.
        abandoned_ = true;
    }
}

void LockedAudioProcessor::process_u16(std::span<const std::uint16_t> samples) {
    run_locked([&](std::vector<float>& out) {
        // resize keeps the capacity, so once the largest buffer has been seen, converting
        // allocates nothing.
        out.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) out[i] = sample_from_u16(samples[i]);
        return std::span<const float>(out);
    });
}

void LockedAudioProcessor::process_i16(std::span<const std::int16_t> samples) {
    run_locked([&](std::vector<float>& out) {
        out.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) out[i] = sample_from_i16(samples[i]);
        return std::span<const float>(out);
    });
}

void LockedAudioProcessor::process_f32(std::span<const float> samples) {
    run_locked([&](std::vector<float>&) { return samples; });  // used as delivered
}

void on_input_data(LockedAudioProcessor& processor, std::span<const std::uint16_t> samples) {
    processor.process_u16(samples);
}

void on_input_data(LockedAudioProcessor& processor, std::span<const std::int16_t> samples) {
    processor.process_i16(samples);
}

void on_input_data(LockedAudioProcessor& processor, std::span<const float> samples) {
    processor.process_f32(samples);
}

void on_stream_error(AppHandle* app, const std::string& error_text) {
    std::fprintf(stderr, "an error occurred on stream: %s\n", error_text.c_str());
    // Without an app handle the error goes only to standard error.
    if (app) emit_log(*app, "ERROR", "Stream error: " + error_text);
}

}  // namespace tavimor::audio_processor
