// The detector's runtime (ONNX Runtime) is mapped only while a processor
// lives: loaded with the first, kept while any is left, unloaded with the
// last, and loaded again, working, by the next one.
#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace
}  // namespace tavimor::audio_processor::testing
