// The fixture of the recording commands' tests against a sound server: the
// app, a folder of the test's own that holds speech.wav (made
// with espeak-ng), the start and stop commands' calls, and a stop at the end
// for a recording that is still open. The test links tavimor_commands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "integration/recorder_pulse_support.h"
#include "support/call.h"
#include "support/process_lifetime.h"
#include "support/recording_app.h"
#include "unit/recorder_wav.h"

namespace tavimor::testing {

class RecorderCommandsTest : public ::testing::Test {
protected:
    // `speech`: what speech.wav says.
    explicit RecorderCommandsTest(std::string speech) : speech_(std::move(speech)) {}

    // Skips the test without a sound server.
    void SetUp() override {
        if (!have_sound_server()) GTEST_SKIP() << "needs scripts/with-services.sh";
        // Kept for the process: a capture's refresher keeps the app for up to
        // 8 s after a stop.
        app = make_for_process<RecordingApp>();
        make_speech(dir.path() / "speech.wav", speech_);
    }
    void TearDown() override {
        if (app) (void)stop_answer();
    }

    // A meeting recording from `device` into "<name>.wav" of the test's folder.
    Json start_args(const std::string& device, const std::string& name, Json excluded = nullptr) const {
        return Json{{"deviceId", device},           {"savePath", dir.path().string()}, {"customFilename", name},
                    {"waitForSpeech", nullptr},     {"mode", "meeting"},               {"excludedApps", excluded}};
    }
    Answer start_answer(const Json& args) { return call(*app, "start_recording", args); }
    Answer stop_answer() { return call(*app, "stop_recording", Json::object()); }
    // A start that fails the test unless it succeeds.
    void start(const Json& args) {
        auto a = start_answer(args);
        ASSERT_TRUE(a.handled);
        ASSERT_TRUE(a.reply.ok()) << a.reply.error();
    }
    // The stopped recording's path; a failed stop fails the test and answers
    // an empty path.
    fs::path stop() {
        auto a = stop_answer();
        EXPECT_TRUE(a.reply.ok()) << a.reply.error();
        return a.reply.ok() ? fs::path(a.reply.value().get<std::string>()) : fs::path();
    }
    fs::path file(const std::string& name) const { return dir.path() / (name + ".wav"); }

    // Plays speech.wav into the microphone to its end, then waits half a
    // second for its end to reach the file.
    void speak_into_microphone() {
        Player speech(dir.path() / "speech.wav", "mic_feed");
        ASSERT_TRUE(speech.started());
        speech.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    TempDir dir;
    RecordingApp* app = nullptr;

private:
    std::string speech_;
};

}  // namespace tavimor::testing
