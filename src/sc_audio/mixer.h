// StreamMixer: sums several streams of interleaved float frames (one per
// captured application) into one stream, in delivery order.
//
// The sound server renders all inputs of a sink in the same pass, so the
// per-application streams deliver at the same pace; the mixer waits until
// every source has frames and emits the common length summed. A source that
// delivers nothing (a paused or silent application) is taken as silence once
// another source is `max_lag_frames` ahead, so a stalled source delays the
// mix by at most that much.
//
// Not thread-safe: used on the capture's delivery thread only. Allocates only
// while its lists grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tavimor::sc_audio {

class StreamMixer {
public:
    using Output = std::function<void(std::span<const float>)>;

    StreamMixer(std::uint16_t channels, std::size_t max_lag_frames, Output output);

    // A source that takes part from now on; a known id is ignored.
    void add_source(std::uint32_t id);
    // Ends a source; its frames not yet mixed are mixed now with what the
    // others hold, so nothing it delivered is lost.
    void remove_source(std::uint32_t id);
    void clear();
    std::size_t source_count() const { return sources_.size(); }
    bool has_source(std::uint32_t id) const;

    // Appends `samples` (whole frames; a partial trailing frame is dropped)
    // to source `id` and emits what can be mixed. Unknown ids are ignored.
    void push(std::uint32_t id, std::span<const float> samples);

private:
    struct Source {
        std::uint32_t id = 0;
        std::vector<float> pending;  // interleaved samples not yet mixed
        std::size_t read = 0;        // consumed prefix of `pending`
    };
    std::size_t frames(const Source& s) const { return (s.pending.size() - s.read) / channels_; }
    // Emits mixes while possible; `flush` mixes everything pending.
    void drain(bool flush);
    void emit(std::size_t count);

    std::uint16_t channels_;
    std::size_t max_lag_frames_;
    Output output_;
    std::vector<Source> sources_;
    std::vector<float> mix_;
};

}  // namespace tavimor::sc_audio
