/*
 * Sums per-source queues of interleaved samples into one output: push appends to a source's queue
 * and drains, drain picks how many frames all sources can give, and emit adds them into a shared
 * buffer and hands it to the output callback.
 */
#include "sc_audio/mixer.h"

#include <algorithm>
#include <limits>

namespace tavimor::sc_audio {

// A channel count of 0 is taken as 1, so frames() never divides by zero.
StreamMixer::StreamMixer(std::uint16_t channels, std::size_t max_lag_frames, Output output)
    : channels_(channels == 0 ? 1 : channels), max_lag_frames_(max_lag_frames), output_(std::move(output)) {}

bool StreamMixer::has_source(std::uint32_t id) const {
    return std::any_of(sources_.begin(), sources_.end(), [&](const Source& s) { return s.id == id; });
}

void StreamMixer::add_source(std::uint32_t id) {
    if (has_source(id)) return;
    sources_.push_back(Source{id, {}, 0});
}

void StreamMixer::remove_source(std::uint32_t id) {
    auto it = std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) { return s.id == id; });
    if (it == sources_.end()) return;
    // Mixes what the leaving source still holds before it is erased; the others count as silence
    // where empty.
    if (frames(*it) > 0) drain(true);
    sources_.erase(std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) { return s.id == id; }));
}

void StreamMixer::clear() { sources_.clear(); }

void StreamMixer::push(std::uint32_t id, std::span<const float> samples) {
    auto it = std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) { return s.id == id; });
    if (it == sources_.end()) return;
    // With 2 channels, 7 samples keep 6.
    const std::size_t whole = samples.size() - samples.size() % channels_;
    if (whole == 0) return;
    Source& s = *it;
    // Runs once the consumed part is at least half the buffer, so erasing costs stay in proportion
    // to the data.
    if (s.read > 0 && s.read * 2 >= s.pending.size()) {  // compact the consumed prefix
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.read));
        s.read = 0;
    }
    s.pending.insert(s.pending.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(whole));
    drain(false);
}

void StreamMixer::drain(bool flush) {
    for (;;) {
        std::size_t min_all = std::numeric_limits<std::size_t>::max();
        std::size_t min_nonempty = std::numeric_limits<std::size_t>::max();
        std::size_t max_frames = 0;
        for (const auto& s : sources_) {
            const std::size_t f = frames(s);
            min_all = std::min(min_all, f);
            max_frames = std::max(max_frames, f);
            if (f > 0) min_nonempty = std::min(min_nonempty, f);
        }
        if (max_frames == 0) return;  // nothing pending (or no source)
        std::size_t n = 0;
        if (min_all > 0) {
            n = min_all;
        } else if (flush || max_frames >= max_lag_frames_) {
            n = min_nonempty;  // the empty sources count as silence
        } else {
            return;
        }
        emit(n);
    }
}

void StreamMixer::emit(std::size_t count) {
    const std::size_t n = count * channels_;
    mix_.assign(n, 0.0f);
    for (auto& s : sources_) {
        // Every non-empty source holds at least count frames, since count never exceeds the
        // smallest non-empty one.
        if (frames(s) == 0) continue;
        const float* in = s.pending.data() + s.read;
        for (std::size_t i = 0; i < n; ++i) mix_[i] += in[i];
        s.read += n;
    }
    output_(std::span<const float>(mix_.data(), n));
}

}  // namespace tavimor::sc_audio
