// The recording commands on the fake host and the fake capture backend, with
// the real audio processor and WAV writer: what reaches the file in each
// sample format, pause and resume, stop, a second start refused, a stand-by without audio, the failures and
// what they leave behind, device choice and the log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include "lib/runtime.h"
#include "recorder/commands.h"
#include "recorder/fake_host.h"
#include "recorder/recording.h"
#include "system_audio/fake_capture.h"
#include "system_audio/system_audio_capture.h"
#include "support/process_lifetime.h"
#include "support/recording_app.h"
#include "unit/recorder_wav.h"

namespace tavimor::recorder {
namespace {

using namespace std::chrono_literals;
using system_audio::fake_backend;
using tavimor::testing::make_for_process;
using tavimor::testing::read_wav;
using tavimor::testing::RecordingApp;
using tavimor::testing::TempDir;

// An upper bound for every wait on the fake stream or on events; each wait returns as soon as its
// condition holds, so the bound only matters when something hangs.
constexpr auto kWait = 30s;

// Shareable content as the fake capture reports it: one display and one application for each
// bundle id, with ids counting up from 100.
system_audio::ShareableContent speakers_with(std::vector<std::string> bundle_ids) {
    system_audio::ShareableContent c;
    c.displays.push_back(system_audio::Display{1, "speakers", "speakers.monitor"});
    std::uint32_t id = 100;
    for (auto& b : bundle_ids) c.applications.push_back(system_audio::Application{id++, std::move(b), ""});
    return c;
}

// A fake input device offering one range of `channels` channels between 8,000 and 96,000 Hz in
// `format`; without arguments it is stereo F32.
fake::DeviceSpec mic(std::string name, SampleFormat format = SampleFormat::F32, std::uint16_t channels = 2) {
    fake::DeviceSpec d;
    d.name = std::move(name);
    d.ranges = {fake::range(channels, 8000, 96000, format)};
    return d;
}

// Matches whole lines exactly, never a substring.
bool contains_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test starts with a reset fake host and capture backend, with one running application in the
// capture's content, and with an app and recorder made by make_for_process; TearDown ends whatever
// recording a failed assertion left open.
class RecorderCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fake::host().reset();
        fake_backend().reset();
        fake_backend().set_content(speakers_with({"org.example.player"}));
        // The capture's refresher keeps the app for up to one interval after
        // the stop, so it lives for the rest of the process.
        app = make_for_process<RecordingApp>();
        recorder = make_for_process<Recorder>();
    }
    void TearDown() override {
        (void)stop_recording(*app, *recorder);
        fake::host().reset();
    }

    // A start into the test's own folder in "meeting" mode; without `name` the recorder picks its
    // default name, which later tests show as recording_<seconds>.wav.
    StartOptions options(std::string device, std::optional<std::string> name = std::nullopt) {
        StartOptions o;
        o.device_id = std::move(device);
        o.save_path = dir.path().string();
        o.custom_filename = std::move(name);
        o.mode = "meeting";
        return o;
    }

    // A meeting recording into "standby.wav" that stands by for system audio,
    // which the fake capture never delivers; its stream has delivered 0.2 s.
    void start_stand_by() {
        auto device = mic("Fake Mic");
        device.pace = 1.0;
        device.signal = fake::sine(440, 0.4f);
        fake::host().set_devices({device});
        StartOptions o = options("Fake Mic", std::string("standby"));
        // Waiting with mode "meeting" stands by for system audio, as the waiting-line test shows.
        o.wait_for_speech = true;
        ASSERT_TRUE(start_recording(*app, *recorder, o));
        // The frames show the stream is running; held back in stand-by, they never reach the file,
        // which is why the stop removes it.
        ASSERT_TRUE(fake::host().last_stream()->wait_frames(9600, kWait));
        // The file exists from the start, before any audio, and it is this file that the stand-by
        // tests expect to be removed.
        ASSERT_TRUE(std::filesystem::exists(dir.path() / "standby.wav"));
    }

    RecordingApp* app = nullptr;
    Recorder* recorder = nullptr;
    // The save folder; several tests expect it to hold only what they put there.
    TempDir dir;
};

