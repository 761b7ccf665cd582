// Offline figures of the audio processor on one core:
//   - the real-time factor of the whole chain (mix, ring, downmix, resampling,
//     detection, WAV writing) over MINUTES of 48,000 Hz stereo audio with
//     speech (espeak-ng) and silence, fed in 10 ms buffers;
//   - the ratio of that time to the detector's inference alone on the same
//     16 kHz frames;
//   - resident memory over a SOAK-minute run (growth should stay under 5 MB).
// The processor's report clock follows the audio, as for a live stream.
//   usage: audio_processor_bench [--minutes N] [--soak-minutes N] [--dir DIR]
#include <sched.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio_processor/audio_processor.h"
#include "audio_processor/detector.h"
#include "audio_processor/processor_clock.h"
#include "audio_processor/resampler.h"

namespace fs = std::filesystem;
using namespace tavimor::audio_processor;

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr std::size_t kFrames = 480;

std::chrono::steady_clock::time_point g_audio_now{};
std::chrono::steady_clock::time_point audio_clock() { return g_audio_now; }

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0, pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::vector<float> read_mono(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<float> out(static_cast<std::size_t>(info.frames));
    sf_readf_float(f, out.data(), info.frames);
    sf_close(f);
    return out;
}

// Sentences spoken by espeak-ng at 48 kHz.
std::vector<std::vector<float>> make_sentences(const fs::path& dir) {
    const char* texts[] = {
        "Good morning everyone, thank you for joining the weekly planning meeting.",
        "The budget for the next quarter is still under review by the finance team.",
        "Could you share the status of the migration and the remaining open tickets?",
        "We agreed to ship the release candidate on Thursday after the final tests.",
    };
    std::vector<std::vector<float>> out;
    int n = 0;
    for (const char* text : texts) {
        const fs::path raw = dir / ("s" + std::to_string(n) + ".wav");
        const fs::path wav = dir / ("s" + std::to_string(n) + "_48k.wav");
        const std::string cmd = "espeak-ng -v en -s 160 -w '" + raw.string() + "' '" + text + "' && sox '" +
                                raw.string() + "' -r 48000 -b 32 -e floating-point '" + wav.string() + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "espeak-ng/sox failed\n");
            std::exit(1);
        }
        out.push_back(read_mono(wav));
        ++n;
    }
    return out;
}

// Interleaved stereo: sentences separated by 2 to 9 s of quiet noise floor.
std::vector<float> make_audio(const std::vector<std::vector<float>>& sentences, double seconds) {
    const std::size_t frames = static_cast<std::size_t>(seconds * kRate) / kFrames * kFrames;
    std::vector<float> out(frames * kChannels);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> noise(-0.001f, 0.001f);
    std::uniform_real_distribution<double> gap(2.0, 9.0);
    std::size_t at = 0, k = 0;
    while (at < frames) {
        at += static_cast<std::size_t>(gap(rng) * kRate);
        const auto& s = sentences[k++ % sentences.size()];
        for (std::size_t i = 0; i < s.size() && at < frames; ++i, ++at) {
            out[at * 2] = s[i];
            out[at * 2 + 1] = s[i] * 0.9f;
        }
    }
    for (auto& v : out) v += noise(rng);
    return out;
}

class CountingApp : public tavimor::AppHandle {
public:
    std::size_t events = 0, speech = 0;
    void emit(const std::string& event, const tavimor::Json& payload) override {
        if (event == "vad-event") {
            ++events;
            speech += payload["is_speech"].get<bool>();
        }
    }
    std::optional<fs::path> log_dir() const override { return std::nullopt; }
    fs::path resource_dir() const override { return {}; }
    tavimor::Status open_url(const std::string&) override { return {}; }
};

template <class T>
T or_exit(tavimor::Result<T> r) {
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        std::exit(1);
    }
    return std::move(*r);
}

// One recording: the whole chain on 10 ms buffers, the report clock
// following the audio.
class Chain {
public:
    CountingApp app;

    explicit Chain(const fs::path& wav)
        : writer_(or_exit(WavWriter::create(wav, kRate, kChannels))),
          processor_(or_exit(AudioProcessor::create(kRate, kChannels, writer_, &app, false, "voice"))) {}

    // Feeds whole buffers of `audio`; answers the CPU time taken.
    double feed(std::span<const float> audio) {
        const auto step = kFrames * kChannels;
        const auto buffer_time = std::chrono::microseconds(1'000'000 * kFrames / kRate);
        const double start = thread_cpu_seconds();
        for (std::size_t at = 0; at + step <= audio.size(); at += step) {
            g_audio_now += buffer_time;
            processor_->process(audio.subspan(at, step));
        }
        return thread_cpu_seconds() - start;
    }
    // Releases the processor and completes the file; answers the CPU time.
    double finish() {
        const double start = thread_cpu_seconds();
        processor_.reset();
        writer_.reset();
        return thread_cpu_seconds() - start;
    }

private:
    SharedWavWriter writer_;
    std::unique_ptr<AudioProcessor> processor_;
};

