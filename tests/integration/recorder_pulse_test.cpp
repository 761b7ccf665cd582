// The recording commands through the registry against the PulseAudio daemon:
// the virtual microphone is fed with espeak-ng speech while other clients
// (paplay with application ids of their own) play tones on the default sink.
#include <gtest/gtest.h>

#include <thread>

#include "integration/recorder_pulse_support.h"
#include "support/call.h"
#include "support/recording_app.h"
#include "unit/recorder_wav.h"

namespace tavimor::recorder {
namespace {

using namespace std::chrono_literals;
using namespace tavimor::testing;

constexpr int kBlockedTone = 5000;
constexpr int kKeptTone = 7000;

class RecorderPulse : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_sound_server()) GTEST_SKIP() << "needs scripts/with-services.sh";
        // The capture's refresher keeps both for up to 8 s after a stop.
        app = new RecordingApp();
        state = new AppState();
        make_speech(dir.path() / "speech.wav",
                    "Good morning everyone. This is the weekly planning meeting. Let us look at the numbers.");
    }
    void TearDown() override {
        if (state) (void)call(*app, *state, "stop_recording", Json::object());
    }

    Json start_args(const std::string& device, const std::string& name, Json excluded = nullptr) {
        return Json{{"deviceId", device},           {"savePath", dir.path().string()}, {"customFilename", name},
                    {"waitForSpeech", nullptr},     {"mode", "meeting"},               {"excludedApps", excluded}};
    }
    void start(const Json& args) {
        auto a = call(*app, *state, "start_recording", args);
        ASSERT_TRUE(a.handled);
        ASSERT_TRUE(a.reply.ok()) << a.reply.error();
    }
    fs::path stop() {
        auto a = call(*app, *state, "stop_recording", Json::object());
        EXPECT_TRUE(a.reply.ok()) << a.reply.error();
        return a.reply.ok() ? fs::path(a.reply.value().get<std::string>()) : fs::path();
    }
    void speak_into_microphone() {
        Player speech(dir.path() / "speech.wav", "mic_feed");
        ASSERT_TRUE(speech.started());
        speech.wait();
        std::this_thread::sleep_for(500ms);
    }

    PulseTestLock lock;
    TempDir dir;
    RecordingApp* app = nullptr;
    AppState* state = nullptr;
};

TEST_F(RecorderPulse, RecordsTheSpeechAndWhatOtherApplicationsPlay) {
    make_tone(dir.path() / "tone.wav", kBlockedTone, 30);
    Player tone(dir.path() / "tone.wav", "tavimor_test_sink", "org.tavimor.test.tone");
    ASSERT_TRUE(wait_for_application("org.tavimor.test.tone"));

    start(start_args("Test_Microphone", "both", Json::array()));
    speak_into_microphone();
    const fs::path path = stop();
    tone.stop();

    auto wav = read_wav(path);
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->header_complete);
    EXPECT_EQ(wav->sample_rate, 48000u);
    EXPECT_EQ(wav->channels, 2);
    EXPECT_GT(wav->frames(), 3u * 48000u);
    EXPECT_GT(band_db(path, kSpeechBand), -40);
    EXPECT_GT(band_db(path, tone_band(kBlockedTone)), -25);
    const auto lines = app->log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO System Audio Capture started."), lines.end());
}

TEST_F(RecorderPulse, LeavesOutAnExcludedApplicationAndKeepsTheOthers) {
    make_tone(dir.path() / "blocked.wav", kBlockedTone, 30);
    make_tone(dir.path() / "kept.wav", kKeptTone, 30);
    Player blocked(dir.path() / "blocked.wav", "tavimor_test_sink", "org.tavimor.test.blocked");
    Player kept(dir.path() / "kept.wav", "tavimor_test_sink", "org.tavimor.test.kept");
    ASSERT_TRUE(wait_for_application("org.tavimor.test.blocked"));
    ASSERT_TRUE(wait_for_application("org.tavimor.test.kept"));

    start(start_args("Test_Microphone", "excluded", Json::array({"ORG.TAVIMOR.TEST.BLOCKED"})));
    speak_into_microphone();
    const fs::path path = stop();

    EXPECT_GT(band_db(path, kSpeechBand), -40);
    EXPECT_GT(band_db(path, tone_band(kKeptTone)), -25);
    EXPECT_LT(band_db(path, tone_band(kBlockedTone)), -60);
    const auto lines = app->log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "DEBUG [SCK] Excluding App: 'org.tavimor.test.blocked' (Matches: 'org.tavimor.test.blocked')"),
              lines.end());
}

TEST_F(RecorderPulse, AnExcludedClientThatStartsLaterIsLeftOutFromTheNextRefreshOn) {
    make_tone(dir.path() / "kept.wav", kKeptTone, 40);
    make_tone(dir.path() / "late.wav", kBlockedTone, 40);
    Player kept(dir.path() / "kept.wav", "tavimor_test_sink", "org.tavimor.test.kept");
    ASSERT_TRUE(wait_for_application("org.tavimor.test.kept"));

    start(start_args("Test_Microphone", "late_join", Json::array({"org.tavimor.test.late"})));
    std::this_thread::sleep_for(2s);
    Player late(dir.path() / "late.wav", "tavimor_test_sink", "org.tavimor.test.late.player");
    ASSERT_TRUE(wait_for_application("org.tavimor.test.late.player"));
    std::this_thread::sleep_for(12s);  // past the refresh 8 s after the start
    const fs::path path = stop();

    // The kept tone keeps every buffer in the file, so its time line is the
    // recording's. The late client is heard until the refresh, not after it.
    EXPECT_GT(band_db(path, tone_band(kKeptTone), 0.5, 13), -25);
    EXPECT_GT(band_db(path, tone_band(kBlockedTone), 3.5, 3), -25);
    EXPECT_LT(band_db(path, tone_band(kBlockedTone), 10), -60);
}