// For each sample format and channel count, the same sine must come out of the 16-bit WAV within
// the case's tolerance.
TEST_F(RecorderCommands, EverySampleFormatReachesTheFileConverted) {
    struct Case {
        SampleFormat format;
        std::uint16_t channels;
        int tolerance;  // in 16-bit steps, for the format's own rounding
    };
    for (const Case c : {Case{SampleFormat::F32, 2, 1}, Case{SampleFormat::I16, 1, 1}, Case{SampleFormat::U16, 2, 2},
                         Case{SampleFormat::I16, 3, 1}}) {
        SCOPED_TRACE(std::string(sample_format_name(c.format)) + " x" + std::to_string(c.channels));
        auto device = mic("Fake Mic", c.format, c.channels);
        // Marked as default as well as matching by name.
        device.is_default = true;
        device.signal = fake::sine(440, 0.5f, 48000);  // one second: inside the 1.5 s written in any case
        fake::host().set_devices({device});

        // Every loop pass asks for the same name; the checks use whatever path the stop returns.
        ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic", std::string("fmt"))));
        auto probe = fake::host().last_stream();
        ASSERT_TRUE(probe);
        // The stream is opened in the device's own format, so the conversion under test is the
        // recorder's.
        EXPECT_EQ(probe->format, c.format);
        // The whole finite signal has been delivered before the stop, so all 48,000 frames can be
        // in the file.
        ASSERT_TRUE(probe->wait_ended(kWait));
        auto path = stop_recording(*app, *recorder);
        ASSERT_TRUE(path) << path.error();

        auto wav = read_wav(*path);
        ASSERT_TRUE(wav);
        EXPECT_TRUE(wav->header_complete);
        EXPECT_EQ(wav->sample_rate, 48000u);
        EXPECT_EQ(wav->channels, c.channels);
        EXPECT_EQ(wav->bits, 16);
        ASSERT_EQ(wav->frames(), 48000u);
        int worst = 0;
        for (std::size_t i = 0; i < wav->frames(); ++i) {
            // A 0.5-amplitude 440 Hz sine scaled by 32767 and truncated toward zero; frame 0
            // expects 0, and frame 27 (near a quarter period) expects about 0.5 x 0.99996 x 32767,
            // or 16382.
            const double expected = 0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000) * 32767;
            for (std::uint16_t ch = 0; ch < c.channels; ++ch) {
                // Samples are interleaved: frame i, channel ch sits at i * channels + ch.
                const int got = wav->samples[i * c.channels + ch];
                worst = std::max(worst, std::abs(got - static_cast<int>(expected)));
            }
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// System audio delivered through the fake capture is mixed into the microphone signal and counts
// as activity, so three seconds of microphone silence are all kept.
TEST_F(RecorderCommands, SystemAudioFromTheCaptureIsMixedAndKeepsTheFileGoing) {
    auto device = mic("Fake Mic", SampleFormat::F32, 2);
    device.signal = fake::silence(3 * 48000);  // three seconds of silence, past the 1.5 s margin
    // Before each microphone buffer the "other applications" deliver as many
    // stereo frames at 0.25.
    device.before_buffer = [](std::uint64_t, std::size_t frames) {
        // frames * 2 floats: interleaved stereo, every sample 0.25.
        std::vector<float> block(frames * 2, 0.25f);
        fake_backend().deliver(block);
    };
    fake::host().set_devices({device});

    ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic", std::string("mixed"))));
    ASSERT_TRUE(fake::host().last_stream()->wait_ended(kWait));
    auto path = stop_recording(*app, *recorder);
    ASSERT_TRUE(path) << path.error();
    auto wav = read_wav(*path);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->frames(), 3u * 48000u);  // nothing dropped: system audio counts as activity
    // What the capture delivered before the microphone's first buffer is
    // not mixed (it would stay as a lag); from the second buffer on it is.
    const std::size_t first_buffer = 2 * device.buffer_frames;
    for (std::size_t i = 0; i < first_buffer; ++i) ASSERT_EQ(wav->samples[i], 0) << i;
    // The expected level is 0.25 x 0.8 x 32767, about 6553.4, truncated to 6553, with 1 step of
    // tolerance.
    const int expected = static_cast<int>(0.25f * 0.8f * 32767.0f);
    // An odd stride of 4801 alternates between the left and right channel, so both are checked.
    for (std::size_t i = first_buffer; i < wav->samples.size(); i += 4801) EXPECT_NEAR(wav->samples[i], expected, 1) << i;
}

// Pause halts the device stream but leaves the system capture running; resume makes the stream
// deliver again.
TEST_F(RecorderCommands, PauseStopsDeliveryAndResumeRestartsIt) {
    auto device = mic("Fake Mic");
    device.pace = 1.0;  // real time
    device.signal = fake::sine(300, 0.3f);
    fake::host().set_devices({device});
    ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic")));
    auto probe = fake::host().last_stream();
    // 4,800 frames is a tenth of a second at 48 kHz.
    ASSERT_TRUE(probe->wait_frames(4800, kWait));

    ASSERT_TRUE(pause_recording(*app, *recorder));
    const auto frozen = probe->frames();
    EXPECT_FALSE(probe->playing());
    std::this_thread::sleep_for(200ms);
    // At real-time pace, 200 ms of a running stream would add about 9,600 frames, so an unchanged
    // count shows delivery really stopped.
    EXPECT_EQ(probe->frames(), frozen);  // no buffer after the pause returned
    EXPECT_EQ(fake_backend().stops(), 0u);  // the capture keeps running

    ASSERT_TRUE(resume_recording(*app, *recorder));
    // Delivery goes on from where it stopped.
    EXPECT_TRUE(probe->wait_frames(frozen + 4800, kWait));

    const auto lines = app->log_lines();
    const std::vector<std::string> expected = {"INFO Pausing recording...", "SUCCESS Recording paused.",
                                               "INFO Resuming recording...", "SUCCESS Recording resumed."};
    // Only the pause and resume lines are picked out, in the order they were logged, so other
    // lines in between don't affect the check.
    std::vector<std::string> seen;
    for (const auto& l : lines)
        if (contains_line(expected, l)) seen.push_back(l);
    EXPECT_EQ(seen, expected);
}

// A pause the device refuses returns the device's own text unchanged, and no success line is
// logged.
TEST_F(RecorderCommands, PauseAndResumeFailuresAreTheDevicesText) {
    auto device = mic("Fake Mic");
    device.pause_error = "pause refused";
    fake::host().set_devices({device});
    ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic")));
    auto paused = pause_recording(*app, *recorder);
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error(), "pause refused");
    EXPECT_FALSE(contains_line(app->log_lines(), "SUCCESS Recording paused."));
    // held() exposes what the recorder keeps; a stream still held means the failed pause did not
    // end the recording.
    EXPECT_TRUE(recorder->held().stream);  // the recording goes on
}

// The stop answers only once the stream is released and the WAV header is finished, so the file
// can be read the moment the path comes back.
TEST_F(RecorderCommands, StopAnswersThePathOnceTheFileIsComplete) {
    auto device = mic("Fake Mic");
    device.pace = 1.0;
    device.signal = fake::sine(440, 0.4f);
    fake::host().set_devices({device});
    ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic", std::string("meeting"))));
    auto probe = fake::host().last_stream();
    // 0.2 s of audio, so the file holds audio and is kept.
    ASSERT_TRUE(probe->wait_frames(9600, kWait));

    auto path = stop_recording(*app, *recorder);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (dir.path() / "meeting.wav").string());
    EXPECT_TRUE(probe->released());
    auto wav = read_wav(*path);  // read the moment the answer is there
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->header_complete);
    EXPECT_GE(wav->frames(), 9600u);
    // The capture started with the recording is stopped exactly once.
    EXPECT_EQ(fake_backend().stops(), 1u);
    EXPECT_FALSE(recorder->held().stream);
    EXPECT_FALSE(recorder->held().capture);
    EXPECT_FALSE(recorder->held().path);
    const auto lines = app->log_lines();
    ASSERT_GE(lines.size(), 2u);
    // The stop's two lines are the last in the log.
    EXPECT_EQ(lines[lines.size() - 2], "INFO Stopping recording...");
    EXPECT_EQ(lines.back(), "SUCCESS Recording stopped. Saved to: " + *path);

    // The first stop cleared everything, so a second has nothing to stop.
    auto again = stop_recording(*app, *recorder);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Not recording");
}

// A fresh app and recorder, apart from the fixture's: each command logs its INFO line and then
// fails with "Not recording", with no error line after it.
TEST_F(RecorderCommands, NothingToStopPauseOrResume) {
    RecordingApp fresh;
    Recorder empty;
    auto stopped = stop_recording(fresh, empty);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Not recording");
    auto paused = pause_recording(fresh, empty);
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error(), "Not recording");
    auto resumed = resume_recording(fresh, empty);
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error(), "Not recording");
    EXPECT_EQ(fresh.log_lines(), (std::vector<std::string>{"INFO Stopping recording...", "INFO Pausing recording...",
                                                           "INFO Resuming recording..."}));
}

