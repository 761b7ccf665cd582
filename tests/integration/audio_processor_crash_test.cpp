// Crash safety of the recording: a process that writes a recording is killed
// with SIGKILL; the file it leaves must play (libsndfile and ffprobe read it)
// and hold everything but at most the last second.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "integration/audio_processor_crash_signal.h"
#include "unit/audio_processor_support.h"

extern char** environ;

namespace tavimor::audio_processor::testing {
namespace {

// Runs `cmd` and answers its standard output.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

struct Killed {
    std::uint64_t reported = 0;  // samples the writer had accepted at the last report
    bool paused = false;
};

// Starts the writer, reads its reports until `stop_at` samples (or the pause),
// then kills it with SIGKILL and waits for it.
Killed record_and_kill(const fs::path& wav, std::uint64_t stop_at, long pause_after) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::string helper = TAVIMOR_CRASH_WRITER;
    std::string path = wav.string();
    std::string pause = std::to_string(pause_after);
    char* argv[] = {helper.data(), path.data(), pause.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + helper);
    FILE* out = ::fdopen(pipefd[0], "r");
    Killed k;
    char line[64];
    while (std::fgets(line, sizeof line, out)) {
        if (std::string(line) == "paused\n") {
            k.paused = true;
            break;
        }
        k.reported = std::strtoull(line, nullptr, 10);
        if (pause_after < 0 && k.reported >= stop_at) break;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(out);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    return k;
}

struct CrashCase {
    const char* name;
    long pause_after;        // buffers before the writer waits to be killed; -1: killed while writing
    std::uint64_t stop_at;   // samples reported before the kill, when killed while writing
};

class AudioProcessorCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(AudioProcessorCrash, KilledRecordingPlaysUpToTheLastSecond) {
    const CrashCase c = GetParam();
    TempDir dir;
    const fs::path wav = dir.path / "killed.wav";
    const Killed k = record_and_kill(wav, c.stop_at, c.pause_after);
    const std::uint64_t second = std::uint64_t{crash::kRate} * crash::kChannels;
    if (c.pause_after >= 0) {
        ASSERT_TRUE(k.paused);
        ASSERT_EQ(k.reported, static_cast<std::uint64_t>(c.pause_after) * crash::kFrames * crash::kChannels);
    }
    ASSERT_GE(k.reported, c.pause_after >= 0 ? 1u : c.stop_at);

    // libsndfile reads it as a 16-bit PCM WAV with all but the last second.
    const WavData data = read_wav(wav);
    EXPECT_EQ(data.rate, static_cast<int>(crash::kRate));
    EXPECT_EQ(data.channels, crash::kChannels);
    EXPECT_EQ(data.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_GE(data.samples.size() + second, k.reported) << "more than a second lost";
    EXPECT_EQ(fs::file_size(wav), 44u + data.samples.size() * 2) << "sizes in the header do not match the file";
    // Every sample is what was recorded, from the start.
    for (std::size_t i = 0; i < data.samples.size(); ++i) {
        ASSERT_EQ(data.samples[i], sample_to_i16(crash::mic(i) + crash::kSystemLevel * 0.8f)) << "sample " << i;
    }

    // ffprobe agrees on codec and duration.
    const std::string probe = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration "
                                  "-of default=nw=1 '" + wav.string() + "'");
    EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    const auto at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    const double duration = std::strtod(probe.c_str() + at + 9, nullptr);
    EXPECT_NEAR(duration, static_cast<double>(data.samples.size()) / static_cast<double>(second), 0.01);
    EXPECT_GE(duration + 1.0, static_cast<double>(k.reported) / static_cast<double>(second));
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioProcessorCrash,
                         ::testing::Values(
                             // Killed while idle after 5.25 s: 5 whole seconds are in the file.
                             CrashCase{"idle_after_5_25_s", 525, 0},
                             // Killed while writing, after 7 s had been accepted.
                             CrashCase{"while_writing", -1, 7 * 48000 * 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavimor::audio_processor::testing
