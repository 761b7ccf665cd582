// The detector's runtime (ONNX Runtime) is mapped only while a processor
// lives: loaded with the first, kept while any is left, unloaded with the
// last, and loaded again, working, by the next one; and nothing of it stays
// after many short recordings in a row.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iterator>
#include <vector>
#include <memory>
#include <string>

#include "audio_processor/detector.h"
#include "unit/audio_processor_support.h"

namespace tavimor::audio_processor::testing {
namespace {

bool runtime_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libonnxruntime") != std::string::npos) return true;
    return false;
}

struct Processor {
    TimedApp app;
    std::unique_ptr<AudioProcessor> processor;
    explicit Processor(const fs::path& wav) {
        auto writer = WavWriter::create(wav, 16000, 1);
        if (!writer.ok()) throw std::runtime_error(writer.error());
        auto p = AudioProcessor::create(16000, 1, *writer, &app, false, "voice");
        if (!p.ok()) throw std::runtime_error(p.error());
        processor = std::move(*p);
    }
    // Whether the detector heard the speech fed to it.
    bool hears(const std::vector<float>& mono) {
        feed(*processor, mono, 1024, 16000, 1, &app, [](std::size_t) {});
        for (const auto& r : app.named("vad-event"))
            if (r.payload["is_speech"].get<bool>()) return true;
        return false;
    }
};

TEST(DetectorRuntime, MappedOnlyWhileAProcessorLivesAndWorksWhenLoadedAgain) {
    TempDir dir;
    ScopedAudioClock clock;
    auto words = speech("Good morning, the weekly planning meeting starts now.", 16000, dir.path);
    words.insert(words.begin(), 16000, 0.0f);
    words.resize(words.size() + 16000);
    add_noise(words, 3);

    ASSERT_FALSE(runtime_mapped()) << "loaded before any processor";
    auto first = std::make_unique<Processor>(dir.path / "a.wav");
    EXPECT_TRUE(runtime_mapped());
    auto second = std::make_unique<Processor>(dir.path / "b.wav");
    first.reset();
    EXPECT_TRUE(runtime_mapped()) << "unloaded while a processor was left";
    EXPECT_TRUE(second->hears(words)) << "the detector left after the first went hears no speech";
    second.reset();
    EXPECT_EQ(runtime_mapped(), !kUnloadsRuntimeWhenIdle) << "after the last processor";

    for (int round = 0; round < 2; ++round) {
        auto again = std::make_unique<Processor>(dir.path / ("c" + std::to_string(round) + ".wav"));
        EXPECT_TRUE(runtime_mapped());
        EXPECT_TRUE(again->hears(words)) << "the reloaded runtime hears no speech, round " << round;
        again.reset();
        EXPECT_EQ(runtime_mapped(), !kUnloadsRuntimeWhenIdle) << "after the last processor, round " << round;
    }
}

std::size_t entries_in(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

// Descriptors of this process that lead into the runtime's own files (its
// cache database and journals).
std::vector<std::string> runtime_descriptors() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(e.path(), ec).string();
        if (target.find("onnxruntime") != std::string::npos) out.push_back(target);
    }
    return out;
}

// A recording's processor in every mode made and ended, many times and fast
// (as short recordings in a row): while it runs the runtime opens no file of
// its own, and after each end the process holds nothing of the runtime,
// neither its library nor a thread nor a descriptor.
TEST(DetectorRuntime, NothingOfItStaysAfterManyFastRecordingsOfEveryMode) {
    TempDir dir;
    struct Mode {
        const char* mode;
        bool waiting;
    };
    const Mode modes[] = {{"voice", false}, {"voice", true}, {"meeting", false}, {"meeting", true}};
    const auto threads = entries_in("/proc/self/task");
    const auto descriptors = entries_in("/proc/self/fd");
    constexpr int kCycles = 60;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const Mode& m = modes[cycle % std::size(modes)];
        {
            TimedApp app;
            auto writer = WavWriter::create(dir.path / "cycle.wav", 16000, 1);
            ASSERT_TRUE(writer.ok()) << writer.error();
            auto processor = AudioProcessor::create(16000, 1, *writer, &app, m.waiting, m.mode);
            ASSERT_TRUE(processor.ok()) << processor.error();
            // Recordings of 0 to 0.9 s, so that the ends fall at every
            // moment of the runtime's own start-up work.
            const std::vector<float> quiet(std::size_t(cycle % 10) * 1600, 0.0f);
            feed(**processor, quiet, 320, 16000, 1, &app, [](std::size_t) {});
            // The runtime keeps no files of its own open (its usage
            // database), so none can outlive the recording.
            ASSERT_EQ(runtime_descriptors(), std::vector<std::string>{}) << "recording " << cycle + 1;
        }
        // A thread that has ended may take a moment to leave the list.
        for (int i = 0; i < 100 && entries_in("/proc/self/task") != threads; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto kept = runtime_descriptors();
        const auto threads_now = entries_in("/proc/self/task");
        const bool mapped = runtime_mapped() && kUnloadsRuntimeWhenIdle;
        if (mapped || !kept.empty() || threads_now != threads || entries_in("/proc/self/fd") != descriptors) {
            ADD_FAILURE() << "after recording " << cycle + 1 << " (" << m.mode << (m.waiting ? ", waiting" : "")
                          << "): runtime mapped " << mapped << ", threads " << threads_now << " of " << threads
                          << " before, descriptors " << entries_in("/proc/self/fd") << " of " << descriptors
                          << " before, " << kept.size() << " into the runtime's files";
            break;
        }
    }
}

}  // namespace
}  // namespace tavimor::audio_processor::testing