// A second start while recording is refused before it opens a stream, a file or a capture, and the
// first recording is left running.
TEST_F(RecorderCommands, ASecondStartIsRefusedAndTheOpenRecordingGoesOn) {
    auto device = mic("Fake Mic");
    device.pace = 1.0;
    device.signal = fake::sine(440, 0.4f);
    fake::host().set_devices({device});
    ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic", std::string("first"))));
    auto first = fake::host().last_stream();
    ASSERT_TRUE(first->wait_frames(4800, kWait));

    auto second = start_recording(*app, *recorder, options("Fake Mic", std::string("second")));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kAlreadyRecording);
    EXPECT_FALSE(first->released());
    EXPECT_EQ(fake::host().streams().size(), 1u);  // no second device stream was opened
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "second.wav"));
    // The capture was started once, for the first recording, and the refusal released nothing.
    EXPECT_EQ(fake_backend().starts(), 1u);
    EXPECT_EQ(fake_backend().releases(), 0u);

    // The first recording keeps going into its own file and is stopped as usual.
    const auto frames_at_refusal = first->frames();
    ASSERT_TRUE(first->wait_frames(frames_at_refusal + 4800, kWait));
    auto path = stop_recording(*app, *recorder);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (dir.path() / "first.wav").string());
    auto wav = read_wav(*path);
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->header_complete);
    // The file covers audio from before and after the refusal.
    EXPECT_GE(wav->frames(), frames_at_refusal + 4800);
    EXPECT_EQ(fake_backend().stops(), 1u);
}

// The stop returns the stand-by's path even though it removed the file, which held no audio.
TEST_F(RecorderCommands, AStandByStoppedBeforeAnyAudioLeavesNoFile) {
    start_stand_by();
    auto path = stop_recording(*app, *recorder);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (dir.path() / "standby.wav").string());
    EXPECT_FALSE(std::filesystem::exists(*path));
    // The path is cleared, as after any stop.
    EXPECT_FALSE(recorder->held().path);

    // A recording that holds audio keeps its file.
    ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic", std::string("kept"))));
    ASSERT_TRUE(fake::host().last_stream()->wait_frames(4800, kWait));
    auto kept = stop_recording(*app, *recorder);
    ASSERT_TRUE(kept);
    auto wav = read_wav(*kept);
    ASSERT_TRUE(wav);
    EXPECT_GE(wav->frames(), 4800u);
}

TEST_F(RecorderCommands, ARecordingNeverReplacesAnEarlierOne) {
    auto device = mic("Fake Mic");
    device.pace = 1.0;
    device.signal = fake::sine(440, 0.4f);
    fake::host().set_devices({device});
    // The same meeting joined twice, the second time with an earlier
    // recording's MP3 already beside the name it would take next.
    std::ofstream(dir.path() / "Standup_2.mp3") << "earlier mp3";
    std::vector<std::string> paths;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic", std::string("Standup"))));
        ASSERT_TRUE(fake::host().last_stream()->wait_frames(4800, kWait));
        auto path = stop_recording(*app, *recorder);
        ASSERT_TRUE(path) << path.error();
        paths.push_back(*path);
    }
    // The second round skips "Standup_2" because "Standup_2.mp3" exists, although the recording
    // itself is a WAV, and takes "Standup_3.wav".
    EXPECT_EQ(paths, (std::vector<std::string>{(dir.path() / "Standup.wav").string(),
                                               (dir.path() / "Standup_3.wav").string()}));
    for (const auto& path : paths) {
        auto wav = read_wav(path);
        ASSERT_TRUE(wav) << path;
        EXPECT_TRUE(wav->header_complete);
        EXPECT_GE(wav->frames(), 4800u) << path;
    }
    // 11 bytes is "earlier mp3": the earlier file is untouched.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "Standup_2.mp3"), 11u);

    // Default names within one second: every second's name is taken already.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Takes "recording_<s>.wav" for every second from now to two minutes on, so whatever second
    // the start lands in, its default name is already taken and needs a suffix.
    for (long long s = now; s < now + 120; ++s)
        std::ofstream(dir.path() / ("recording_" + std::to_string(s) + ".wav")) << "earlier";
    StartOptions o = options("Fake Mic");
    ASSERT_TRUE(start_recording(*app, *recorder, o));
    ASSERT_TRUE(fake::host().last_stream()->wait_frames(4800, kWait));  // a file without audio is removed
    auto path = stop_recording(*app, *recorder);
    ASSERT_TRUE(path);
    const std::string name = std::filesystem::path(*path).filename().string();
    // The first suffix tried is _2.
    EXPECT_TRUE(name.ends_with("_2.wav")) << name;
    EXPECT_TRUE(read_wav(*path));
    // 7 bytes is "earlier": none of the taken files was replaced.
    for (long long s = now; s < now + 120; ++s)
        EXPECT_EQ(std::filesystem::file_size(dir.path() / ("recording_" + std::to_string(s) + ".wav")), 7u);
}

// A start whose stream fails in any of three ways returns the device's text, holds no stream or
// path, and keeps the capture it already started, with its stream, so that the next stop can stop
// it.
TEST_F(RecorderCommands, AStartThatFailsAtTheStreamLeavesTheCaptureForTheNextStop) {
    struct Case {
        const char* name;
        std::function<void(fake::DeviceSpec&)> script;
        const char* error;
    };
    // I32 is the only format the third device offers, and the recorder does not accept it.
    const std::vector<Case> cases = {
        {"open refused", [](fake::DeviceSpec& d) { d.open_error = "device busy"; }, "device busy"},
        {"start refused", [](fake::DeviceSpec& d) { d.play_error = "cannot start"; }, "cannot start"},
        {"format not accepted", [](fake::DeviceSpec& d) { d.ranges = {fake::range(2, 8000, 48000, SampleFormat::I32)}; },
         "Unsupported sample format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::host().reset();
        fake_backend().reset();
        // No running applications in the capture's content.
        fake_backend().set_content(speakers_with({}));
        auto device = mic("Fake Mic");
        c.script(device);
        fake::host().set_devices({device});

        auto started = start_recording(*app, *recorder, options("Fake Mic", std::string(c.name)));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
        EXPECT_FALSE(recorder->held().stream);
        EXPECT_FALSE(recorder->held().path);
        ASSERT_TRUE(recorder->held().capture);
        EXPECT_TRUE(recorder->held().capture_has_stream);
        // Each stream the host opened was released again.
        for (const auto& probe : fake::host().streams()) EXPECT_TRUE(probe->released());
        // The file made for the start held no audio and is gone.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / (std::string(c.name) + ".wav")));
        // The folder is empty: the removed file was the only thing the start made.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

        // The stop still fails with "Not recording", since nothing records, but it stops the
        // capture left behind.
        auto stopped = stop_recording(*app, *recorder);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), "Not recording");
        EXPECT_EQ(fake_backend().stops(), 1u);
        EXPECT_FALSE(recorder->held().capture);
    }
}

