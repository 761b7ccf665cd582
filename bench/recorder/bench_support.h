// Shared pieces of the recorder's benchmarks: a counting application handle,
// the process's resident memory and CPU time, and a memory sampler.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "recorder/recording.h"

namespace tavimor::bench {

// Counts events instead of keeping them, so that a long run does not grow.
class CountingApp : public AppHandle {
public:
    void emit(const std::string& event, const Json& payload) override {
        if (event == "vad-event") {
            ++vad_events;
        } else if (event == "log-event") {
            ++log_events;
            if (payload.value("level", "") == "ERROR" || payload.value("level", "") == "WARN") {
                std::lock_guard lock(mutex);
                problems.push_back(payload.value("message", ""));
            }
        }
    }
    std::optional<std::filesystem::path> log_dir() const override { return std::nullopt; }
    // The source tree's resources (the aggregate-device script).
    std::filesystem::path resource_dir() const override { return TAVIMOR_BENCH_RESOURCE_DIR; }
    Status open_url(const std::string&) override { return {}; }

    std::atomic<std::uint64_t> vad_events{0}, log_events{0};
    std::mutex mutex;
    std::vector<std::string> problems;
};

// Resident memory of this process in MiB.
inline double rss_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0, pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// User plus system CPU time of this process, in seconds.
inline double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident memory samples taken at points of the recording (in audio
// minutes), reported as first, last, lowest and highest after a warm-up.
struct MemoryTrace {
    std::mutex mutex;
    std::vector<std::pair<double, double>> samples;  // (minute, MiB)
    void add(double minute) {
        const double m = rss_mib();
        std::lock_guard lock(mutex);
        samples.emplace_back(minute, m);
    }
    void print(double warm_up_minutes) {
        std::lock_guard lock(mutex);
        double lo = 1e18, hi = 0, first = -1, last = 0;
        for (const auto& [minute, mib] : samples) {
            if (minute < warm_up_minutes) continue;
            if (first < 0) first = mib;
            last = mib;
            lo = std::min(lo, mib);
            hi = std::max(hi, mib);
        }
        if (first < 0) return;
        if (std::getenv("TAVIMOR_BENCH_TRACE"))
            for (const auto& [minute, mib] : samples) std::printf("    %.1f min %.2f MiB\n", minute, mib);
        std::printf("  resident memory after %.0f min %.1f MiB, at the end %.1f MiB, range %.1f..%.1f MiB, "
                    "growth %.2f MiB\n",
                    warm_up_minutes, first, last, lo, hi, last - first);
    }
};

// A meeting recording from `device` into `folder`/bench.wav.
inline recorder::StartOptions bench_recording(const std::string& device, const std::filesystem::path& folder) {
    recorder::StartOptions options;
    options.device_id = device;
    options.save_path = folder.string();
    options.custom_filename = "bench";
    options.mode = "meeting";
    return options;
}

}  // namespace tavimor::bench
