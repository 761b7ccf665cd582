// A long recording through the fake host, as fast as the recorder goes:
// start_recording on a 48 kHz stereo device whose every sample is known,
// with system audio delivered beside each buffer (so every buffer is
// written), then stop_recording. The file is compared sample by sample with
// what the device delivered: a buffer dropped, doubled or out of order shows
// as a mismatch. Figures: real-time factor, CPU time per second of audio,
// resident memory over the run.
//   usage: recorder_fake_bench [--minutes N]   (default 60)
#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "audio_processor/audio_processor.h"
#include "bench/recorder/bench_support.h"
#include "recorder/fake_host.h"
#include "recorder/recording.h"
#include "system_audio/fake_capture.h"

namespace {

using namespace tavimor;
namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kBufferFrames = 480;
constexpr float kSystemLevel = 0.01f;  // above the processor's activity threshold

// The device's sample at `frame`, `channel`: a hash of the position, so that
// neighbours differ by thousands of 16-bit steps.
float pattern(std::uint64_t frame, std::uint16_t channel) {
    std::uint64_t x = frame * kChannels + channel + 0x9e3779b97f4a7c15ull;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return (static_cast<float>(x % 20001) - 10000.0f) / 32768.0f;
}

std::int16_t expected_sample(std::uint64_t frame, std::uint16_t channel) {
    const float mixed = std::clamp(pattern(frame, channel) + kSystemLevel * 0.8f, -1.0f, 1.0f);
    return audio_processor::sample_to_i16(mixed);
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atof(argv[i + 1]);
    const auto total_frames = static_cast<std::uint64_t>(minutes * 60 * kRate);

    char pattern_dir[] = "/tmp/tavimor-recorder-bench-XXXXXX";
    if (!::mkdtemp(pattern_dir)) return 1;
    const fs::path dir = pattern_dir;

    system_audio::ShareableContent content;
    content.displays.push_back(system_audio::Display{1, "speakers", "speakers.monitor"});
    system_audio::fake_backend().set_content(content);

    bench::MemoryTrace memory;
    recorder::fake::DeviceSpec device;
    device.name = "Bench Mic";
    device.ranges = {recorder::fake::range(kChannels, 8000, 96000, recorder::SampleFormat::F32)};
    device.is_default = true;
    device.buffer_frames = kBufferFrames;
    device.signal = [total_frames](std::span<float> out, std::uint64_t first, std::uint16_t channels,
                                   std::uint32_t) -> std::size_t {
        if (first >= total_frames) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() / channels, total_frames - first));
        for (std::size_t i = 0; i < n; ++i)
            for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = pattern(first + i, c);
        return n;
    };
    std::vector<float> system_block(kBufferFrames * 2, kSystemLevel);
    device.before_buffer = [&](std::uint64_t first, std::size_t frames) {
        system_audio::fake_backend().deliver(std::span<const float>(system_block.data(), frames * 2));
        if (first % (30ull * kRate) < frames) memory.add(static_cast<double>(first) / kRate / 60.0);
    };
    recorder::fake::host().set_devices({device});

    auto* app = new bench::CountingApp();  // kept: the capture's refresher may outlive main's stop
    auto* bench_recorder = new recorder::Recorder();
    const recorder::StartOptions options = bench::bench_recording("Bench Mic", dir);

    const double cpu0 = bench::cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    if (auto started = recorder::start_recording(*app, *bench_recorder, options); !started) {
        std::fprintf(stderr, "start_recording: %s\n", started.error().c_str());
        return 1;
    }
    auto probe = recorder::fake::host().last_stream();
    probe->wait_ended(std::chrono::hours(24));
    auto stopped = recorder::stop_recording(*app, *bench_recorder);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = bench::cpu_seconds() - cpu0;
    if (!stopped) {
        std::fprintf(stderr, "stop_recording: %s\n", stopped.error().c_str());
        return 1;
    }

    // Compare the file with what was delivered.
    SF_INFO info{};
    SNDFILE* file = sf_open(stopped->c_str(), SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", stopped->c_str());
        return 1;
    }
    std::vector<std::int16_t> chunk(kRate * kChannels);
    std::uint64_t frame = 0, mismatches = 0, first_mismatch = ~0ull;
    for (;;) {
        const sf_count_t got = sf_readf_short(file, chunk.data(), kRate);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i, ++frame) {
            for (std::uint16_t c = 0; c < kChannels; ++c) {
                const int d = chunk[static_cast<std::size_t>(i) * kChannels + c] - expected_sample(frame, c);
                if (d > 1 || d < -1) {
                    ++mismatches;
                    first_mismatch = std::min(first_mismatch, frame);
                }
            }
        }
    }
    sf_close(file);
    const double audio_seconds = static_cast<double>(total_frames) / kRate;

    std::printf("recorder through the fake host: %.0f min of %u Hz, %u channels, 32-bit float, %zu-frame buffers\n",
                minutes, kRate, kChannels, kBufferFrames);
    std::printf("  delivered %llu frames in %llu buffers; file %llu frames (%s)\n",
                static_cast<unsigned long long>(probe->frames()), static_cast<unsigned long long>(probe->buffers()),
                static_cast<unsigned long long>(frame), frame == total_frames ? "all" : "MISSING OR EXTRA");
    std::printf("  samples differing from the delivered ones: %llu", static_cast<unsigned long long>(mismatches));
    if (mismatches) std::printf(" (first at frame %llu)", static_cast<unsigned long long>(first_mismatch));
    std::printf("\n  wall %.1f s (%.0fx real time), CPU %.1f s = %.2f ms per second of audio\n", wall,
                audio_seconds / wall, cpu, cpu * 1000 / audio_seconds);
    memory.print(std::min(5.0, minutes / 2));
    std::printf("  vad-event reports %llu, warnings and errors %zu\n",
                static_cast<unsigned long long>(app->vad_events.load()), app->problems.size());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return (mismatches == 0 && frame == total_frames) ? 0 : 1;
}
