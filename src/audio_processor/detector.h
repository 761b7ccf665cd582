// The voice-activity detector: the embedded model run by ONNX Runtime.
// One inference session serves every detector alive at a time; each detector
// keeps its own recurrent state. The runtime is loaded with the first detector
// and unloaded with the last, so an idle program holds none of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "audio_processor.h"

namespace tavimor::audio_processor {

struct InferenceSession;  // the process's one session and its lock

// Whether the last detector's end unloads the runtime. Under the leak
// checker it stays loaded: when loaded it allocates a few blocks it never
// frees (about 2 KB), which the checker reports once the library that held
// them is gone. The session is released either way.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnloadsRuntimeWhenIdle = false;
#else
inline constexpr bool kUnloadsRuntimeWhenIdle = true;
#endif

class Detector {
public:
    // Frame length by rate: 256 samples at 8,000 Hz, 512 at 16,000 Hz; any
    // other rate is refused. Creates the shared session when no detector
    // holds one (CPU, all graph optimisations, one intra- and one
    // inter-operator thread). Error: the runtime's description, or the
    // refused rate. Any thread; blocks while the session is created.
    static Result<std::unique_ptr<Detector>> create(std::uint32_t sample_rate);

    std::size_t frame_size() const { return frame_size_; }

    // The speech probability of one frame of frame_size() samples, computed
    // with the state the previous frame left. Runs under the session's lock.
    // A frame the runtime cannot evaluate gives 0 and leaves the state as it
    // was. Thread of the owner; blocks while another detector runs.
    float probability(std::span<const float> frame);

    // Back to the all-zero state.
    void reset();

private:
    struct Tensors;  // the runtime's views of the buffers below
    Detector(std::shared_ptr<InferenceSession> session, std::uint32_t sample_rate, std::size_t frame_size);

public:
    // The last detector's destruction releases the session and unloads the
    // runtime; it blocks meanwhile (a few milliseconds).
    ~Detector();
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

private:
    std::shared_ptr<InferenceSession> session_;
    std::int64_t sample_rate_;
    std::size_t frame_size_;
    std::array<float, 512> input_{};
    std::array<float, 2 * 1 * 128> state_{};
    std::array<float, 2 * 1 * 128> next_state_{};
    float output_ = 0.0f;
    std::unique_ptr<Tensors> tensors_;
};

}  // namespace tavimor::audio_processor
