// A recording whose microphone vanishes or whose sound server dies, against a
// sound server of the test's own (PulseAudio or PipeWire, as the run's
// TAVIMOR_SOUND_SERVER says): the recording ends as a stop would, the page
// gets "recording-error" within 3 s, the file holds what was recorded, the
// next stop answers it, and a new recording works once the device (or the
// server) is back. A system-audio stream that fails alone ends nothing and
// is logged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/private_rig.h"
#include "integration/private_sound_server.h"
#include "integration/recorder_pulse_fixture.h"
#include "recorder/recording.h"

namespace tavimor::recorder {
namespace {

using namespace std::chrono_literals;
using namespace tavimor::testing;
using Clock = std::chrono::steady_clock;

constexpr std::uintmax_t kWavHeader = 44;
constexpr std::uintmax_t kBytesPerSecond = 48000 * 2 * 2;  // 48 kHz, two channels, 16 bits
constexpr auto kEventBound = 3s;                           // the page hears of the end within this
constexpr int kTone = 5000;
// A meeting recording writes its first 1.5 s whatever they hold and then only
// speech: a file this long holds speech.
constexpr double kSpeechWritten = 4.0;

// The id of the loaded module `module` whose arguments hold `argument`, or
// empty.
std::string module_id(const std::string& module, const std::string& argument) {
    std::istringstream lines(pactl({"list", "short", "modules"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, name;
        std::getline(fields, id, '\t');
        std::getline(fields, name, '\t');
        if (name == module && line.find(argument) != std::string::npos) return id;
    }
    return {};
}

// Waits until the file at `path` holds at least `seconds` of audio.
bool wait_for_audio(const fs::path& path, double seconds, std::chrono::seconds timeout = 60s) {
    const auto wanted = kWavHeader + static_cast<std::uintmax_t>(seconds * kBytesPerSecond);
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        std::error_code ec;
        if (fs::file_size(path, ec) >= wanted && !ec) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class RecorderLostDevice : public RecorderCommandsTest {
protected:
    RecorderLostDevice()
        : RecorderCommandsTest(
              "Good morning everyone. This is the weekly planning meeting. Let us look at the numbers of the last "
              "quarter, and then at the plan for the next one. Sales grew in every region but one.") {}

    // A start on the microphone into "<name>.wav", leaving out `excluded`.
    Answer start_from_microphone(const std::string& name, Json excluded = Json::array()) {
        return start_answer(start_args("Test_Microphone", name, std::move(excluded)));
    }
    // The log lines that tell of a failed system-audio stream.
    std::vector<std::string> capture_failures() const {
        std::vector<std::string> told;
        for (const auto& line : app->log_lines())
            if (line.find("[SCK] System audio") != std::string::npos) told.push_back(line);
        return told;
    }
    // Waits up to 10 s for the log line of a failed system-audio stream, and
    // checks that it is the only one, begins with `lead` and gives a reason.
    void expect_one_capture_failure(const std::string& lead) {
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end && capture_failures().empty()) std::this_thread::sleep_for(10ms);
        const auto told = capture_failures();
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(app->log_lines());
        EXPECT_EQ(told[0].rfind(lead, 0), 0u) << told[0];
        EXPECT_GT(told[0].size(), lead.size()) << "no reason: " << told[0];
        std::printf("%s\n", told[0].c_str());
    }
    // Plays the speech into the microphone and waits until the file at
    // `path` has grown by 2 s: the recording goes on.
    void expect_the_microphone_goes_on(const fs::path& path) {
        const auto before = fs::file_size(path);
        Player speech(dir.path() / "speech.wav", "mic_feed");
        EXPECT_TRUE(wait_for_audio(path, static_cast<double>(before - kWavHeader) / kBytesPerSecond + 2.0));
    }

    // Waits for the recording's end and answers how long after `since` the
    // page was told; fails the test when the event does not come. Prints when
    // the stream's failure was logged and when the page was told.
    Clock::duration wait_for_end(Clock::time_point since) {
        std::optional<Clock::duration> failed;
        const auto end = Clock::now() + 30s;
        while (Clock::now() < end && !app->wait_for("recording-error", 1, 10ms)) {
            if (failed) continue;
            for (const auto& line : app->log_lines())
                if (line.rfind("ERROR Stream error: ", 0) == 0) failed = Clock::now() - since;
        }
        const auto told = Clock::now() - since;
        EXPECT_EQ(app->count("recording-error"), 1u) << "no recording-error";
        std::printf("stream failure logged after %.3f s, recording-error after %.3f s\n",
                    failed ? std::chrono::duration<double>(*failed).count() : -1.0,
                    std::chrono::duration<double>(told).count());
        return told;
    }
    std::string error_text() const {
        for (const auto& e : app->events())
            if (e.name == "recording-error" && e.payload.is_string()) return e.payload.get<std::string>();
        return {};
    }

    // The stop after the end answers the file, which is complete and holds
    // the speech recorded before; a second stop answers "Not recording".
    void expect_ended_file(const std::string& name) {
        auto stopped = stop_answer();
        ASSERT_TRUE(stopped.reply.ok()) << stopped.reply.error();
        EXPECT_EQ(stopped.reply.value(), Json(file(name).string()));
        auto wav = read_wav(file(name));
        ASSERT_TRUE(wav);
        EXPECT_TRUE(wav->header_complete);
        EXPECT_GE(wav->frames(), static_cast<std::size_t>(48000 * kSpeechWritten));
        EXPECT_GT(band_db(file(name), kSpeechBand), -40);
        auto again = stop_answer();
        ASSERT_FALSE(again.reply.ok());
        EXPECT_EQ(again.reply.error(), "Not recording");
    }

    // A new recording on the microphone that holds the speech.
    void expect_new_recording_works(const std::string& name) {
        auto started = start_from_microphone(name);
        ASSERT_TRUE(started.reply.ok()) << started.reply.error();
        Player speech(dir.path() / "speech.wav", "mic_feed");
        ASSERT_TRUE(speech.started());
        speech.wait();
        auto stopped = stop_answer();
        ASSERT_TRUE(stopped.reply.ok()) << stopped.reply.error();
        EXPECT_GT(band_db(file(name), kSpeechBand), -40);
    }
};

// A stand-by that the microphone's loss ends before anything triggered it
// leaves no empty file, as a stand-by ended by Stop leaves none; the stop
// answers the path as it does after Stop.
TEST_F(RecorderLostDevice, AStandByEndedByTheMicrophonesLossLeavesNoEmptyFile) {
    PrivateRig rig;
    ASSERT_TRUE(rig.ready()) << rig.failure();
    ServerSwitch to_rig(rig.server());

    Json args = start_args("Test_Microphone", "standby");
    args["waitForSpeech"] = true;  // nothing plays and nobody speaks: it stands by
    auto started = start_answer(args);
    ASSERT_TRUE(started.reply.ok()) << started.reply.error();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(fs::exists(file("standby")));
    ASSERT_EQ(fs::file_size(file("standby")), kWavHeader);
    const std::string microphone = module_id("module-remap-source", "source_name=test_mic");
    ASSERT_FALSE(microphone.empty()) << pactl({"list", "short", "modules"});
    pactl({"unload-module", microphone});
    EXPECT_LT(wait_for_end(Clock::now()), kEventBound);
    EXPECT_FALSE(fs::exists(file("standby"))) << "an empty file is left";

    auto stopped = stop_answer();
    ASSERT_TRUE(stopped.reply.ok()) << stopped.reply.error();
    EXPECT_EQ(stopped.reply.value(), Json(file("standby").string()));
    EXPECT_FALSE(fs::exists(file("standby")));
}

TEST_F(RecorderLostDevice, TheMicrophonesDeviceUnloadedEndsTheRecordingAndANewOneWorksWhenItIsBack) {
    PrivateRig rig;
    ASSERT_TRUE(rig.ready()) << rig.failure();
    ServerSwitch to_rig(rig.server());

    auto started = start_from_microphone("unplugged");
    ASSERT_TRUE(started.reply.ok()) << started.reply.error();
    {
        Player speech(dir.path() / "speech.wav", "mic_feed");
        ASSERT_TRUE(wait_for_audio(file("unplugged"), kSpeechWritten));
        const std::string microphone = module_id("module-remap-source", "source_name=test_mic");
        ASSERT_FALSE(microphone.empty()) << pactl({"list", "short", "modules"});
        pactl({"unload-module", microphone});
        const auto unloaded = Clock::now();
        EXPECT_LT(wait_for_end(unloaded), kEventBound);
    }
    EXPECT_EQ(error_text().rfind("Microphone stream failed: ", 0), 0u) << error_text();
    EXPECT_FALSE(app_recorder().held().stream);
    EXPECT_FALSE(app_recorder().held().capture);
    expect_ended_file("unplugged");

    // The device is back: a new recording on it works.
    ASSERT_NE(pactl({"load-module", "module-remap-source", "master=mic_feed.monitor", "source_name=test_mic",
                     "source_properties=device.description=Test_Microphone"}),
              "");
    expect_new_recording_works("replugged");
    EXPECT_EQ(app->count("recording-error"), 1u);
}

TEST_F(RecorderLostDevice, TheServerKilledEndsTheRecordingAndANewServerRecordsAgain) {
    {
        PrivateRig rig;
        ASSERT_TRUE(rig.ready()) << rig.failure();
        ServerSwitch to_rig(rig.server());
        auto started = start_from_microphone("killed");
        ASSERT_TRUE(started.reply.ok()) << started.reply.error();
        Player speech(dir.path() / "speech.wav", "mic_feed");
        ASSERT_TRUE(wait_for_audio(file("killed"), kSpeechWritten));
        rig.kill_server();
        const auto killed = Clock::now();
        EXPECT_LT(wait_for_end(killed), kEventBound);
        EXPECT_EQ(error_text().rfind("Lost the connection to the sound server: ", 0), 0u) << error_text();
        expect_ended_file("killed");

        // Without a server a start answers an error and leaves nothing open.
        auto refused = start_from_microphone("no_server");
        EXPECT_FALSE(refused.reply.ok());
        EXPECT_FALSE(app_recorder().held().stream);
    }
    PrivateRig back;
    ASSERT_TRUE(back.ready()) << back.failure();
    ServerSwitch to_rig(back.server());
    expect_new_recording_works("server_back");
    EXPECT_EQ(app->count("recording-error"), 1u);
}

TEST_F(RecorderLostDevice, TheSystemAudiosSinkUnloadedEndsNothing) {
    PrivateRig rig;
    ASSERT_TRUE(rig.ready()) << rig.failure();
    ServerSwitch to_rig(rig.server());
    make_tone(dir.path() / "tone.wav", kTone, 60);
    Player tone(dir.path() / "tone.wav", "tavimor_test_sink", "org.tavimor.test.tone");
    ASSERT_TRUE(wait_for_application("org.tavimor.test.tone"));

    auto started = start_from_microphone("speakers_gone");
    ASSERT_TRUE(started.reply.ok()) << started.reply.error();
    ASSERT_TRUE(wait_for_audio(file("speakers_gone"), 1.0));
    auto captured_speakers = [] {
        for (const auto& s : our_source_outputs())
            if (s.find("|tavimor_test_sink.monitor|") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(captured_speakers()) << ::testing::PrintToString(our_source_outputs());
    const std::string speakers = module_id("module-null-sink", "sink_name=tavimor_test_sink");
    ASSERT_FALSE(speakers.empty());
    pactl({"unload-module", speakers});
    tone.stop();
    EXPECT_FALSE(captured_speakers());

    // The microphone goes on into the file after the capture's stream failed.
    const auto before = fs::file_size(file("speakers_gone"));
    expect_the_microphone_goes_on(file("speakers_gone"));
    EXPECT_EQ(app->count("recording-error"), 0u);
    EXPECT_TRUE(app_recorder().held().stream);
    // The capture's failure is one log line with the server's reason.
    expect_one_capture_failure("WARN [SCK] System audio stream of the output 'tavimor_test_sink' failed: ");
    auto stopped = stop_answer();
    ASSERT_TRUE(stopped.reply.ok()) << stopped.reply.error();
    const double from = static_cast<double>(before - kWavHeader) / kBytesPerSecond;
    EXPECT_GT(band_db(file("speakers_gone"), kSpeechBand, from), -40);
}

// Per application: the server ends the monitor of an application that
// still plays (here killed as a user's mixer may do). It is logged once with
// the reason, and the recording goes on with the microphone.
TEST_F(RecorderLostDevice, AnApplicationsMonitorKilledIsLoggedAndEndsNothing) {
    PrivateRig rig;
    ASSERT_TRUE(rig.ready()) << rig.failure();
    ServerSwitch to_rig(rig.server());
    make_tone(dir.path() / "tone.wav", kTone, 60);
    Player tone(dir.path() / "tone.wav", "tavimor_test_sink", "org.tavimor.test.tone");
    ASSERT_TRUE(wait_for_application("org.tavimor.test.tone"));

    auto started = start_from_microphone("monitor_killed", Json::array({"org.tavimor.test.absent"}));
    ASSERT_TRUE(started.reply.ok()) << started.reply.error();
    ASSERT_TRUE(wait_for_audio(file("monitor_killed"), 1.0));
    const auto monitors = our_source_output_ids("Tavimor AI system audio");
    ASSERT_EQ(monitors.size(), 1u) << pactl({"list", "source-outputs"});
    ASSERT_TRUE(kill_source_output(monitors[0]));

    expect_one_capture_failure("WARN [SCK] System audio stream of 'org.tavimor.test.tone' failed: ");

    expect_the_microphone_goes_on(file("monitor_killed"));
    EXPECT_EQ(app->count("recording-error"), 0u);
    auto stopped = stop_answer();
    ASSERT_TRUE(stopped.reply.ok()) << stopped.reply.error();
    EXPECT_EQ(capture_failures().size(), 1u) << ::testing::PrintToString(app->log_lines());
}

}  // namespace
}  // namespace tavimor::recorder
