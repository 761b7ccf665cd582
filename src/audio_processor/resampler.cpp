#include "resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace tavimor::audio_processor {

namespace {

// 1 / prod_{m != n} (n - m) for the nodes 0..7: (-1)^(7-n) / (n! (7-n)!).
constexpr double kInverseDenominators[8] = {
    -1.0 / 5040.0, 1.0 / 720.0, -1.0 / 240.0, 1.0 / 144.0, -1.0 / 144.0, 1.0 / 240.0, -1.0 / 720.0, 1.0 / 5040.0,
};

// The value at x (0 <= x < 1, measured from node 3) of the polynomial of
// degree 7 through p[0..7] at the nodes -3..4.
inline float interpolate(const float* p, double x) {
    const double t = x + 3.0;  // position among the nodes 0..7
    double d[8];
    for (int n = 0; n < 8; ++n) d[n] = t - n;
    // prefix[n] = prod_{m<n} d[m], suffix[n] = prod_{m>n} d[m]
    double prefix[8];
    prefix[0] = 1.0;
    for (int n = 1; n < 8; ++n) prefix[n] = prefix[n - 1] * d[n - 1];
    double suffix = 1.0;
    double sum = 0.0;
    for (int n = 7; n >= 0; --n) {
        sum += static_cast<double>(p[n]) * prefix[n] * suffix * kInverseDenominators[n];
        suffix *= d[n];
    }
    return static_cast<float>(sum);
}

}  // namespace

Result<std::unique_ptr<Resampler>> Resampler::create(std::uint32_t input_rate, std::uint32_t output_rate) {
    const double ratio = static_cast<double>(output_rate) / static_cast<double>(input_rate);
    if (!(ratio > 0.0) || !std::isfinite(ratio)) {
        char text[96];
        std::snprintf(text, sizeof text, "invalid resample ratio %g (must be finite and greater than 0)", ratio);
        return Err(text);
    }
    return std::unique_ptr<Resampler>(new Resampler(input_rate, output_rate));
}

Resampler::Resampler(std::uint32_t input_rate, std::uint32_t output_rate)
    : input_rate_(input_rate), output_rate_(output_rate), ratio_(static_cast<double>(output_rate) / input_rate) {}

std::size_t Resampler::max_output() const {
    return static_cast<std::size_t>(std::ceil(static_cast<double>(kBlockFrames) * ratio_)) + 10;
}

Result<std::size_t> Resampler::process_block(std::span<const float> block, std::span<float> out) {
    if (block.size() != kBlockFrames) {
        return Err("block of " + std::to_string(block.size()) + " frames, expected " + std::to_string(kBlockFrames));
    }
    if (out.size() < max_output()) {
        return Err("output buffer of " + std::to_string(out.size()) + " samples, expected " +
                   std::to_string(max_output()));
    }
    std::copy(block.begin(), block.end(), window_.begin() + kHistory);
    // Window slot s holds input sample consumed_ - kHistory + s.
    const std::uint64_t end = consumed_ + kBlockFrames;  // first input sample not yet here
    std::size_t produced = 0;
    while (true) {
        const std::uint64_t scaled = next_output_ * input_rate_;
        const std::uint64_t i = scaled / output_rate_;  // input sample at or before the output
        if (i + 4 >= end) break;
        const double frac = static_cast<double>(scaled % output_rate_) / static_cast<double>(output_rate_);
        const std::size_t first = static_cast<std::size_t>(i + kHistory - 3 - consumed_);
        out[produced++] = interpolate(window_.data() + first, frac);
        ++next_output_;
    }
    std::copy(window_.end() - kHistory, window_.end(), window_.begin());
    consumed_ = end;
    return produced;
}

}  // namespace tavimor::audio_processor
