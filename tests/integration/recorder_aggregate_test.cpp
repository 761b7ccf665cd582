// The "Tavimor Audio" input device: create_tavimor_audio_device runs the
// resource script against the PulseAudio daemon; a second run repairs
// nothing and adds nothing; a recording from the device carries the
// microphone and the system's sound without a capture of the recorder's own.
#include <gtest/gtest.h>

#include <thread>

#include "integration/recorder_pulse_support.h"
#include "support/call.h"
#include "support/process_lifetime.h"
#include "support/recording_app.h"
#include "unit/recorder_wav.h"

namespace tavimor::recorder {
namespace {

using namespace std::chrono_literals;
using namespace tavimor::testing;

// Counts non-overlapping occurrences of `part`, resuming just past each match; for example "\ta\t"
// in "x\ta\t\ny\ta\t" gives 2.
std::size_t count_lines_with(const std::string& text, const std::string& part) {
    std::size_t n = 0, at = 0;
    while ((at = text.find(part, at)) != std::string::npos) {
        ++n;
        at += part.size();
    }
    return n;
}

// Unloads, by id, the modules that the script loads.
void remove_device() {
    // Each line of the short module list starts with the module's id, followed by a tab, so every
    // line that mentions tavimor_audio gives its id.
    const std::string modules = pactl({"list", "short", "modules"});
    std::size_t line = 0;
    std::vector<std::string> ids;
    while (line < modules.size()) {
        const std::size_t next = modules.find('\n', line);
        const std::string l = modules.substr(line, next - line);
        if (l.find("tavimor_audio") != std::string::npos) ids.push_back(l.substr(0, l.find('\t')));
        // When the last line has no newline, find answers npos; the substr above then takes the
        // rest, and jumping to the end stops the loop.
        line = next == std::string::npos ? modules.size() : next + 1;
    }
    // Modules are unloaded in reverse of the listed order, so the ones listed last go first.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) pactl({"unload-module", *it});
}

class RecorderAggregate : public ::testing::Test {
protected:
    void SetUp() override {
        // Leftovers from an earlier run are removed, so every test starts without the device.
        if (!have_sound_server()) GTEST_SKIP() << "needs scripts/with-services.sh";
        remove_device();
        app = make_for_process<RecordingApp>();
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when no app was made.
        if (!app) return;
        (void)call(*app, "stop_recording", Json::object());
        remove_device();
    }
    PulseTestLock lock;
    TempDir dir;
    RecordingApp* app = nullptr;
};

TEST_F(RecorderAggregate, TheScriptCreatesTheDeviceOnceAndASecondRunSucceeds) {
    auto first = call(*app, "create_tavimor_audio_device", Json::object());
    ASSERT_TRUE(first.handled);
    ASSERT_TRUE(first.reply.ok()) << first.reply.error();
    EXPECT_EQ(first.reply.value(), "Device created successfully");
    const auto lines = app->log_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "INFO Attempting to create Tavimor Audio device...");
    // An rfind at position 0 answering 0 means the line starts with that prefix.
    EXPECT_EQ(lines[1].rfind("DEBUG Script Output: ", 0), 0u);
    EXPECT_NE(lines[1].find("is ready"), std::string::npos) << lines[1];
    EXPECT_EQ(lines.back(), "SUCCESS Tavimor Audio device created successfully.");

    const std::string modules_after_first = pactl({"list", "short", "modules"});
    auto second = call(*app, "create_tavimor_audio_device", Json::object());
    ASSERT_TRUE(second.reply.ok()) << second.reply.error();
    // A second run must leave the module list byte for byte as it was.
    EXPECT_EQ(pactl({"list", "short", "modules"}), modules_after_first);  // nothing added
    // The tabs around the name match only the source whose whole name is tavimor_audio, not
    // tavimor_audio_mix.
    EXPECT_EQ(count_lines_with(pactl({"list", "short", "sources"}), "\ttavimor_audio\t"), 1u);
    EXPECT_NE(pactl({"list", "sources"}).find("Description: Tavimor Audio\n"), std::string::npos);

