// The audio callback never waits for the disk: the recording's file is a
// FIFO that nobody reads for a while (a disk that has stalled), and the input
// thread's buffers are still processed at once; the file's samples arrive
// complete once the disk moves again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "audio_processor/audio_processor.h"
#include "unit/recorder_wav.h"

namespace tavimor::audio_processor {
namespace {

using namespace std::chrono_literals;
using tavimor::testing::TempDir;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kFrames = 960;     // 20 ms buffers
constexpr std::size_t kBuffers = 250;    // 5 s, far beyond what the pipe holds (64 KiB)

// Reads `fd` to its end; answers the byte count.
std::size_t drain(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::vector<char> chunk(1 << 16);
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    return total;
}

TEST(AudioProcessorSlowDisk, TheInputThreadNeverWaitsForAStalledDisk) {
    TempDir dir;
    const auto path = dir.path() / "stalled.wav";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    auto writer = WavWriter::create(path, kRate, kChannels);
    ASSERT_TRUE(writer) << writer.error();
    auto made = AudioProcessor::create(kRate, kChannels, *writer, nullptr, false, "voice");
    ASSERT_TRUE(made) << made.error();
    writer->reset();
    auto processor = std::make_shared<LockedAudioProcessor>(std::move(made).value());
    const SharedSystemAudioQueue queue = processor->system_audio();

    // System audio in every buffer, so that every buffer is written.
    // Raw pointers: the processor must be released by this test alone.
    auto input = std::async(std::launch::async, [p = processor.get(), q = queue.get()] {
        std::vector<float> mic(kFrames * kChannels, 0.01f);
        const std::vector<float> system(kFrames * 2, 0.1f);
        for (std::size_t b = 0; b < kBuffers; ++b) {
            q->append(system);
            on_input_data(*p, std::span<const float>(mic));
        }
    });
    // Generous: the buffers take milliseconds; a callback that writes to the
    // stalled file never returns until the file is read.
    const bool processed = input.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(processed) << "the input thread waited for the disk";

    // The disk moves again: everything reaches the file once the recording ends.
    auto read = std::async(std::launch::async, [reader] { return drain(reader); });
    input.wait();
    processor.reset();  // the processor and with it the writer: the file is completed
    EXPECT_EQ(read.get(), 44u + kBuffers * kFrames * kChannels * sizeof(std::int16_t));
    ::close(reader);
}

// A disk that falls behind drops whole blocks, and a block is whole frames at
// any rate and channel count: each sample after a drop stays in its own
// channel, and the file reports what was dropped. The rates are odd, so half
// a second is no whole number of frames.
TEST(AudioProcessorSlowDisk, ADroppedBlockKeepsEveryLaterSampleInItsChannel) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
    };
    for (const Case c : {Case{11025, 2}, Case{22051, 3}, Case{8001, 1}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz x" + std::to_string(c.channels));
        TempDir dir;
        const auto path = dir.path() / "behind.wav";
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::atomic<std::uint64_t> dropped{0};
        WriterEvents events;
        events.dropped = [&dropped](std::uint64_t, std::uint64_t in_all) { dropped = in_all; };
        auto writer = WavWriter::create(path, c.rate, c.channels, std::move(events));
        ASSERT_TRUE(writer) << writer.error();

        // Channel k of every frame holds k + 1: far more than the pipe and
        // the writer's pending blocks hold, so blocks are dropped.
        const std::size_t frames = std::size_t(c.rate) * 30;
        std::vector<std::int16_t> frame(c.channels);
        for (std::uint16_t k = 0; k < c.channels; ++k) frame[k] = static_cast<std::int16_t>(k + 1);
        {
            auto lock = (*writer)->lock();
            for (std::size_t i = 0; i < frames; ++i) lock.write_samples(frame);
        }
        auto read = std::async(std::launch::async, [reader] {
            ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
            std::vector<std::int16_t> samples;
            std::vector<char> chunk(1 << 16);
            std::string bytes;
            for (ssize_t n; (n = ::read(reader, chunk.data(), chunk.size())) != 0;) {
                if (n < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                bytes.append(chunk.data(), static_cast<std::size_t>(n));
            }
            if (bytes.size() < 44) return samples;
            samples.resize((bytes.size() - 44) / 2);
            std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
            return samples;
        });
        writer->reset();  // the file thread writes what it kept and ends
        const auto samples = read.get();
        ::close(reader);

        ASSERT_GT(dropped.load(), 0u) << "nothing was dropped: the test shows nothing";
        EXPECT_EQ(samples.size() % c.channels, 0u);
        EXPECT_EQ(samples.size() + dropped.load(), frames * c.channels) << "every sample written or counted dropped";
        std::size_t misplaced = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] != static_cast<std::int16_t>(i % c.channels + 1)) ++misplaced;
        }
        EXPECT_EQ(misplaced, 0u);
    }
}

}  // namespace
}  // namespace tavimor::audio_processor