// A start whose code throws (here the stream's open, as a thread that cannot
// be created would) is answered through the command table with the
// command's failure and an error line, and leaves the recorder as it was:
// with nothing recording, nothing is open and no file is left; with a
// recording running, it goes on and its stop answers its own file.
TEST_F(RecorderCommands, AStartThatThrowsIsAnsweredAndLeavesTheRecorderAsItWas) {
    // Built once, on this test's first run, with this test's recorder; both passes of the loop
    // dispatch through it.
    static const std::vector<CommandSpec> table = commands(*recorder);
    for (const bool recording_before : {false, true}) {
        SCOPED_TRACE(recording_before ? "a recording running" : "nothing running");
        fake::host().reset();
        fake_backend().reset();
        fake_backend().set_content(speakers_with({}));
        auto throwing = mic("Throwing Mic");
        // The fake device's stream open throws with this text instead of returning an error.
        throwing.open_exception = "Resource temporarily unavailable";
        // "Fake Mic" serves the first recording, "Throwing Mic" the start under test.
        fake::host().set_devices({mic("Fake Mic"), throwing});
        if (recording_before) {
            ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic", std::string("first"))));
            // Its first audio, so that its stop below has a file to answer.
            ASSERT_TRUE(fake::host().last_stream()->wait_frames(4800, kWait));
        }
        // Raw pointers: a kept reference would keep the stream (and its file) open.
        const auto* stream_before = recorder->held().stream;
        // Raw pointers only compare identity before and after the failed start.
        const auto* capture_before = recorder->held().capture;
        const auto path_before = recorder->held().path;
        // A baseline, since a running first recording may already have counted stops.
        const auto stops_before = fake_backend().stops();

        // Kept in a shared_ptr so that the respond callback, a copyable lambda, fulfils the same
        // promise however often it is copied.
        auto answer = std::make_shared<std::promise<Reply>>();
        Request request;
        request.command = "start_recording";
        // The keys are the command's camelCase arguments for the StartOptions fields.
        request.args = Json{{"deviceId", "Throwing Mic"}, {"savePath", dir.path().string()},
                            {"customFilename", "second"}, {"mode", "meeting"}};
        request.app = app;
        request.respond = [answer](Reply reply) { answer->set_value(std::move(reply)); };
        // The reply arrives through respond, not as this call's result, so the test waits on the
        // future.
        ASSERT_TRUE(dispatch_command(table, std::move(request)));
        auto future = answer->get_future();
        ASSERT_EQ(future.wait_for(kWait), std::future_status::ready) << "the call is answered";
        const Reply reply = future.get();
        ASSERT_FALSE(reply.ok());
        if (recording_before) {
            // An open recording is never touched: the start is refused before it opens anything.
            EXPECT_EQ(reply.error(), kAlreadyRecording);
        } else {
            // The thrown text is wrapped with the command's name, and the same text is logged as
            // an error line.
            EXPECT_EQ(reply.error(), "Command start_recording failed: Resource temporarily unavailable");
            EXPECT_TRUE(contains_line(app->log_lines(), "ERROR " + reply.error()));
        }

        EXPECT_EQ(recorder->held().stream, stream_before);
        EXPECT_EQ(recorder->held().capture, capture_before);
        EXPECT_EQ(recorder->held().path, path_before);
        // With nothing recording, the start had started its own capture and must stop it after the
        // throw; with a recording running, the refusal comes first and stops nothing.
        EXPECT_EQ(fake_backend().stops(), stops_before + (recording_before ? 0 : 1)) << "the start's own capture is stopped";
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "second.wav")) << "no file is left";

        // The stop shows the recorder's state: the first recording still ends with its own file,
        // or nothing is recording at all.
        auto stopped = stop_recording(*app, *recorder);
        if (recording_before) {
            ASSERT_TRUE(stopped) << stopped.error();
            EXPECT_EQ(*stopped, (dir.path() / "first.wav").string());
            auto wav = read_wav(*stopped);
            ASSERT_TRUE(wav);
            EXPECT_TRUE(wav->header_complete);
        } else {
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error(), "Not recording");
        }
    }
}

// A save folder that does not exist fails with the writer's error before any stream or capture
// starts, and no folder is created.
TEST_F(RecorderCommands, AMissingFolderAnswersTheWritersErrorAndLeavesNothingOpen) {
    fake::host().set_devices({mic("Fake Mic")});
    StartOptions o = options("Fake Mic", std::string("x"));
    o.save_path = (dir.path() / "no" / "such" / "folder").string();
    auto started = start_recording(*app, *recorder, o);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));  // no folder is made
    EXPECT_TRUE(fake::host().streams().empty());
    EXPECT_EQ(fake_backend().starts(), 0u);
    EXPECT_FALSE(recorder->held().stream);
    EXPECT_FALSE(recorder->held().capture);
    EXPECT_FALSE(recorder->held().path);
    // rfind at position 0 tests for the prefix: the failure is answered to the caller, not logged
    // as an error.
    for (const auto& line : app->log_lines()) EXPECT_NE(line.rfind("ERROR", 0), 0u) << line;
}

