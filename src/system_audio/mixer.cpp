/*
 * Sums several numbered sources of interleaved samples into one output, frame by frame. Each
 * source queues samples in pending from read onward. drain emits as many frames as every live
 * source holds, and it treats live sources that stall past max_lag_frames as silence. Idle or
 * removed sources stop holding the mix back, and shed_standing_leads drops a lasting backlog
 * beyond a margin.
 */
#include "system_audio/mixer.h"

#include <algorithm>
#include <limits>

namespace tavimor::system_audio {

// A channel count of zero becomes one, so frame arithmetic stays defined.
StreamMixer::StreamMixer(std::uint16_t channels, std::size_t max_lag_frames, Output output,
                         std::size_t lead_window_frames, std::size_t standing_margin_frames)
    : channels_(channels == 0 ? 1 : channels),
      max_lag_frames_(max_lag_frames),
      lead_window_frames_(lead_window_frames),
      standing_margin_frames_(standing_margin_frames),
      output_(std::move(output)) {}

StreamMixer::Source* StreamMixer::find(std::uint32_t id) {
    auto it = std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) { return s.id == id; });
    return it == sources_.end() ? nullptr : &*it;
}

bool StreamMixer::has_source(std::uint32_t id) const {
    return std::any_of(sources_.begin(), sources_.end(), [&](const Source& s) { return s.id == id; });
}

void StreamMixer::add_source(std::uint32_t id) {
    if (has_source(id)) return;
    sources_.push_back(Source{id, {}, 0, false, kNoFrames});
}

void StreamMixer::remove_source(std::uint32_t id) {
    Source* s = find(id);
    if (!s) return;
    // The leaving source's queued frames are flushed first, with lagging sources padded with
    // silence, so its audio is not lost.
    if (frames(*s) > 0) drain(true);
    sources_.erase(std::find_if(sources_.begin(), sources_.end(), [&](const Source& x) { return x.id == id; }));
    drain(false);  // the others may no longer wait for anything
}

void StreamMixer::set_idle(std::uint32_t id) {
    Source* s = find(id);
    if (!s || !s->live) return;
    s->live = false;
    drain(false);
}

void StreamMixer::clear() { sources_.clear(); }

void StreamMixer::push(std::uint32_t id, std::span<const float> samples) {
    Source* found = find(id);
    if (!found) return;
    // Trailing samples that do not make a whole frame are dropped; with 2 channels, 7 samples keep
    // 6.
    const std::size_t whole = samples.size() - samples.size() % channels_;
    if (whole == 0) return;
    Source& s = *found;
    // The consumed prefix is erased only once it is at least half the buffer; for example, read
    // 600 of 1000 pending samples.
    if (s.read > 0 && s.read * 2 >= s.pending.size()) {  // compact the consumed prefix
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.read));
        s.read = 0;
    }
    s.pending.insert(s.pending.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(whole));
    s.live = true;
    drain(false);
}

void StreamMixer::drain(bool flush) {
    for (;;) {
        std::size_t min_live = std::numeric_limits<std::size_t>::max();
        std::size_t max_frames = 0;
        for (const auto& s : sources_) {
            const std::size_t f = frames(s);
            max_frames = std::max(max_frames, f);
            if (s.live) min_live = std::min(min_live, f);
        }
        if (max_frames == 0) return;  // nothing pending (or no source)
        std::size_t n = 0;
        // When no source is live, min_live keeps its maximum and every queued frame goes out at
        // once.
        if (flush || min_live == std::numeric_limits<std::size_t>::max()) {
            n = max_frames;  // nothing to wait for
        } else if (min_live > 0) {
            n = min_live;
        } else if (max_frames >= max_lag_frames_) {
            // The live sources without frames have stalled: they count as
            // silence and no longer hold the mix back.
            for (auto& s : sources_) {
                if (s.live && frames(s) == 0) s.live = false;
            }
            continue;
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
        const std::size_t m = std::min(frames(s), count) * channels_;
        const float* in = s.pending.data() + s.read;
        for (std::size_t i = 0; i < m; ++i) mix_[i] += in[i];
        s.read += m;
    }
    output_(std::span<const float>(mix_.data(), n));
    shed_standing_leads(count);
}

void StreamMixer::shed_standing_leads(std::size_t count) {
    if (lead_window_frames_ == 0) return;
    for (auto& s : sources_)
        if (s.live) s.lowest = std::min(s.lowest, frames(s));
    window_emitted_ += count;
    // After each window, a source whose lowest backlog stayed above the margin skips the excess; a
    // lowest of 900 with a margin of 200 drops 700 frames.
    if (window_emitted_ < lead_window_frames_) return;
    for (auto& s : sources_) {
        if (s.lowest != kNoFrames && s.lowest > standing_margin_frames_)
            s.read += std::min(s.lowest - standing_margin_frames_, frames(s)) * channels_;
        s.lowest = kNoFrames;
    }
    window_emitted_ = 0;
}

}  // namespace tavimor::system_audio