TEST_F(RecorderPulse, ADeviceOfferingFortyFourAndFortyEightKiloHertzRecordsAtFortyEight) {
    // The virtual microphone runs at the server's 44,100 Hz; the server
    // converts to any rate the stream asks for.
    ASSERT_NE(pactl({"list", "short", "sources"}).find("test_mic\tmodule-remap-source.c\ts16le 2ch 44100Hz"),
              std::string::npos);
    start(start_args("Test_Microphone", "rate"));
    speak_into_microphone();
    const fs::path path = stop();
    auto wav = read_wav(path);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->sample_rate, 48000u);
    EXPECT_GT(band_db(path, kSpeechBand), -40);
    const auto lines = app->log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO Selected Audio Config: 2 Channels, 48000 Hz"), lines.end());
}

TEST_F(RecorderPulse, ADeviceIdNamingNoInputDeviceRecordsTheDefaultInput) {
    for (const std::string id : {"No Such Device", "", "Test_Speakers", "Monitor of Test_Speakers"}) {
        SCOPED_TRACE("\"" + id + "\"");
        start(start_args(id, "default"));
        const auto streams = our_source_outputs();
        EXPECT_NE(std::find(streams.begin(), streams.end(), "Tavimor AI recording|test_mic|no"), streams.end())
            << ::testing::PrintToString(streams);
        stop();
    }
    // And the default input's sound reaches the file.
    start(start_args("No Such Device", "default"));
    speak_into_microphone();
    EXPECT_GT(band_db(stop(), kSpeechBand), -40);
}

TEST_F(RecorderPulse, PauseCorksTheStreamAndResumeRestartsIt) {
    start(start_args("Test_Microphone", "paused"));
    auto corked = [] {
        for (const auto& s : our_source_outputs())
            if (s.rfind("Tavimor AI recording|", 0) == 0) return s.substr(s.rfind('|') + 1);
        return std::string("<none>");
    };
    EXPECT_EQ(corked(), "no");
    auto paused = call(*app, *state, "pause_recording", Json::object());
    ASSERT_TRUE(paused.reply.ok()) << paused.reply.error();
    EXPECT_EQ(paused.reply.value(), nullptr);
    EXPECT_EQ(corked(), "yes");
    auto resumed = call(*app, *state, "resume_recording", Json::object());
    ASSERT_TRUE(resumed.reply.ok()) << resumed.reply.error();
    EXPECT_EQ(corked(), "no");
    auto wav = read_wav(stop());
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->header_complete);
    EXPECT_EQ(corked(), "<none>");  // stop released the stream
}

TEST_F(RecorderPulse, ASecondStartReplacesTheFirstAndStopAnswersOnlyTheSecond) {
    start(start_args("Test_Microphone", "first"));
    std::this_thread::sleep_for(3s);  // the virtual microphone's first buffers take up to 2 s
    start(start_args("Test_Microphone", "second"));
    auto first = read_wav(dir.path() / "first.wav");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->header_complete);
    EXPECT_GT(first->frames(), 0u);
    std::size_t recordings = 0, captures = 0;
    for (const auto& s : our_source_outputs()) {
        recordings += s.rfind("Tavimor AI recording|", 0) == 0;
        captures += s.rfind("Tavimor AI system audio|", 0) == 0;
    }
    EXPECT_EQ(recordings, 1u);
    EXPECT_EQ(captures, 1u);  // the first capture was released
    EXPECT_EQ(stop(), dir.path() / "second.wav");
    auto again = call(*app, *state, "stop_recording", Json::object());
    ASSERT_FALSE(again.reply.ok());
    EXPECT_EQ(again.reply.error(), "Not recording");
    EXPECT_TRUE(our_source_outputs().empty());
}

TEST_F(RecorderPulse, AMissingFolderAnswersTheWritersErrorAndLeavesNothingOpen) {
    Json args = start_args("Test_Microphone", "x");
    args["savePath"] = (dir.path() / "missing" / "folder").string();
    auto a = call(*app, *state, "start_recording", args);
    ASSERT_FALSE(a.reply.ok());
    EXPECT_EQ(a.reply.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(our_source_outputs().empty());
    auto stopped = call(*app, *state, "stop_recording", Json::object());
    EXPECT_EQ(stopped.reply.error(), "Not recording");
}

TEST_F(RecorderPulse, InputDevicesAreTheSourcesButNotTheMonitors) {
    auto a = call(*app, *state, "get_input_devices", Json::object());
    ASSERT_TRUE(a.reply.ok()) << a.reply.error();
    const Json& list = a.reply.value();
    ASSERT_TRUE(list.is_array());
    EXPECT_NE(std::find(list.begin(), list.end(), Json{{"id", "Test_Microphone"}, {"name", "Test_Microphone"}}),
              list.end());
    for (const auto& d : list) {
        EXPECT_EQ(d["id"], d["name"]);
        EXPECT_EQ(d["name"].get<std::string>().rfind("Monitor of", 0), std::string::npos) << d.dump();
        EXPECT_NE(d["name"], "Test_Speakers");
    }
}

TEST(RecorderPulseProbe, ThePermissionProbeIsTrueWhenTheServerAnswers) {
    if (!have_sound_server()) GTEST_SKIP() << "needs scripts/with-services.sh";
    RecordingApp app;
    AppState state;
    auto a = call(app, state, "check_screen_recording_permission", Json::object());
    ASSERT_TRUE(a.reply.ok());
    EXPECT_EQ(a.reply.value(), true);
    EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace tavimor::recorder
