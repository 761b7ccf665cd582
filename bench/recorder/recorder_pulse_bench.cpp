// A long recording against the PulseAudio daemon of scripts/with-services.sh:
// the virtual microphone (silent) records while another client plays a
// 1 kHz tone on the default sink, so every buffer is written. The file's tone
// is checked for breaks (a sine's samples obey x[n+1] + x[n-1] =
// 2 cos(w) x[n]; a dropped, doubled or misplaced buffer breaks it), and its
// length against the time recorded. Figures: breaks, frames, CPU time of this
// process per second of audio, resident memory over the run.
//   usage: recorder_pulse_bench [--minutes N]   (default 10)
#include <csignal>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>

#include "bench/recorder/bench_support.h"
#include "lib/process.h"
#include "recorder/recording.h"

extern char** environ;

namespace {

using namespace tavimor;
namespace fs = std::filesystem;

constexpr double kToneHz = 1000;

pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atof(argv[i + 1]);
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "run inside scripts/with-services.sh\n");
        return 2;
    }
    char pattern_dir[] = "/tmp/tavimor-recorder-bench-XXXXXX";
    if (!::mkdtemp(pattern_dir)) return 1;
    const fs::path dir = pattern_dir;
    const fs::path tone = dir / "tone.wav";
    auto made = process::run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(), "synth",
                                     std::to_string(minutes * 60 + 30), "sine", "1000", "vol", "0.5"});
    if (!made || !made->success()) {
        std::fprintf(stderr, "sox failed\n");
        return 1;
    }
    const pid_t player = spawn({"paplay", "-d", "tavimor_test_sink", "--property=application.id=org.tavimor.bench.tone",
                                tone.string()});
    std::this_thread::sleep_for(std::chrono::seconds(1));

    auto* app = new bench::CountingApp();  // kept: the capture's refresher outlives the stop by up to 8 s
    auto* bench_recorder = new recorder::Recorder();
    const recorder::StartOptions options = bench::bench_recording("Test_Microphone", dir);

    bench::MemoryTrace memory;
    const double cpu0 = bench::cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    if (auto started = recorder::start_recording(*app, *bench_recorder, options); !started) {
        std::fprintf(stderr, "start_recording: %s\n", started.error().c_str());
        return 1;
    }
    const auto steps = static_cast<int>(minutes * 2);
    for (int i = 0; i < steps; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        memory.add((i + 1) / 2.0);
    }
    auto stopped = recorder::stop_recording(*app, *bench_recorder);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = bench::cpu_seconds() - cpu0;
    ::kill(player, SIGTERM);
    ::waitpid(player, nullptr, 0);
    if (!stopped) {
        std::fprintf(stderr, "stop_recording: %s\n", stopped.error().c_str());
        return 1;
    }

    SF_INFO info{};
    SNDFILE* file = sf_open(stopped->c_str(), SFM_READ, &info);
    if (!file) return 1;
    std::vector<float> left;
    left.reserve(static_cast<std::size_t>(info.frames));
    std::vector<float> chunk(static_cast<std::size_t>(info.samplerate) * static_cast<std::size_t>(info.channels));
    for (sf_count_t got; (got = sf_readf_float(file, chunk.data(), info.samplerate)) > 0;)
        for (sf_count_t i = 0; i < got; ++i) left.push_back(chunk[static_cast<std::size_t>(i * info.channels)]);
    sf_close(file);

    // Breaks of the tone after the first two seconds (the capture's start) and
    // before the last second.
    const double c = 2 * std::cos(2 * std::numbers::pi * kToneHz / info.samplerate);
    std::size_t breaks = 0, silent = 0;
    const std::size_t begin = static_cast<std::size_t>(2 * info.samplerate);
    const std::size_t end = left.size() > static_cast<std::size_t>(info.samplerate) ? left.size() - info.samplerate : 0;
    bool in_break = false;
    for (std::size_t n = begin + 1; n + 1 < end; ++n) {
        const double residual = std::fabs(left[n + 1] + left[n - 1] - c * left[n]);
        const bool broken = residual > 0.01;  // about 330 steps of 16 bits; clean samples stay below 3
        if (broken && !in_break) ++breaks;
        in_break = broken;
        silent += std::fabs(left[n]) < 1e-4 && std::fabs(left[n + 1]) < 1e-4;
    }
    const double audio_seconds = static_cast<double>(left.size()) / info.samplerate;
    std::printf("recorder against the sound server: %.1f min recorded, %d Hz, %d channels\n", wall / 60,
                info.samplerate, info.channels);
    std::printf("  file %zu frames = %.1f s of %.1f s recorded (%.2f%%)\n", left.size(), audio_seconds, wall,
                100.0 * audio_seconds / wall);
    std::printf("  breaks in the system tone after its start: %zu; silent samples amid it: %zu\n", breaks, silent);
    std::printf("  CPU of this process %.2f s = %.2f ms per second of audio\n", cpu, cpu * 1000 / audio_seconds);
    memory.print(std::min(2.0, minutes / 2));
    std::printf("  warnings and errors: %zu\n", app->problems.size());
    for (const auto& p : app->problems) std::printf("    %s\n", p.c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