TEST_F(RecorderCommands, APathOrFileNameWithANulByteIsRefusedBeforeAnyFileIsTouched) {
    // Cut at the NUL, "<dir>/victim.txt\0/sub" would name the file victim.txt.
    fake::host().set_devices({mic("Fake Mic")});
    // A file that a path cut at the NUL would name; it must keep its content.
    const auto victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    const std::string nul(1, '\0');
    struct Case {
        std::optional<std::string> save_path;
        std::optional<std::string> file_name;
        std::string error;
    };
    // The error texts show the NUL as a backslash and a zero, so the reader sees where it was.
    const Case cases[] = {
        {victim.string() + nul + "/sub", std::string("x"),
         "Save path contains a NUL byte: " + victim.string() + "\\0/sub"},
        {dir.path().string(), "victim.txt" + nul + "x", "File name contains a NUL byte: victim.txt\\0x"},
    };
    for (const auto& c : cases) {
        StartOptions o = options("Fake Mic");
        o.save_path = c.save_path;
        o.custom_filename = c.file_name;
        auto started = start_recording(*app, *recorder, o);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
        // Refused before a stream is opened.
        EXPECT_TRUE(fake::host().streams().empty());
        EXPECT_FALSE(recorder->held().path);
    }
    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    // Only victim.txt is left in the folder: no recording file was created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// Only an exact, case-sensitive match on a named input device is chosen; anything else falls back
// to the default device.
TEST_F(RecorderCommands, DeviceChoice) {
    auto named = [](std::string name) { return mic(std::move(name)); };
    fake::DeviceSpec output_only = named("Speakers");
    output_only.ranges.clear();
    fake::DeviceSpec unnamed = named("Broken");
    unnamed.name_error = "name unreadable";
    fake::DeviceSpec fallback = named("Default Mic");
    fallback.is_default = true;
    // Two devices share the name "USB Mic"; a match must still open exactly one stream.
    const auto all = std::vector<fake::DeviceSpec>{output_only, unnamed, named("USB Mic"), named("USB Mic"), fallback};

    struct Case {
        std::string device_id;
        std::string chosen;
    };
    // Lower case, a trailing blank, an empty id, a device without input ranges and a device whose
    // name cannot be read all fall back to the default, as does an unknown name.
    for (const auto& c : {Case{"USB Mic", "USB Mic"}, Case{"usb mic", "Default Mic"}, Case{"USB Mic ", "Default Mic"},
                          Case{"", "Default Mic"}, Case{"Speakers", "Default Mic"}, Case{"Broken", "Default Mic"},
                          Case{"Nothing at all", "Default Mic"}}) {
        SCOPED_TRACE("\"" + c.device_id + "\"");
        fake::host().reset();
        fake::host().set_devices(all);
        ASSERT_TRUE(start_recording(*app, *recorder, options(c.device_id)));
        ASSERT_EQ(fake::host().streams().size(), 1u);
        EXPECT_EQ(fake::host().last_stream()->device, c.chosen);
        ASSERT_TRUE(stop_recording(*app, *recorder));
    }

    fake::host().reset();
    // With no match and no default, the start fails.
    fake::host().set_devices({named("USB Mic")});  // and no default
    auto none = start_recording(*app, *recorder, options("Other"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No input device found");
    // A default that the device service could not tell is that failure, with
    // its kind, never "none".
    fake::host().set_default_error(Err("The sound server did not answer within 3 seconds", ErrorKind::TimedOut));
    auto untold = start_recording(*app, *recorder, options("Other"));
    ASSERT_FALSE(untold);
    EXPECT_EQ(untold.error(), "The sound server did not answer within 3 seconds");
    EXPECT_EQ(untold.error_kind(), ErrorKind::TimedOut);
    fake::host().set_default_error(std::nullopt);

    // A listing error is returned even when a name is given.
    fake::host().set_list_error("device service down");
    auto listed = start_recording(*app, *recorder, options("USB Mic"));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "device service down");

    fake::host().reset();
    auto ranges_fail = named("USB Mic");
    ranges_fail.ranges_error = "configurations unreadable";
    fake::DeviceSpec no_ranges = named("Empty");
    no_ranges.ranges.clear();
    // "Empty" is the default but is absent from the list and offers no ranges.
    no_ranges.listed = false;
    no_ranges.is_default = true;
    fake::host().set_devices({ranges_fail, no_ranges});
    auto empty = start_recording(*app, *recorder, options("Other"));  // the default offers no range
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "No supported input configurations found");

    fake::host().reset();
    // Now the device with unreadable ranges is the default, and its error is returned as it
    // stands.
    ranges_fail.is_default = true;
    fake::host().set_devices({ranges_fail});
    auto unreadable = start_recording(*app, *recorder, options("Other"));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "configurations unreadable");
}

// Lists only devices that have input ranges and a readable name, with the name as both id and
// name, non-ASCII names included.
TEST_F(RecorderCommands, GetInputDevicesListsNamedInputDevices) {
    fake::DeviceSpec output_only = mic("Speakers");
    output_only.ranges.clear();
    fake::DeviceSpec unnamed = mic("Broken");
    unnamed.name_error = "unreadable";
    fake::host().set_devices({mic("USB Mic"), output_only, unnamed, mic("Übergabe Mic")});
    auto devices = get_input_devices();
    ASSERT_TRUE(devices);
    EXPECT_EQ(Json(*devices), Json::parse(R"([{"id":"USB Mic","name":"USB Mic"},
                                              {"id":"Übergabe Mic","name":"Übergabe Mic"}])"));
    // A listing error is returned unchanged.
    fake::host().set_list_error("device service down");
    auto failed = get_input_devices();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "device service down");
}

// For device ids taken as aggregate devices no system capture is started, so system audio is not
// recorded twice; the cases show the match is case-sensitive, and "BlackHole" matches inside a
// longer id.
TEST_F(RecorderCommands, AggregateDeviceIdsMakeNoCapture) {
    auto fallback = mic("Built-in Mic");
    fallback.is_default = true;
    fake::host().set_devices({fallback, mic("Tavimor Audio")});
    struct Case {
        std::string device_id;
        bool capture;
    };
    for (const auto& c : {Case{"Tavimor Audio", false}, Case{"My BlackHole 2ch", false}, Case{"tavimor audio", true},
                          Case{"blackhole", true}, Case{"Built-in Mic", true}}) {
        SCOPED_TRACE(c.device_id);
        fake_backend().reset();
        fake_backend().set_content(speakers_with({}));
        // A separate app for each case, so the aggregate line is checked for that case alone.
        RecordingApp* log = make_for_process<RecordingApp>();
        ASSERT_TRUE(start_recording(*log, *recorder, options(c.device_id)));
        EXPECT_EQ(fake_backend().starts(), c.capture ? 1u : 0u);
        EXPECT_EQ(recorder->held().capture != nullptr, c.capture);
        EXPECT_EQ(contains_line(log->log_lines(), "INFO Aggregate device detected. Disabling internal System Audio "
                                                  "Capture to prevent doubling."),
                  !c.capture);
        ASSERT_TRUE(stop_recording(*log, *recorder));
    }
}

// Start logs its steps in a fixed order and passes the excluded applications to the capture's
// filter.
TEST_F(RecorderCommands, StartLogsItsStepsAndForwardsTheExclusions) {
    auto device = mic("Fake Mic", SampleFormat::F32, 1);
    fake::host().set_devices({device});
    fake_backend().set_content(speakers_with({"com.blocked.app", "org.kept"}));
    StartOptions o = options("Fake Mic", std::string("log"));
    // The log shows the excluded id lower-cased to "com.blocked" and matched against the bundle id
    // "com.blocked.app"; "org.kept" is not excluded.
    o.excluded_apps = {"COM.BLOCKED"};
    ASSERT_TRUE(start_recording(*app, *recorder, o));
    const std::string path = (dir.path() / "log.wav").string();
    const std::vector<std::string> expected = {
        "INFO Starting recording [Mode: meeting] on device: Fake Mic",
        "INFO Selected Audio Config: 1 Channels, 48000 Hz",
        "INFO Saving recording to: " + path,
        "TRACE [SCK] build_filter_with_content started.",
        "DEBUG [SCK] Excluded Apps Config: [\"COM.BLOCKED\"]",
        "DEBUG [SCK] Found 2 running applications.",
        "DEBUG [SCK] Excluding App: 'com.blocked.app' (Matches: 'com.blocked')",
        "INFO System Audio Capture started.",
        "SUCCESS Recording started. File: " + path,
    };
    auto lines = app->log_lines();
    // Only the first lines are compared; more may follow.
    lines.resize(std::min(lines.size(), expected.size()));
    EXPECT_EQ(lines, expected);
    ASSERT_EQ(fake_backend().filters().size(), 1u);
    // The capture is set to the sample rate chosen for the microphone.
    EXPECT_EQ(fake_backend().last_config()->sample_rate, 48000u);
    EXPECT_EQ(*recorder->held().path, path);
}

