// The cost of chunk_audio against one pass of ffmpeg's segment muxer over
// the same file in the same run, for MP3 (cut by stream copy) and M4A (AAC,
// re-encoded to MP3 at 64 kbit/s, as chunk_audio does), at 1-minute and
// 10-minute chunks. The reference pass does exactly the work the chunks need
// and nothing else: for MP3 `-c copy`, for M4A an MP3 encode, each into
// `-f segment -segment_time <chunk>`.
//
// Figures: wall time and the CPU time of the child processes (user + system,
// steadier than wall time on a loaded machine), each as the median of the
// rounds, and their ratios to the reference. The two sides alternate within
// every round.
//   usage: chunk_audio_bench [--minutes N] [--rounds R]   (defaults 60, 3)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio_tools/audio_tools.h"
#include "lib/app_handle.h"
#include "lib/process.h"

namespace {

using namespace tavimor;
namespace fs = std::filesystem;

// Drops every event: the bench measures the tools, not the log.
class QuietApp : public AppHandle {
public:
    void emit(const std::string&, const Json&) override {}
    std::optional<fs::path> log_dir() const override { return std::nullopt; }
    fs::path resource_dir() const override { return {}; }
    Status open_url(const std::string&) override { return {}; }
};

double children_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Cost {
    double wall = 0;
    double cpu = 0;
};

Cost measure(const std::function<void()>& work) {
    const double cpu0 = children_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), children_cpu_seconds() - cpu0};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void run_or_die(const std::vector<std::string>& args) {
    auto ran = process::run("ffmpeg", args);
    if (!ran || !ran->success()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", ran ? ran->stderr_text().c_str() : ran.error().c_str());
        std::exit(1);
    }
}

// Removes every output of the runs before and writes back what is still
// dirty, so that neither run pays for the other's writes: whichever ran
// second used to measure the first one's write-back as well.
void settle(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("_chunk_") != std::string::npos || name.rfind("ref_", 0) == 0) fs::remove(entry.path());
    }
    fs::remove_all(folder / "cache");  // chunk_audio's chunks, in its work folder
    ::sync();
}

}  // namespace

int main(int argc, char** argv) {
    int minutes = 60;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    if (minutes < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: chunk_audio_bench [--minutes N] [--rounds R]\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "tavimor-chunk-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path folder = pattern;
    // chunk_audio cuts into its work folder in the XDG cache: here one of the
    // bench's own, removed with it.
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);

    // A 48 kHz mono tone with a slow tremolo, so the encoders have something
    // to code; MP3 at 64 kbit/s as convert_to_mp3 writes it, AAC at 64 kbit/s.
    const std::string source = "aevalsrc=0.4*sin(2*PI*330*t)*(0.6+0.4*sin(2*PI*0.7*t)):s=48000:d=" +
                               std::to_string(minutes * 60);
    struct Input {
        std::string label;
        fs::path file;
        std::vector<std::string> reference_codec;
    };
    const std::vector<Input> inputs = {
        {"MP3", folder / "meeting.mp3", {"-c", "copy"}},
        {"M4A", folder / "meeting.m4a", {"-c:a", "libmp3lame", "-b:a", "64k"}},
    };
    run_or_die({"-v", "error", "-f", "lavfi", "-i", source, "-c:a", "libmp3lame", "-b:a", "64k", "-y",
                inputs[0].file.string()});
    run_or_die({"-v", "error", "-f", "lavfi", "-i", source, "-c:a", "aac", "-b:a", "64k", "-y",
                inputs[1].file.string()});

    std::printf("chunk_audio vs one ffmpeg segment-muxer pass, %d-minute input, median of %d rounds\n", minutes,
                rounds);
    QuietApp app;
    for (const auto& input : inputs) {
        for (std::uint32_t chunk_minutes : {1u, 10u}) {
            std::vector<double> wall, cpu, ref_wall, ref_cpu;
            std::size_t chunk_count = 0;
            for (int round = 0; round < rounds; ++round) {
                std::vector<std::string> reference = {"-v", "error", "-i", input.file.string(), "-map", "0:a:0"};
                reference.insert(reference.end(), input.reference_codec.begin(), input.reference_codec.end());
                reference.insert(reference.end(), {"-f", "segment", "-segment_time", std::to_string(chunk_minutes * 60),
                                                   "-y", (folder / "ref_%d.mp3").string()});
                settle(folder);
                const Cost ref = measure([&] { run_or_die(reference); });
                settle(folder);
                const Cost cut = measure([&] {
                    auto chunks = audio_tools::chunk_audio(app, input.file.string(), chunk_minutes);
                    if (!chunks) {
                        std::fprintf(stderr, "chunk_audio failed: %s\n", chunks.error().c_str());
                        std::exit(1);
                    }
                    chunk_count = chunks->size();
                });
                wall.push_back(cut.wall);
                cpu.push_back(cut.cpu);
                ref_wall.push_back(ref.wall);
                ref_cpu.push_back(ref.cpu);
            }
            const double w = median(wall), c = median(cpu), rw = median(ref_wall), rc = median(ref_cpu);
            std::printf("  %s, %2u-minute chunks (%zu): chunk_audio %.2f s wall / %.2f s CPU, segment muxer %.2f s "
                        "wall / %.2f s CPU: ratio %.2fx wall, %.2fx CPU\n",
                        input.label.c_str(), chunk_minutes, chunk_count, w, c, rw, rc, w / rw, c / rc);
            std::fflush(stdout);
        }
    }
    fs::remove_all(folder);
    return 0;
}