// The 16 kHz frames the chain cuts from `audio` (no system audio to mix).
std::vector<float> frames_16k(const std::vector<float>& audio) {
    auto resampler = or_exit(Resampler::create(kRate, 16000));
    std::vector<float> mono;
    mono.reserve(audio.size() / 2);
    for (std::size_t i = 0; i + 1 < audio.size(); i += 2) mono.push_back((audio[i] + audio[i + 1]) * 0.5f);
    std::vector<float> at16k, out(resampler->max_output());
    for (std::size_t at = 0; at + Resampler::kBlockFrames <= mono.size(); at += Resampler::kBlockFrames) {
        auto n = resampler->process_block(std::span<const float>(mono.data() + at, Resampler::kBlockFrames), out);
        at16k.insert(at16k.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    at16k.resize(at16k.size() / 512 * 512);
    return at16k;
}

// The detector alone on frames [first, last); answers the CPU time.
double infer(Detector& detector, const std::vector<float>& at16k, std::size_t first, std::size_t last) {
    volatile float sink = 0.0f;
    const double start = thread_cpu_seconds();
    for (std::size_t f = first; f < last; ++f) {
        sink = sink + detector.probability(std::span<const float>(at16k.data() + f * 512, 512));
    }
    return thread_cpu_seconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 10.0, soak_minutes = 60.0;
    fs::path dir = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--minutes")) minutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--soak-minutes")) soak_minutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    }
    // One core: the first one this process may run on.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed)) ++core;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    sched_setaffinity(0, sizeof one, &one);

    const fs::path work = dir / ("tavimor-ap-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    set_processor_clock(&audio_clock);
    const auto sentences = make_sentences(work);
    const auto audio = make_audio(sentences, minutes * 60.0);
    const double audio_seconds = static_cast<double>(audio.size() / kChannels) / kRate;

    const auto at16k = frames_16k(audio);
    const std::size_t frames = at16k.size() / 512;

    // Warm-up: the session's creation and first runs are not part of the figures.
    {
        Chain warm(work / "warm.wav");
        warm.feed(std::span<const float>(audio).first(std::min<std::size_t>(audio.size(), 10 * kRate * 2)));
        warm.finish();
    }
    // The chain and the detector alone take turns on 10-second pieces, so
    // that other load on the machine weighs on both alike; of three rounds
    // the one with the least chain time counts.
    const std::size_t piece = 10 * kRate * kChannels;
    const std::size_t pieces = (audio.size() + piece - 1) / piece;
    double chain_s = 1e30, inference_s = 1e30;
    std::size_t reports = 0, speech_reports = 0;
    for (int round = 0; round < 3; ++round) {
        Chain chain(work / "chain.wav");
        auto detector = or_exit(Detector::create(16000));
        double c = 0.0, d = 0.0;
        for (std::size_t k = 0; k < pieces; ++k) {
            const std::size_t at = k * piece;
            c += chain.feed(std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at)));
            d += infer(*detector, at16k, frames * k / pieces, frames * (k + 1) / pieces);
        }
        c += chain.finish();
        if (c < chain_s) {
            chain_s = c;
            inference_s = d;
            reports = chain.app.events;
            speech_reports = chain.app.speech;
        }
        fs::remove(work / "chain.wav");
    }
    std::printf("audio_processor: %.1f s of %d Hz stereo in %zu-frame buffers, one core (cpu %d), best of 3\n",
                audio_seconds, kRate, kFrames, core);
    std::printf("  chain             %8.3f s CPU   real-time factor %.5f   (aim <= 0.004)\n", chain_s,
                chain_s / audio_seconds);
    std::printf("  inference alone   %8.3f s CPU   %zu frames, %.1f us/frame\n", inference_s, frames,
                1e6 * inference_s / static_cast<double>(frames));
    std::printf("  chain / inference %8.3f         (aim <= 1.15)\n", chain_s / inference_s);
    std::printf("  vad-event reports %zu, %zu with speech\n", reports, speech_reports);

    if (soak_minutes > 0.0) {
        // One recording of soak_minutes: the audio over and over.
        const int passes = std::max(1, static_cast<int>(std::lround(soak_minutes * 60.0 / audio_seconds)));
        Chain soak(work / "soak.wav");
        double cpu = 0.0, first = 0.0, peak = 0.0, last = 0.0;
        for (int pass = 0; pass < passes; ++pass) {
            cpu += soak.feed(audio);
            last = rss_mb();
            if (pass == 0) first = last;
            peak = std::max(peak, last);
        }
        cpu += soak.finish();
        std::printf("  %.0f-minute run    %8.3f s CPU   RSS after %.0f min %.1f MB, at the end %.1f MB, peak %.1f MB,"
                    " growth %.2f MB   (aim < 5 MB)\n",
                    passes * audio_seconds / 60.0, cpu, audio_seconds / 60.0, first, last, peak, peak - first);
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