TEST_F(RecorderCommands, CaptureFailureIsAWarningAndTheRecordingGoesOn) {
    fake::host().set_devices({mic("Fake Mic")});
    // The backend fails with "Access denied", but the warning carries the recorder's own text,
    // "Failed to get content".
    fake_backend().set_fetch_error("Access denied");
    ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic")));
    EXPECT_TRUE(contains_line(app->log_lines(), "WARN System Audio Capture failed (Permissions?): Failed to get content"));
    ASSERT_TRUE(recorder->held().capture);  // stored without a stream
    // Held without a stream, so a stop has nothing to stop in the capture.
    EXPECT_FALSE(recorder->held().capture_has_stream);
    EXPECT_TRUE(recorder->held().stream);
    ASSERT_TRUE(stop_recording(*app, *recorder));
    EXPECT_EQ(fake_backend().stops(), 0u);  // nothing to stop
}

// Only the exact mode "voice" is waited on by speech; "Voice" and "meeting" wait on system audio,
// and without waiting no WAITING line is logged.
TEST_F(RecorderCommands, WaitingLineNamesTheTrigger) {
    fake::host().set_devices({mic("Fake Mic")});
    struct Case {
        bool wait;
        std::string mode;
        std::optional<std::string> line;
    };
    for (const auto& c : {Case{true, "voice", "INFO Recording started in WAITING mode (Trigger: Speech)."},
                          Case{true, "meeting", "INFO Recording started in WAITING mode (Trigger: System Audio)."},
                          Case{true, "Voice", "INFO Recording started in WAITING mode (Trigger: System Audio)."},
                          Case{false, "voice", std::nullopt}}) {
        SCOPED_TRACE(c.mode + (c.wait ? " waiting" : ""));
        RecordingApp* log = make_for_process<RecordingApp>();
        StartOptions o = options("Fake Mic");
        o.wait_for_speech = c.wait;
        o.mode = c.mode;
        ASSERT_TRUE(start_recording(*log, *recorder, o));
        bool any = false;
        // Any line containing WAITING, so that none may appear when the start does not wait.
        for (const auto& l : log->log_lines()) any = any || l.find("WAITING") != std::string::npos;
        EXPECT_EQ(any, c.line.has_value());
        if (c.line) {
            EXPECT_TRUE(contains_line(log->log_lines(), *c.line));
        }
        ASSERT_TRUE(stop_recording(*log, *recorder));
    }
}

// An app that looks, at the moment "recording-error" is sent, at the file and
// at the recorder's state: both must be finished by then.
class EndCheckingApp : public RecordingApp {
public:
    EndCheckingApp(const Recorder& recorder, std::filesystem::path file) : recorder_(recorder), file_(std::move(file)) {}
    // Records the state at the moment "recording-error" is emitted, before passing the event on,
    // so the tests can check that the recording was already finished when the page was told.
    void emit(const std::string& event, const Json& payload) override {
        if (event == "recording-error") {
            stream_released_at_event = !recorder_.held().stream;
            wav_at_event = read_wav(file_);
        }
        RecordingApp::emit(event, payload);
    }
    // Set only when "recording-error" is emitted; empty until then.
    std::optional<testing::Wav> wav_at_event;
    bool stream_released_at_event = false;

private:
    Recorder recorder_;
    std::filesystem::path file_;
};

TEST_F(RecorderCommands, AFailedStreamEndsTheRecordingAsAStopWouldAndTheNextStopAnswersItsFile) {
    auto device = mic("Fake Mic");
    device.pace = 1.0;
    device.signal = fake::sine(440, 0.4f);
    fake::host().set_devices({device});
    const auto file = dir.path() / "ended.wav";
    auto* ending = make_for_process<EndCheckingApp>(*recorder, file);
    ASSERT_TRUE(start_recording(*ending, *recorder, options("Fake Mic", std::string("ended"))));
    auto probe = fake::host().last_stream();
    ASSERT_TRUE(probe->wait_frames(9600, kWait));

    ::testing::internal::CaptureStderr();
    // Runs the stream's error callback, which writes its line to the captured standard error.
    probe->raise_error("device unplugged");
    ASSERT_TRUE(ending->wait_for("recording-error", 1, kWait));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "an error occurred on stream: device unplugged\n");
    const auto events = ending->events();
    EXPECT_EQ(events.back().name, "recording-error");
    EXPECT_EQ(events.back().payload, Json("device unplugged"));
    // Finished before the page was told: the stream released, the file complete.
    EXPECT_TRUE(ending->stream_released_at_event);
    ASSERT_TRUE(ending->wav_at_event);
    EXPECT_TRUE(ending->wav_at_event->header_complete);
    EXPECT_GE(ending->wav_at_event->frames(), 9600u);
    EXPECT_TRUE(probe->released());
    // The capture is out of the recorder's state by the time of the event.
    EXPECT_FALSE(recorder->held().capture);
    // The capture, out of the state already, is stopped after the event.
    for (int i = 0; i < 3000 && fake_backend().stops() == 0; ++i) std::this_thread::sleep_for(10ms);
    // Polled for up to 30 s, then exactly one stop must have come.
    EXPECT_EQ(fake_backend().stops(), 1u);
    EXPECT_FALSE(recorder->held().path);
    EXPECT_TRUE(contains_line(ending->log_lines(), "ERROR Stream error: device unplugged"));
    EXPECT_TRUE(contains_line(ending->log_lines(), "ERROR Recording ended: device unplugged. Saved to: " + file.string()));
    // The recording has ended, so pause and resume fail.
    EXPECT_FALSE(pause_recording(*ending, *recorder));
    EXPECT_FALSE(resume_recording(*ending, *recorder));

    // The first stop after the failure answers the ended recording's file, once.
    auto stopped = stop_recording(*ending, *recorder);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, file.string());
    EXPECT_EQ(ending->log_lines().back(), "SUCCESS Recording stopped. Saved to: " + file.string());
    auto again = stop_recording(*ending, *recorder);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Not recording");

    // The next recording starts and stops as usual.
    ASSERT_TRUE(start_recording(*ending, *recorder, options("Fake Mic", std::string("next"))));
    ASSERT_TRUE(fake::host().last_stream()->wait_frames(4800, kWait));
    auto next = stop_recording(*ending, *recorder);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, (dir.path() / "next.wav").string());
    // One event for the whole test: the second recording raised none.
    EXPECT_EQ(ending->count("recording-error"), 1u);
}

