// Helpers for the audio processor's tests: a clock that follows the audio
// fed in, an application handle that notes when each event came, speech made
// by espeak-ng, and reading WAV files back with libsndfile.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_processor/audio_processor.h"
#include "audio_processor/processor_clock.h"
#include "support/recording_app.h"

namespace tavimor::audio_processor::testing {

namespace fs = std::filesystem;

// The processor's clock, moved by the tests: audio time instead of wall time.
struct AudioClock {
    static inline std::chrono::steady_clock::time_point now_{};
    static std::chrono::steady_clock::time_point now() { return now_; }
    static void advance(double seconds) {
        now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
};

// Installs AudioClock for the scope of a test.
struct ScopedAudioClock {
    ScopedAudioClock() {
        AudioClock::now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        set_processor_clock(&AudioClock::now);
    }
    ~ScopedAudioClock() { set_processor_clock(nullptr); }
};

// Records every event and the audio time (seconds fed so far) it came at.
class TimedApp : public tavimor::testing::RecordingApp {
public:
    double audio_time = 0.0;  // set by the feeder before each buffer
    struct Timed {
        std::string name;
        Json payload;
        double at;
    };
    std::vector<Timed> timed;

    void emit(const std::string& event, const Json& payload) override {
        timed.push_back({event, payload, audio_time});
        RecordingApp::emit(event, payload);
    }
    std::vector<Timed> named(const std::string& name) const {
        std::vector<Timed> out;
        for (const auto& e : timed)
            if (e.name == name) out.push_back(e);
        return out;
    }
};

// A fresh folder under the system's temporary folder, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tavimor-ap-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct WavData {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<std::int16_t> samples;  // interleaved
};

// Reads a WAV file with libsndfile; throws when it cannot be opened.
inline WavData read_wav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("libsndfile cannot open " + path.string() + ": " + sf_strerror(nullptr));
    WavData out;
    out.rate = info.samplerate;
    out.channels = info.channels;
    out.format = info.format;
    out.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_short(f, out.samples.data(), info.frames);
    out.samples.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels));
    sf_close(f);
    return out;
}

// Reads any sound file as interleaved floats.
inline std::vector<float> read_float(const fs::path& path, int* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("libsndfile cannot open " + path.string());
    std::vector<float> out(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_float(f, out.data(), info.frames);
    sf_close(f);
    if (rate) *rate = info.samplerate;
    return out;
}

// Mono speech at `rate` Hz: espeak-ng's voice, converted by sox.
inline std::vector<float> speech(const std::string& text, int rate, const fs::path& dir) {
    const fs::path raw = dir / "espeak.wav";
    const fs::path out = dir / ("speech_" + std::to_string(rate) + ".wav");
    const std::string cmd = "espeak-ng -v en -s 160 -w '" + raw.string() + "' '" + text + "' && sox '" + raw.string() +
                            "' -r " + std::to_string(rate) + " -b 32 -e floating-point '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("espeak-ng/sox failed: " + cmd);
    int got_rate = 0;
    auto samples = read_float(out, &got_rate);
    if (got_rate != rate) throw std::runtime_error("sox gave the wrong rate");
    return samples;
}

// First and last sample index whose magnitude exceeds `threshold`.
inline std::pair<std::size_t, std::size_t> voiced_bounds(const std::vector<float>& mono, float threshold = 0.02f) {
    std::size_t first = mono.size(), last = 0;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        if (std::fabs(mono[i]) > threshold) {
            if (first == mono.size()) first = i;
            last = i;
        }
    }
    return {first, last};
}

// A quiet noise floor (about -60 dBFS), so that every buffer of "silence" is
// different from every other and can be found again in the file.
inline void add_noise(std::vector<float>& samples, unsigned seed, float amplitude = 0.001f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    for (auto& s : samples) s += dist(rng);
}

// Feeds interleaved `samples` in buffers of `frames` frames, moving the clock
// by each buffer's duration before it is processed. `after` runs after each
// buffer with its index.
template <class After>
void feed(AudioProcessor& p, const std::vector<float>& samples, std::size_t frames, int rate, int channels,
          TimedApp* app, After&& after) {
    const std::size_t step = frames * static_cast<std::size_t>(channels);
    std::size_t index = 0;
    for (std::size_t at = 0; at < samples.size(); at += step, ++index) {
        const std::size_t n = std::min(step, samples.size() - at);
        AudioClock::advance(static_cast<double>(n / static_cast<std::size_t>(channels)) / rate);
        if (app) app->audio_time = static_cast<double>((at + n) / static_cast<std::size_t>(channels)) / rate;
        p.process(std::span<const float>(samples.data() + at, n));
        after(index);
    }
}

inline std::vector<std::int16_t> to_i16(std::span<const float> in) {
    std::vector<std::int16_t> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = sample_to_i16(in[i]);
    return out;
}

}  // namespace tavimor::audio_processor::testing
