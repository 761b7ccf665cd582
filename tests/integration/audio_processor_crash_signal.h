// The recording that audio_processor_crash_writer makes: a tone on the
// microphone, mixed with a steady system-audio level that keeps every buffer
// in the file. Shared by the writer and the test that checks what it left.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace tavimor::audio_processor::testing::crash {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kFrames = 480;            // 10 ms buffers
constexpr float kSystemLevel = 0.01f;           // above the 0.005 threshold

// Microphone sample `i` (interleaved index).
inline float mic(std::uint64_t i) {
    const std::uint64_t frame = i / kChannels;
    const double f = (i % kChannels) ? 660.0 : 440.0;
    return static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(frame) / kRate));
}

}  // namespace tavimor::audio_processor::testing::crash