// A stand-by that a failure ends before it recorded anything leaves no file,
// as one ended by Stop leaves none: both ends answer the path of the removed
// file.
TEST_F(RecorderCommands, AStandByEndedByAFailureLeavesNoEmptyFile) {
    start_stand_by();
    auto probe = fake::host().last_stream();
    const auto file = dir.path() / "standby.wav";

    ::testing::internal::CaptureStderr();
    probe->raise_error("device unplugged");
    ASSERT_TRUE(app->wait_for("recording-error", 1, kWait));
    (void)::testing::internal::GetCapturedStderr();
    // Ended by the failure before any audio, the file is removed, as a stop would have removed it.
    EXPECT_FALSE(std::filesystem::exists(file)) << "the empty file is removed";
    auto stopped = stop_recording(*app, *recorder);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, file.string());
    // Nothing else is left in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The child process of the test below: a recording whose file may not grow
// past kFileLimit bytes. Runs only where that test starts it.
constexpr const char* kDiskFullFolder = "TAVIMOR_TEST_DISK_FULL_FOLDER";
// At 48 kHz stereo 16-bit, a second is 192,000 bytes; with the 44-byte WAV header, two half-second
// blocks take 192,044 bytes and fit, while a third would need 288,044.
constexpr rlim_t kFileLimit = 200000;  // about one second at 48 kHz stereo

// Runs only in the process started by the test below, which names the folder in the environment;
// anywhere else it is skipped.
TEST_F(RecorderCommands, DiskFullChild) {
    const char* folder = std::getenv(kDiskFullFolder);
    if (!folder) GTEST_SKIP() << "the child of AWriteThatFailsEndsTheRecordingAsALostDeviceDoes";
    auto device = mic("Fake Mic");
    device.pace = 1.0;
    // Ten seconds of signal, so the stream is still running when the file hits its limit.
    device.signal = fake::sine(440, 0.4f, 10 * 48000);
    // System audio in every buffer keeps every buffer written.
    device.before_buffer = [](std::uint64_t, std::size_t frames) {
        std::vector<float> block(frames * 2, 0.25f);
        fake_backend().deliver(block);
    };
    fake::host().set_devices({device});
    const auto file = std::filesystem::path(folder) / "full.wav";
    auto* ending = make_for_process<EndCheckingApp>(*recorder, file);
    StartOptions o = options("Fake Mic", std::string("full"));
    o.save_path = folder;
    ASSERT_TRUE(start_recording(*ending, *recorder, o));
    auto probe = fake::host().last_stream();
    // Two half-second blocks fit under the limit, the third does not: its
    // write fails once the stream has delivered it.
    ASSERT_TRUE(probe->wait_frames(3 * 24000, kWait));
    const auto third_block = std::chrono::steady_clock::now();
    ASSERT_TRUE(ending->wait_for("recording-error", 1, kWait));
    EXPECT_LT(std::chrono::steady_clock::now() - third_block, 3s) << "the page is told within 3 s";
    const auto events = ending->events();
    const std::string text = "Writing the recording failed: File too large (os error 27)";
    EXPECT_EQ(events.back().payload, Json(text));
    EXPECT_TRUE(ending->stream_released_at_event);
    ASSERT_TRUE(ending->wav_at_event);
    EXPECT_TRUE(ending->wav_at_event->header_complete);
    // 48,000 frames are the two blocks that fit under the limit.
    EXPECT_EQ(ending->wav_at_event->frames(), 48000u) << "the header covers exactly what was written";
    EXPECT_TRUE(probe->released());
    // No recording is open after the failed write.
    EXPECT_FALSE(recorder->recording_open());
    EXPECT_TRUE(contains_line(ending->log_lines(), "ERROR Recording ended: " + text + ". Saved to: " + file.string()));

    auto stopped = stop_recording(*ending, *recorder);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, file.string());
    auto wav = read_wav(file);
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->header_complete);
    EXPECT_EQ(wav->frames(), 48000u);
    EXPECT_EQ(ending->count("recording-error"), 1u);
}

// A write that fails (as on a full disk: the process's files may not grow
// past kFileLimit, SIGXFSZ ignored so that the write answers EFBIG) ends the
// recording as a lost device does. In a fresh process of this test program,
// so that nothing else of the test runs under the limit.
TEST(RecorderDiskFull, AWriteThatFailsEndsTheRecordingAsALostDeviceDoes) {
    TempDir dir;
    int pipe_fds[2];
    // The read end closes on exec; the write end goes to descriptors 1 and 2 through dup2, whose
    // copies don't close on exec, so the child's test output reaches the pipe.
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const std::string filter = "--gtest_filter=RecorderCommands.DiskFullChild";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits alike, so the child cannot raise it again.
        const rlimit limit{kFileLimit, kFileLimit};
        // Exit codes 120 and 121 tell a failed setrlimit from a failed exec; either fails the exit
        // check below.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(120);
        ::setenv(kDiskFullFolder, dir.path().c_str(), 1);
        // Runs this same test program again with a filter that selects only the child test.
        char* const argv[] = {const_cast<char*>("recorder_commands_test"), const_cast<char*>(filter.c_str()), nullptr};
        ::execv("/proc/self/exe", argv);
        ::_exit(121);
    }
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    // Reads until end of file, which comes only once every write end is closed, which is why the
    // parent closes its own copy first.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, std::size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    // A SKIPPED line would mean the child did not get the folder and tested nothing.
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

