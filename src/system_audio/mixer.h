// StreamMixer: sums several streams of interleaved float frames (one per
// captured application) into one stream, in delivery order.
//
// The sound server renders all inputs of a sink in the same pass, so the
// per-application streams deliver at the same pace; the mixer waits until
// every live source has frames and emits the common length summed. Only a
// live source holds the mix back: a source becomes live with its first
// delivery and stops being live when it is marked idle (the application
// paused its stream) or when it stalls, that is delivers nothing while
// another source gets `max_lag_frames` ahead. So a new source, a paused one
// and one that went quiet never delay the others: a new or paused source
// delays nothing, a stalled one once by at most `max_lag_frames`. What a
// source that is not live still holds is mixed with the next emission.
//
// A source that once got ahead of the others (its stream came back from a
// hiccup of the server with a backlog, or its output runs on a clock a
// little faster) would keep that lead as frames waiting for the others, so
// its sound would stay late. With a lead window, the mixer watches the
// least each live source holds after the emissions of every
// `lead_window_frames` frames and drops from its front what stood beyond
// `standing_margin_frames`.
//
// Not thread-safe: used on the capture's delivery thread only. Allocates only
// while its lists grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tavimor::system_audio {

class StreamMixer {
public:
    using Output = std::function<void(std::span<const float>)>;

    // `lead_window_frames` 0: no lead is dropped.
    StreamMixer(std::uint16_t channels, std::size_t max_lag_frames, Output output, std::size_t lead_window_frames = 0,
                std::size_t standing_margin_frames = 0);

    // A source that takes part from now on, not live until it delivers; a
    // known id is ignored.
    void add_source(std::uint32_t id);
    // Ends a source; its frames not yet mixed are mixed now with what the
    // others hold, so nothing it delivered is lost.
    void remove_source(std::uint32_t id);
    // The source delivers nothing for now (its stream is paused): it no
    // longer holds the mix back, until it delivers again. Unknown ids are
    // ignored.
    void set_idle(std::uint32_t id);
    void clear();
    std::size_t source_count() const { return sources_.size(); }
    bool has_source(std::uint32_t id) const;

    // Appends `samples` (whole frames; a partial trailing frame is dropped)
    // to source `id`, which makes it live, and emits what can be mixed.
    // Unknown ids are ignored.
    void push(std::uint32_t id, std::span<const float> samples);

private:
    struct Source {
        std::uint32_t id = 0;
        std::vector<float> pending;  // interleaved samples not yet mixed
        std::size_t read = 0;        // consumed prefix of `pending`
        bool live = false;           // holds the mix back while it has nothing
        std::size_t lowest = kNoFrames;  // the least it held after an emission of the current window
    };
    static constexpr std::size_t kNoFrames = static_cast<std::size_t>(-1);
    std::size_t frames(const Source& s) const { return (s.pending.size() - s.read) / channels_; }
    Source* find(std::uint32_t id);
    // Emits mixes while possible; `flush` mixes everything pending.
    void drain(bool flush);
    // Emits `count` frames: every source's pending frames up to `count`,
    // silence where a source has fewer.
    void emit(std::size_t count);
    // After an emission of `count` frames: keeps each source's low mark and
    // drops the standing leads at the window's end.
    void shed_standing_leads(std::size_t count);

    std::uint16_t channels_;
    std::size_t max_lag_frames_;
    std::size_t lead_window_frames_;
    std::size_t standing_margin_frames_;
    std::size_t window_emitted_ = 0;  // frames emitted in the current window
    Output output_;
    std::vector<Source> sources_;
    std::vector<float> mix_;
};

}  // namespace tavimor::system_audio
