// Test helper: records into a WAV file through the audio processor until it
// is killed. After every buffer it prints the number of samples the writer
// has accepted. It makes its buffers far faster than a microphone does, so
// before each one it waits until the writer's file thread has written the
// blocks handed to it, as the disk keeps up with a real recording: what was
// accepted and is not yet in the file is at most the block being written
// and the block being filled. A kill right after the report of a buffer that
// filled a block lands while that block is being written. With a second argument N it stops after N buffers, prints
// "paused" and waits on standard input, so the test knows exactly what was
// written before it kills the process.
//   usage: audio_processor_crash_writer FILE [BUFFERS]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio_processor/audio_processor.h"
#include "integration/audio_processor_crash_signal.h"

using namespace tavimor::audio_processor;
namespace crash = tavimor::audio_processor::testing::crash;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [BUFFERS]\n", argv[0]);
        return 2;
    }
    const long pause_after = argc > 2 ? std::atol(argv[2]) : -1;
    auto writer = WavWriter::create(argv[1], crash::kRate, crash::kChannels);
    if (!writer) {
        std::fprintf(stderr, "%s\n", writer.error().c_str());
        return 1;
    }
    auto made = AudioProcessor::create(crash::kRate, crash::kChannels, *writer, nullptr, false, "voice");
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        return 1;
    }
    auto& p = **made;
    const std::size_t step = crash::kFrames * crash::kChannels;
    std::vector<float> buffer(step);
    const std::vector<float> system(step, crash::kSystemLevel);
    std::uint64_t next = 0;
    // At most ten minutes of audio; the test kills it long before.
    for (long b = 0; b < 60'000; ++b) {
        for (auto& s : buffer) s = crash::mic(next++);
        p.system_audio()->append(system);
        (*writer)->flush();
        p.process(buffer);
        std::printf("%llu\n", static_cast<unsigned long long>((*writer)->lock().samples_written()));
        std::fflush(stdout);
        if (b + 1 == pause_after) {
            std::printf("paused\n");
            std::fflush(stdout);
            char c;
            while (::read(STDIN_FILENO, &c, 1) > 0) {
            }
            ::pause();
        }
    }
    return 0;
}
