// The sample-rate converter to 16 kHz: one channel, fixed input blocks of
// 1,024 frames, a constant ratio, and interpolation of each output sample by
// the seventh-degree polynomial through the 8 nearest input samples
// (Lagrange form). Continuous across blocks: the last input samples of a block
// serve the first outputs of the next, so the output lags the input by four
// input samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio_processor.h"

namespace tavimor::audio_processor {

class Resampler {
public:
    static constexpr std::size_t kBlockFrames = 1024;

    // Resamples from `input_rate` to `output_rate` (ratio output / input).
    // Error: the ratio is not a finite number greater than 0 (the text names
    // it).
    static Result<std::unique_ptr<Resampler>> create(std::uint32_t input_rate, std::uint32_t output_rate);

    double ratio() const { return ratio_; }

    // Output capacity a block needs: ceil(1024 x ratio) + 10 suffices.
    std::size_t max_output() const;

    // Takes one block of exactly kBlockFrames samples and writes the output
    // samples it completes to `out`; answers how many. A block of another
    // length, or an `out` shorter than max_output(), is rejected: nothing is
    // consumed and the answer is an error.
    Result<std::size_t> process_block(std::span<const float> block, std::span<float> out);

private:
    Resampler(std::uint32_t input_rate, std::uint32_t output_rate);

    static constexpr std::size_t kHistory = 7;  // input samples kept from the previous block
    // With a rational ratio the fractional positions repeat: one set of 8
    // weights per distinct position, made once (empty when there are too many).
    static constexpr std::size_t kMaxPhases = 4096;
    std::uint64_t input_rate_;
    std::uint64_t output_rate_;  // both divided by their greatest common divisor
    std::vector<std::array<float, 8>> weights_;
    double ratio_;
    // The next output's input position: next_index_ + next_phase_ / output_rate_.
    std::uint64_t next_index_ = 0;
    std::uint64_t next_phase_ = 0;
    std::uint64_t step_whole_ = 0;  // input_rate_ / output_rate_
    std::uint64_t step_phase_ = 0;  // input_rate_ % output_rate_
    std::uint64_t consumed_ = 0;      // input samples before the current block
    std::array<float, kHistory + kBlockFrames> window_{};  // history, then the block
};

}  // namespace tavimor::audio_processor
