// The main-thread commands that talk to the sound server while the server is
// stopped with SIGSTOP: each answers a clear error within its bound instead
// of freezing the window, timed out (the kind that callers decide on) with a
// text that names the bound, and the recording survives once the server goes
// on.
// The server is a private daemon, so that the other tests' daemon is never
// stopped.
#include <gtest/gtest.h>

#include <future>

#include "integration/private_sound_server.h"
#include "support/call.h"
#include "support/recording_app.h"

namespace tavimor::recorder {
namespace {

using namespace std::chrono_literals;
using namespace tavimor::testing;

// Far beyond the commands' own bound (a few seconds), so that a loaded
// machine cannot make the test fail; today's bound is what the answer names.
constexpr auto kAnswerBound = 25s;

class RecorderStalledServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs scripts/with-services.sh";
        ASSERT_TRUE(server.answers()) << "the private sound server did not start:\n" << server.log();
    }

    // Runs a main-thread command on a thread of its own (it blocks the caller
    // until it answers) and waits for its answer; on no answer the server is
    // let go on, so that the thread can end, and the test fails.
    Answer call_within_bound(const std::string& command) {
        auto running = std::async(std::launch::async, [this, command] {
            return call(app, command, Json::object());
        });
        if (running.wait_for(kAnswerBound) != std::future_status::ready) {
            server.cont();
            running.wait();
            ADD_FAILURE() << command << " did not answer while the sound server was stopped";
            return Answer{true, Reply::failure("<no answer>"), 0};
        }
        return running.get();
    }

    PrivateSoundServer server;
    ServerSwitch to_private{server.server()};
    RecordingApp app;
    TempDir dir;
};

TEST_F(RecorderStalledServer, TheDeviceListAnswersAnErrorWhileTheServerIsStopped) {
    auto before = call(app, "get_input_devices", Json::object());
    ASSERT_TRUE(before.reply.ok()) << before.reply.error();
    EXPECT_NE(std::find(before.reply.value().begin(), before.reply.value().end(),
                        Json{{"id", "Stalled_Microphone"}, {"name", "Stalled_Microphone"}}),
              before.reply.value().end());

    server.stop();
    const Answer stalled = call_within_bound("get_input_devices");
    ASSERT_FALSE(stalled.reply.ok());
    EXPECT_EQ(stalled.reply.error(), "The sound server did not answer within 3 seconds");
    EXPECT_EQ(stalled.reply.error_kind(), ErrorKind::TimedOut);

    server.cont();
    auto after = call(app, "get_input_devices", Json::object());
    EXPECT_TRUE(after.reply.ok()) << after.reply.error();
}

TEST_F(RecorderStalledServer, PauseAndResumeAnswerAnErrorAndTheRecordingGoesOnAfterwards) {
    Json args{{"deviceId", "Stalled_Microphone"}, {"savePath", dir.path().string()}, {"customFilename", "stalled"},
              {"waitForSpeech", false},           {"mode", "voice"},                 {"excludedApps", nullptr}};
    auto started = call(app, "start_recording", args);
    ASSERT_TRUE(started.reply.ok()) << started.reply.error();
    // The recording's first audio: one that took none leaves no file to read.
    ASSERT_TRUE(app.wait_for("vad-event", 1, 20s));

    server.stop();
    for (const std::string command : {"pause_recording", "resume_recording"}) {
        SCOPED_TRACE(command);
        const Answer stalled = call_within_bound(command);
        ASSERT_FALSE(stalled.reply.ok());
        EXPECT_EQ(stalled.reply.error(), "The sound server did not answer within 3 seconds");
        EXPECT_EQ(stalled.reply.error_kind(), ErrorKind::TimedOut);
    }
    server.cont();

    auto resumed = call(app, "resume_recording", Json::object());
    EXPECT_TRUE(resumed.reply.ok()) << resumed.reply.error();
    auto stopped = call(app, "stop_recording", Json::object());
    ASSERT_TRUE(stopped.reply.ok()) << stopped.reply.error();
    auto wav = read_wav(stopped.reply.value().get<std::string>());
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->header_complete);
}

TEST_F(RecorderStalledServer, TheRunningApplicationsAnswerWhileTheServerIsStopped) {
    server.stop();
    const Answer stalled = call_within_bound("get_running_apps");
    ASSERT_TRUE(stalled.reply.ok()) << stalled.reply.error();
    EXPECT_EQ(stalled.reply.value(), Json::array());
}

}  // namespace
}  // namespace tavimor::recorder