// While the object lives no thread can be created in this process: a new
// thread's stack is made larger than any address space, so pthread_create
// fails with EAGAIN as it does when the system has no threads left.
class NoNewThreads {
public:
    NoNewThreads() {
        // The current default thread attributes are saved so the destructor can restore them.
        if (pthread_getattr_default_np(&saved_) != 0) return;
        saved_valid_ = true;
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        // A stack of 2^60 bytes, more than any address space can hold.
        active_ = pthread_attr_setstacksize(&huge, std::size_t{1} << 60) == 0 && pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    ~NoNewThreads() {
        // Restores only what the constructor changed.
        if (active_) pthread_setattr_default_np(&saved_);
        if (saved_valid_) pthread_attr_destroy(&saved_);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;
    bool active() const { return active_; }

private:
    pthread_attr_t saved_{};
    bool saved_valid_ = false, active_ = false;
};

// Keeps every idle runtime worker busy until the object goes, so that the
// next task needs a new thread. Answers false from fill() when a task could
// still be given a new thread (no NoNewThreads in force).
class BusyWorkers {
public:
    // Submits up to 256 tasks that each block on the shared future; the first that try_spawn
    // refuses means every worker is busy and no new one can be made, answered as true.
    bool fill() {
        for (int i = 0; i < 256; ++i) {
            if (!runtime::try_spawn([held = held_] { held.wait(); })) return true;
        }
        return false;
    }
    // Setting the promise releases every blocked task.
    ~BusyWorkers() { release_.set_value(); }

private:
    std::promise<void> release_;
    // Declared after release_ so that the promise exists when its future is taken; each task holds
    // a copy.
    std::shared_future<void> held_ = release_.get_future().share();
};

// A stream that fails when no thread can be created for the recording's
// end: nothing escapes its error callback (from the sound server's callback
// that would end the process); the reason is logged, the page is told as
// usual, and its Stop ends the recording, which answers its complete file,
// also while threads still cannot be created.
TEST_F(RecorderCommands, AStreamThatFailsWhenNoThreadCanBeCreatedIsToldAndItsStopEndsTheRecording) {
    auto device = mic("Fake Mic");
    device.pace = 1.0;
    device.signal = fake::sine(440, 0.4f);
    fake::host().set_devices({device});
    const auto file = dir.path() / "no_thread.wav";
    ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic", std::string("no_thread"))));
    auto probe = fake::host().last_stream();
    ASSERT_TRUE(probe->wait_frames(9600, kWait));
    {
        NoNewThreads no_threads;
        // Without this, thread creation would still work and the test would prove nothing.
        ASSERT_TRUE(no_threads.active());
        BusyWorkers busy;
        // Fill only after NoNewThreads, so that the runtime cannot grow new workers.
        ASSERT_TRUE(busy.fill()) << "threads can still be created";

        ::testing::internal::CaptureStderr();
        probe->raise_error("device unplugged");
        ASSERT_TRUE(app->wait_for("recording-error", 1, kWait));
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(app->events().back().payload, Json("device unplugged"));
        EXPECT_TRUE(contains_line(app->log_lines(), "ERROR Stream error: device unplugged"));
        // The error line gives the thread failure's text and says that Stop ends the recording.
        EXPECT_TRUE(contains_line(app->log_lines(), "ERROR Could not end the recording after it failed: "
                                                    "Resource temporarily unavailable (os error 11). Stop ends it."))
            << ::testing::PrintToString(app->log_lines());
        // Still open: the stop is what ends it.
        EXPECT_TRUE(recorder->held().stream);
        EXPECT_FALSE(probe->released());

        // The stop ends the recording even while no new thread can be made.
        auto stopped = stop_recording(*app, *recorder);
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(*stopped, file.string());
        EXPECT_TRUE(probe->released());
        EXPECT_FALSE(recorder->held().stream);
        EXPECT_FALSE(recorder->held().capture);
    }
    // Outside the scope threads can be created again, and the file is complete.
    auto wav = read_wav(file);
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->header_complete);
    EXPECT_GE(wav->frames(), 9600u);
    EXPECT_FALSE(stop_recording(*app, *recorder));
    EXPECT_EQ(app->count("recording-error"), 1u);
}

// A recording that a failure ended and no stop collected does not block the next start, and the
// next stop answers the new file, not the old one.
TEST_F(RecorderCommands, AnEndedRecordingThatNoStopCollectedIsNotAnsweredForTheNextOne) {
    auto device = mic("Fake Mic");
    device.pace = 1.0;
    fake::host().set_devices({device});
    ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic", std::string("first"))));
    // Raised before any wait: the failure may come at any point of the start.
    fake::host().last_stream()->raise_error("gone");
    ASSERT_TRUE(app->wait_for("recording-error", 1, kWait));
    ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic", std::string("second"))));
    auto stopped = stop_recording(*app, *recorder);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, (dir.path() / "second.wav").string());
    EXPECT_FALSE(stop_recording(*app, *recorder));
    auto first = read_wav(dir.path() / "first.wav");  // kept on disk, complete
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->header_complete);
}

// Over 20 rounds a stream failure races the user's stop, with a yield on odd rounds to shift the
// timing; whichever wins, the stop answers the file once and at most one event is sent.
TEST_F(RecorderCommands, AStreamThatFailsAsTheUserStopsIsAnsweredOnceEitherWay) {
    auto device = mic("Fake Mic");
    device.pace = 1.0;
    fake::host().set_devices({device});
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "race" + std::to_string(round);
        const std::size_t events_before = app->count("recording-error");
        ASSERT_TRUE(start_recording(*app, *recorder, options("Fake Mic", name)));
        auto probe = fake::host().last_stream();
        // 480 frames, 10 ms at 48 kHz.
        ASSERT_TRUE(probe->wait_frames(480, kWait));
        probe->raise_error("gone");
        if (round % 2) std::this_thread::yield();
        auto stopped = stop_recording(*app, *recorder);
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(*stopped, (dir.path() / (name + ".wav")).string());
        auto wav = read_wav(*stopped);
        ASSERT_TRUE(wav);
        EXPECT_TRUE(wav->header_complete);
        auto again = stop_recording(*app, *recorder);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "Not recording");
        // At most one event per round: if the stop wins, there may be none.
        EXPECT_LE(app->count("recording-error"), events_before + 1);
    }
}

// Without a folder the recording goes to "Tavimor AI" in the documents
// folder (here the test's HOME/Documents), which outlasts a restart, never
// to the temporary folder.
TEST_F(RecorderCommands, BlankOrMissingFolderRecordsIntoTheDefaultFolder) {
    fake::host().set_devices({mic("Fake Mic")});
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    // These three variables are saved so that they can be restored at the end.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", dir.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    const auto folder_in_force = dir.path() / "Documents" / "Tavimor AI";
    // No folder, an empty string, and blanks including an ideographic space (U+3000) all count as
    // no folder.
    for (const std::optional<std::string>& folder : {std::optional<std::string>{}, std::optional<std::string>(""),
                                                     std::optional<std::string>(" \t\u3000 ")}) {
        StartOptions o = options("Fake Mic", std::string("tmp"));
        o.save_path = folder;
        ASSERT_TRUE(start_recording(*app, *recorder, o));
        auto path = stop_recording(*app, *recorder);
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, (folder_in_force / "tmp.wav").string());
        std::filesystem::remove(*path);  // so that the next round may take the name again
    }
    // The default name's seconds must fall between before and after.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    StartOptions o = options("Fake Mic");
    o.save_path.reset();
    ASSERT_TRUE(start_recording(*app, *recorder, o));
    auto path = stop_recording(*app, *recorder);
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    // Restored before the assertions below, so a failing assertion cannot leave HOME or TMPDIR
    // changed.
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // TMPDIR pointed into the test folder, so any use of the temporary folder would have created
    // "tmp" there.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tmp")) << "nothing in the temporary folder";
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), folder_in_force);
    const std::string name = std::filesystem::path(*path).filename().string();
    ASSERT_EQ(name.rfind("recording_", 0), 0u) << name;
    // Drops the 10-character "recording_" and the 4-character ".wav": "recording_123.wav", 17
    // characters long, gives substr(10, 3), "123".
    const long long secs = std::stoll(name.substr(10, name.size() - 14));
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, after);
    EXPECT_EQ(name.substr(name.size() - 4), ".wav");
}

}  // namespace
}  // namespace tavimor::recorder
