// CPU per second of audio of a live recording from the virtual microphone of
// scripts/with-services.sh, against a bare `parec` of the same source in the
// same format, run at the same time (so both see the same machine load).
// The microphone is fed nothing but the rig's silent loop, so the figures are
// the cost of delivery and processing, not of the file. With
// --microphone-only the recording makes no system-audio capture (its device
// id names an aggregate device, which also falls back to the default input,
// the same microphone), so that both sides read one stream. With
// --tavimor-audio both read the "Tavimor Audio" device (made first by
// resources/create_tavimor_audio.sh): a remap source, which hands its data
// over in fragments of a few milliseconds, and which carries the system
// sound itself, so the recording makes no system-audio capture.
//   usage: live_cpu_bench [--seconds N] [--microphone-only | --tavimor-audio]   (default 60 s)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bench/recorder/bench_support.h"
#include "recorder/device_setup.h"
#include "recorder/recording.h"

extern char** environ;

namespace {

using namespace tavimor;
namespace fs = std::filesystem;

// parec of `source` as 48 kHz stereo float in 20 ms fragments, to /dev/null.
pid_t spawn_parec(const std::string& source) {
    std::vector<std::string> args = {"parec", "-d", source, "--rate=48000", "--channels=2",
                                     "--format=float32le", "--latency-msec=20", "--raw"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    bool microphone_only = false;
    bool tavimor_audio = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--microphone-only") == 0) microphone_only = true;
        if (std::strcmp(argv[i], "--tavimor-audio") == 0) tavimor_audio = true;
    }
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "run inside scripts/with-services.sh\n");
        return 2;
    }
    char pattern_dir[] = "/tmp/tavimor-live-cpu-bench-XXXXXX";
    if (!::mkdtemp(pattern_dir)) return 1;
    const fs::path dir = pattern_dir;

    auto* app = new bench::CountingApp();  // kept: the capture may outlive the stop briefly
    auto* bench_recorder = new recorder::Recorder();
    if (tavimor_audio) {
        auto made = recorder::create_tavimor_audio_device(*app);
        if (!made) {
            std::fprintf(stderr, "the Tavimor Audio device could not be made: %s\n", made.error().c_str());
            return 1;
        }
    }
    const char* device = tavimor_audio     ? "Tavimor Audio"
                         : microphone_only ? "Tavimor bench microphone"
                                           : "Test_Microphone";
    const recorder::StartOptions options = bench::bench_recording(device, dir);

    const pid_t parec = spawn_parec(tavimor_audio ? "tavimor_audio" : "test_mic");
    if (parec <= 0) {
        std::fprintf(stderr, "parec could not be started\n");
        return 1;
    }
    const double cpu0 = bench::cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    if (auto started = recorder::start_recording(*app, *bench_recorder, options); !started) {
        std::fprintf(stderr, "start_recording: %s\n", started.error().c_str());
        ::kill(parec, SIGTERM);
        return 1;
    }
    // The start (the detector's model, the connections) costs once per
    // recording, not per second of audio: it is reported apart.
    const double start_cpu = bench::cpu_seconds() - cpu0;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto stopped = recorder::stop_recording(*app, *bench_recorder);
    const double cpu = bench::cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    ::kill(parec, SIGTERM);
    int status = 0;
    rusage parec_usage{};
    ::wait4(parec, &status, 0, &parec_usage);
    if (!stopped) {
        std::fprintf(stderr, "stop_recording: %s\n", stopped.error().c_str());
        return 1;
    }
    // parec ran from before the start to after the stop: its own wall time is
    // a little longer than the recording's, which favours it slightly.
    const double parec_cpu = seconds_of(parec_usage.ru_utime) + seconds_of(parec_usage.ru_stime);
    const double ours = cpu * 1000 / wall;
    const double bare = parec_cpu * 1000 / wall;
    std::printf("live recording from %s, %.1f s, 48 kHz stereo float:\n",
                tavimor_audio     ? "the Tavimor Audio device (no system-audio capture)"
                : microphone_only ? "the virtual microphone (no system-audio capture)"
                                  : "the virtual microphone, with the system-audio capture",
                wall);
    std::printf("  recorder (this process)  %.2f s CPU = %.1f ms per second of audio\n", cpu, ours);
    std::printf("    of which the start     %.2f s CPU; without it %.1f ms per second of audio\n", start_cpu,
                (cpu - start_cpu) * 1000 / wall);
    std::printf("  bare parec, same source  %.2f s CPU = %.1f ms per second of audio\n", parec_cpu, bare);
    std::printf("  ratio recorder / parec   %.2f (without the start %.2f)\n", bare > 0 ? ours / bare : 0.0,
                bare > 0 ? (cpu - start_cpu) * 1000 / wall / bare : 0.0);
    std::printf("  warnings and errors: %zu\n", app->problems.size());
    for (const auto& p : app->problems) std::printf("    %s\n", p.c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
