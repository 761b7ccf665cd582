/*
 * Converts a mono stream block by block, evaluating at each output position the seventh-degree
 * Lagrange polynomial through the 8 nearest inputs. Only non-zero rates reach the constructor. It
 * reduces them by their gcd and precomputes one weight set per phase when there are at most
 * kMaxPhases. Each process_block call places its block after 7 kept samples, emits every output
 * whose 8 nodes are present, and carries the last 7 samples and the exact position forward, so
 * blocks must arrive in stream order.
 */
#include "resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

namespace tavimor::audio_processor {

namespace {

// 1 / prod_{m != n} (n - m) for the nodes 0..7: (-1)^(7-n) / (n! (7-n)!).
constexpr double kInverseDenominators[8] = {
    -1.0 / 5040.0, 1.0 / 720.0, -1.0 / 240.0, 1.0 / 144.0, -1.0 / 144.0, 1.0 / 240.0, -1.0 / 720.0, 1.0 / 5040.0,
};

// The Lagrange weights at x (0 <= x < 1, measured from node 3) of the
// polynomial of degree 7 through the nodes -3..4.
std::array<double, 8> lagrange_weights(double x) {
    // Worked at x = 0: t = 3, so every weight but n = 3 has the zero factor d[3], and w[3] =
    // (3·2·1) × ((−1)(−2)(−3)(−4)) / 144 = 6 × 24 / 144 = 1.
    const double t = x + 3.0;  // position among the nodes 0..7
    double d[8];
    for (int n = 0; n < 8; ++n) d[n] = t - n;
    // prefix[n] = prod_{m<n} d[m], suffix = prod_{m>n} d[m]
    double prefix[8];
    prefix[0] = 1.0;
    for (int n = 1; n < 8; ++n) prefix[n] = prefix[n - 1] * d[n - 1];
    std::array<double, 8> w{};
    double suffix = 1.0;
    // Prefix and suffix products build each weight without dividing by t − n, so a position
    // exactly on a node causes no division by zero.
    for (int n = 7; n >= 0; --n) {
        w[static_cast<std::size_t>(n)] = prefix[n] * suffix * kInverseDenominators[n];
        suffix *= d[n];
    }
    return w;
}

template <class W>
inline float weighted_sum(const float* p, const W& w) {
    float sum = 0.0f;
    for (std::size_t n = 0; n < 8; ++n) sum += p[n] * static_cast<float>(w[n]);
    return sum;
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

// For example, 44,100 to 16,000 reduces by 100 to 441 and 160, so each output moves 2 whole inputs
// plus 121/160, and 160 weight sets are stored.
Resampler::Resampler(std::uint32_t input_rate, std::uint32_t output_rate)
    : input_rate_(input_rate / std::gcd(input_rate, output_rate)),
      output_rate_(output_rate / std::gcd(input_rate, output_rate)),
      ratio_(static_cast<double>(output_rate) / input_rate),
      step_whole_(input_rate_ / output_rate_),
      step_phase_(input_rate_ % output_rate_) {
    if (output_rate_ <= kMaxPhases) {
        weights_.resize(output_rate_);
        for (std::uint64_t phase = 0; phase < output_rate_; ++phase) {
            const auto w = lagrange_weights(static_cast<double>(phase) / static_cast<double>(output_rate_));
            for (std::size_t n = 0; n < 8; ++n) weights_[phase][n] = static_cast<float>(w[n]);
        }
    }
}

std::size_t Resampler::max_output() const {
    // At 48 kHz to 16 kHz the ratio is 1/3: ceil(1024/3) = 342, and adding 10 gives 352.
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
    // The output at next_index_ needs inputs next_index_ − 3 through next_index_ + 4, so the loop
    // stops once the last of these has not yet arrived; the outputs left over are produced from
    // the next block, whose history slots still hold those inputs.
    while (next_index_ + 4 < end) {
        const float* p = window_.data() + (next_index_ + kHistory - 3 - consumed_);
        if (next_phase_ == 0) {
            out[produced++] = p[3];  // on an input sample: the polynomial passes through it
        } else if (!weights_.empty()) {
            out[produced++] = weighted_sum(p, weights_[next_phase_]);
        } else {
            out[produced++] =
                weighted_sum(p, lagrange_weights(static_cast<double>(next_phase_) / static_cast<double>(output_rate_)));
        }
        next_index_ += step_whole_;
        next_phase_ += step_phase_;
        // Carrying the phase in whole units keeps the position exact: 121 + 121 = 242 wraps to 82
        // and moves one more input.
        if (next_phase_ >= output_rate_) {
            next_phase_ -= output_rate_;
            ++next_index_;
        }
    }
    std::copy(window_.end() - kHistory, window_.end(), window_.begin());
    consumed_ = end;
    return produced;
}

}  // namespace tavimor::audio_processor