    auto devices = call(*app, "get_input_devices", Json::object());
    ASSERT_TRUE(devices.reply.ok());
    std::size_t named = 0;
    // Each comparison adds 1 or 0, so `named` counts the devices named exactly "Tavimor Audio".
    for (const auto& d : devices.reply.value()) named += d["name"] == "Tavimor Audio";
    EXPECT_EQ(named, 1u);
}

TEST_F(RecorderAggregate, TheScriptRepairsADeviceWithMissingParts) {
    ASSERT_TRUE(call(*app, "create_tavimor_audio_device", Json::object()).reply.ok());
    // Take away the system-sound loopback and the device itself.
    const std::string modules = pactl({"list", "short", "modules"});
    std::size_t line = 0;
    while (line < modules.size()) {
        const std::size_t next = modules.find('\n', line);
        const std::string l = modules.substr(line, next - line);
        // This drops the loopback fed by the test sink's monitor and the module that makes the
        // tavimor_audio source, but keeps the microphone's loopback and the mix sink.
        if (l.find("source=tavimor_test_sink.monitor") != std::string::npos ||
            l.find("source_name=tavimor_audio") != std::string::npos)
            pactl({"unload-module", l.substr(0, l.find('\t'))});
        line = next == std::string::npos ? modules.size() : next + 1;
    }
    // The repair must start from a state with no tavimor_audio source.
    ASSERT_EQ(count_lines_with(pactl({"list", "short", "sources"}), "\ttavimor_audio\t"), 0u);
    auto repaired = call(*app, "create_tavimor_audio_device", Json::object());
    ASSERT_TRUE(repaired.reply.ok()) << repaired.reply.error();
    const std::string after = pactl({"list", "short", "modules"});
    // After the repair, each part exists exactly once: the missing ones are restored and the ones
    // kept are not loaded twice.
    EXPECT_EQ(count_lines_with(after, "source=tavimor_test_sink.monitor sink=tavimor_audio_mix"), 1u);
    EXPECT_EQ(count_lines_with(after, "source=test_mic sink=tavimor_audio_mix"), 1u);
    EXPECT_EQ(count_lines_with(after, "sink_name=tavimor_audio_mix"), 1u);
    EXPECT_EQ(count_lines_with(pactl({"list", "short", "sources"}), "\ttavimor_audio\t"), 1u);
}

TEST_F(RecorderAggregate, ARecordingFromTheDeviceCarriesMicrophoneAndSystemSoundWithoutACapture) {
    ASSERT_TRUE(call(*app, "create_tavimor_audio_device", Json::object()).reply.ok());
    make_speech(dir.path() / "speech.wav", "The aggregate device carries both sides of the call.");
    make_tone(dir.path() / "tone.wav", 6000, 30);
    Player tone(dir.path() / "tone.wav", "tavimor_test_sink", "org.tavimor.test.far.side");
    // The far side's player must be visible to the server before recording, so its tone is in the
    // system sound from the start.
    ASSERT_TRUE(wait_for_application("org.tavimor.test.far.side"));

    Json args = {{"deviceId", "Tavimor Audio"}, {"savePath", dir.path().string()}, {"customFilename", "aggregate"},
                 {"waitForSpeech", false},       {"mode", "meeting"},              {"excludedApps", Json::array()}};
    auto started = call(*app, "start_recording", args);
    ASSERT_TRUE(started.reply.ok()) << started.reply.error();
    {
        // With the aggregate device chosen, the recorder must hold no system-sound capture of its
        // own.
        EXPECT_FALSE(app_recorder().held().capture);
    }
    const auto streams = our_source_outputs();
    // Exactly one recording stream must exist, and it must read from tavimor_audio.
    EXPECT_EQ(streams, std::vector<std::string>{"Tavimor AI recording|tavimor_audio|no"});
    Player speech(dir.path() / "speech.wav", "mic_feed");
    speech.wait();
    // The wait lets the end of the speech reach the file before the recording stops.
    std::this_thread::sleep_for(800ms);
    auto stopped = call(*app, "stop_recording", Json::object());
    ASSERT_TRUE(stopped.reply.ok()) << stopped.reply.error();
    const fs::path path = stopped.reply.value().get<std::string>();

    const auto lines = app->log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO Aggregate device detected. Disabling internal System Audio Capture to prevent doubling."),
              lines.end());
    // No log line may carry the [SCK] tag.
    for (const auto& l : lines) EXPECT_EQ(l.find("[SCK]"), std::string::npos) << l;
    // The speech band shows that the microphone was recorded, and the 6000 Hz band shows that the
    // system sound was too.
    EXPECT_GT(band_db(path, kSpeechBand), -45);
    EXPECT_GT(band_db(path, tone_band(6000)), -30);
}

}  // namespace
}  // namespace tavimor::recorder
