// The recording commands through the registry against the PulseAudio daemon:
// the virtual microphone is fed with espeak-ng speech while other clients
// (paplay with application ids of their own) play tones on the default sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

#include <pulse/simple.h>

#include "audio_processor/audio_processor.h"
#include "integration/recorder_pulse_fixture.h"
#include "recorder/recording.h"

namespace tavimor::recorder {
namespace {

using namespace std::chrono_literals;
using namespace tavimor::testing;

constexpr int kBlockedTone = 5000;
constexpr int kKeptTone = 7000;

// The lock keeps the players of other tests on the shared server out of
// these recordings.
class RecorderPulse : public RecorderCommandsTest {
protected:
    RecorderPulse()
        : RecorderCommandsTest(
              "Good morning everyone. This is the weekly planning meeting. Let us look at the numbers.") {}

    PulseTestLock lock;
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

// Where a tone at `frequency`, played for `seconds_played` during the
// recording at `path`, is missing from its channel 1, counted in windows of
// 10 ms: in all, and the longest gap between its first and last window (the
// file is complete across a gap shorter than the processor's hangover).
struct MissingTone {
    double seconds = 0;
    double longest_gap = 0;
};
MissingTone missing_tone(const fs::path& path, int frequency, double seconds_played) {
    auto wav = read_wav(path);
    if (!wav) {
        ADD_FAILURE() << "no WAV file at " << path;
        return {seconds_played, seconds_played};
    }
    const auto left = wav->channel(0);
    const std::size_t window = wav->sample_rate / 100;
    std::size_t present = 0, gap = 0, longest = 0;
    for (std::size_t at = 0; at + window <= left.size(); at += window) {
        const std::vector<float> slice(left.begin() + static_cast<std::ptrdiff_t>(at),
                                       left.begin() + static_cast<std::ptrdiff_t>(at + window));
        if (band_level(slice, wav->sample_rate, frequency, 0, -1, window - 1) > 0.1) {
            if (present > 0) longest = std::max(longest, gap);
            ++present;
            gap = 0;
        } else {
            ++gap;
        }
    }
    return {seconds_played - static_cast<double>(present) / 100, static_cast<double>(longest) / 100};
}

// An application the user excluded that opens a stream during the recording
// (a new call, a new media element) is left out from its first sample on.
TEST_F(RecorderPulse, AnExcludedApplicationThatStartsDuringTheRecordingIsNeverInTheFile) {
    make_tone(dir.path() / "kept.wav", kKeptTone, 10);
    make_tone(dir.path() / "late.wav", kBlockedTone, 5);
    Player kept(dir.path() / "kept.wav", "tavimor_test_sink", "org.tavimor.test.kept");
    ASSERT_TRUE(wait_for_application("org.tavimor.test.kept"));

    start(start_args("Test_Microphone", "late_join", Json::array({"org.tavimor.test.late"})));
    ASSERT_TRUE(app->wait_for("vad-event", 1, 20s));  // it records
    {
        Player late(dir.path() / "late.wav", "tavimor_test_sink", "org.tavimor.test.late.player");
        ASSERT_TRUE(wait_for_application("org.tavimor.test.late.player"));
        late.wait();
    }
    const fs::path path = stop();

    const double heard = 5 - missing_tone(path, kBlockedTone, 5).seconds;
    std::printf("the excluded application's 5 s: %.2f s in the file, its band at %.1f dB\n", heard,
                band_db(path, tone_band(kBlockedTone)));
    EXPECT_GT(band_db(path, tone_band(kKeptTone)), -25);
    EXPECT_LT(band_db(path, tone_band(kBlockedTone)), -60);
}

// The ways a recording captures system audio: the whole default output, or,
// with an exclusion list (here naming an application that does not play),
// one stream per application.
struct CaptureMode {
    const char* name;
    Json excluded;
};
const CaptureMode kWholeOutput{"whole output", Json::array()};
const CaptureMode kPerApplication{"per application", Json::array({"org.tavimor.test.absent"})};

// A headset plugged in mid-call: the far side's stream moves to the new
// output, which becomes the default. The recording keeps the far side but
// for the moment the server needs to deliver the moved stream, in both
// capture modes.
TEST_F(RecorderPulse, AStreamMovedToANewDefaultOutputKeepsTheFarSide) {
    constexpr int kFarSide = 5000;
    constexpr double kSeconds = 12;
    make_tone(dir.path() / "far.wav", kFarSide, kSeconds);
    for (const CaptureMode& mode : {kWholeOutput, kPerApplication}) {
        SCOPED_TRACE(mode.name);
        Headset headset;
        ASSERT_TRUE(headset.loaded());
        // On PulseAudio a null sink that nothing asks for short periods
        // renders in periods of 2 s, so a stream moved there would reach any
        // monitor up to 2 s late; a sound card renders at once. Silent loops
        // stand in. PipeWire's null sinks drive the graph in short periods
        // themselves (and it has no null source for the loops).
        std::optional<SilentLoop> speakers_periods, headset_periods;
        if (!on_pipewire()) {
            speakers_periods.emplace("tavimor_test_sink");
            headset_periods.emplace(Headset::kSink);
            ASSERT_TRUE(speakers_periods->loaded());
            ASSERT_TRUE(headset_periods->loaded());
        }
        start(start_args("Test_Microphone", std::string("switch_") + (mode.excluded.empty() ? "whole" : "apps"),
                         mode.excluded));
        {
            Player far(dir.path() / "far.wav", "tavimor_test_sink", "org.tavimor.test.far");
            ASSERT_TRUE(wait_for_application("org.tavimor.test.far"));
            std::this_thread::sleep_for(4s);  // into the call
            ASSERT_TRUE(headset.take_over("org.tavimor.test.far"));
            far.wait();
        }
        std::this_thread::sleep_for(500ms);  // the tone's end reaches the file
        const MissingTone lost = missing_tone(stop(), kFarSide, kSeconds);
        std::printf("%s: %.2f s of the far side's %.0f s missing, the longest gap %.2f s\n", mode.name, lost.seconds,
                    kSeconds, lost.longest_gap);
        // The switch's own gap stays under 0.3 s (seen: up to 0.08 s, where
        // PipeWire's whole output opens the new default's monitor, also under
        // the sanitizers on two busy cores); the total leaves room for what a
        // loaded machine costs here and there (the processor drops what a
        // capture delivers too late; seen: up to 0.05 s).
        EXPECT_LT(lost.longest_gap, 0.3) << mode.name;
        EXPECT_LT(lost.seconds, 0.5) << mode.name;
        // A stream's monitor that ends with the stream's move or end is no
        // failure of the capture.
        for (const auto& line : app->log_lines())
            EXPECT_EQ(line.find("[SCK] System audio"), std::string::npos) << line;
    }
}

// The index of the sink input of the application `bundle_id` on any sink,
// as text; empty when none shows within 10 s.
std::string sink_input_of(const std::string& bundle_id) {
    for (int i = 0; i < 200; ++i) {
        const std::string text = pactl({"list", "sink-inputs"});
        const std::string head = "Sink Input #";
        for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
            const std::size_t end = text.find(head, at + 1);
            const std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (block.find("application.id = \"" + bundle_id + "\"") != std::string::npos)
                return block.substr(head.size(), block.find('\n') - head.size());
        }
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

// Per application, the far side is recorded whichever output it plays to
// while the default output stays on the speakers: a call the user moves to
// the headset, and one that starts there. The whole output records the
// default output alone.
TEST_F(RecorderPulse, PerApplicationTheFarSideIsRecordedOnAnOutputThatIsNotTheDefault) {
    constexpr int kFarSide = 5000;
    constexpr double kSeconds = 8;
    make_tone(dir.path() / "far.wav", kFarSide, kSeconds);
    make_tone(dir.path() / "speakers.wav", kKeptTone, kSeconds + 4);
    Headset headset;
    ASSERT_TRUE(headset.loaded());
    std::optional<SilentLoop> speakers_periods, headset_periods;  // see the test above
    if (!on_pipewire()) {
        speakers_periods.emplace("tavimor_test_sink");
        headset_periods.emplace(Headset::kSink);
        ASSERT_TRUE(speakers_periods->loaded());
        ASSERT_TRUE(headset_periods->loaded());
    }
    struct Case {
        const char* name;
        CaptureMode mode;
        bool moved;  // else it plays on the headset from its start
        bool recorded;
    };
    const Case cases[] = {
        {"per application, moved to the headset", kPerApplication, true, true},
        {"per application, started on the headset", kPerApplication, false, true},
        {"whole output, started on the headset", kWholeOutput, false, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Something on the speakers all along, so the file has audio in each case.
        Player speakers(dir.path() / "speakers.wav", "tavimor_test_sink", "org.tavimor.test.speakers");
        ASSERT_TRUE(wait_for_application("org.tavimor.test.speakers"));
        start(start_args("Test_Microphone", "elsewhere_" + std::to_string(++round), c.mode.excluded));
        ASSERT_TRUE(app->wait_for("vad-event", app->count("vad-event") + 1, 20s));  // it records
        {
            const std::string id = "org.tavimor.test.far." + std::to_string(round);
            Player far(dir.path() / "far.wav", c.moved ? "tavimor_test_sink" : Headset::kSink, id);
            const std::string input = sink_input_of(id);
            ASSERT_FALSE(input.empty());
            if (c.moved) {
                std::this_thread::sleep_for(3s);  // into the call
                run_tool("pactl", {"move-sink-input", input, Headset::kSink});
            }
            far.wait();
        }
        std::this_thread::sleep_for(500ms);  // the tone's end reaches the file
        const fs::path path = stop();
        EXPECT_GT(band_db(path, tone_band(kKeptTone)), -25);
        const MissingTone lost = missing_tone(path, kFarSide, kSeconds);
        std::printf("%s: %.2f s of the far side's %.0f s missing, the longest gap %.2f s\n", c.name, lost.seconds,
                    kSeconds, lost.longest_gap);
        if (c.recorded) {
            // As for a move to a new default output (the test above).
            EXPECT_LT(lost.longest_gap, 0.3);
            EXPECT_LT(lost.seconds, 0.5);
        } else {
            EXPECT_LT(band_db(path, tone_band(kFarSide)), -60);
        }
    }
}

TEST_F(RecorderPulse, ADeviceOfferingFortyFourAndFortyEightKiloHertzRecordsAtFortyEight) {
    // The virtual microphone runs at the server's rate (PulseAudio's 44,100
    // Hz; PipeWire's graph runs at 48,000); the server converts to any rate
    // the stream asks for.
    if (!on_pipewire()) {
        ASSERT_NE(pactl({"list", "short", "sources"}).find("test_mic\tmodule-remap-source.c\ts16le 2ch 44100Hz"),
                  std::string::npos);
    }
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
    // A recording that never took audio leaves no file: wait for the first.
    ASSERT_TRUE(app->wait_for("vad-event", 1, 20s));
    auto corked = [] {
        for (const auto& s : our_source_outputs())
            if (s.rfind("Tavimor AI recording|", 0) == 0) return s.substr(s.rfind('|') + 1);
        return std::string("<none>");
    };
    EXPECT_EQ(corked(), "no");
    auto paused = call(*app, "pause_recording", Json::object());
    ASSERT_TRUE(paused.reply.ok()) << paused.reply.error();
    EXPECT_EQ(paused.reply.value(), nullptr);
    EXPECT_EQ(corked(), "yes");
    auto resumed = call(*app, "resume_recording", Json::object());
    ASSERT_TRUE(resumed.reply.ok()) << resumed.reply.error();
    EXPECT_EQ(corked(), "no");
    auto wav = read_wav(stop());
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->header_complete);
    EXPECT_EQ(corked(), "<none>");  // stop released the stream
}

TEST_F(RecorderPulse, ASecondStartIsRefusedAndTheFirstRecordingGoesOn) {
    start(start_args("Test_Microphone", "first"));
    ASSERT_TRUE(app->wait_for("vad-event", 1, 20s));  // the first recording has audio
    auto second = start_answer(start_args("Test_Microphone", "second"));
    ASSERT_FALSE(second.reply.ok());
    EXPECT_EQ(second.reply.error(), recorder::kAlreadyRecording);
    EXPECT_FALSE(fs::exists(dir.path() / "second.wav"));
    std::size_t recordings = 0, captures = 0;
    for (const auto& s : our_source_outputs()) {
        recordings += s.rfind("Tavimor AI recording|", 0) == 0;
        captures += s.rfind("Tavimor AI system audio|", 0) == 0;
    }
    EXPECT_EQ(recordings, 1u);
    EXPECT_EQ(captures, 1u);
    EXPECT_EQ(stop(), dir.path() / "first.wav");
    auto first = read_wav(dir.path() / "first.wav");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->header_complete);
    EXPECT_GT(first->frames(), 0u);
    auto again = stop_answer();
    ASSERT_FALSE(again.reply.ok());
    EXPECT_EQ(again.reply.error(), "Not recording");
    EXPECT_TRUE(our_source_outputs().empty());
}

TEST_F(RecorderPulse, AMissingFolderAnswersTheWritersErrorAndLeavesNothingOpen) {
    Json args = start_args("Test_Microphone", "x");
    args["savePath"] = (dir.path() / "missing" / "folder").string();
    auto a = start_answer(args);
    ASSERT_FALSE(a.reply.ok());
    EXPECT_EQ(a.reply.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(our_source_outputs().empty());
    auto stopped = stop_answer();
    EXPECT_EQ(stopped.reply.error(), "Not recording");
}

TEST_F(RecorderPulse, InputDevicesAreTheSourcesButNotTheMonitors) {
    auto a = call(*app, "get_input_devices", Json::object());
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

// Beeps (0.2 s, amplitude 0.5) at `beep_hz` starting at `beeps` seconds over
// a steady tone of `bed_hz` at `bed_amplitude`: `seconds` of 48 kHz stereo.
std::vector<float> beep_samples(double seconds, int beep_hz, const std::vector<double>& beeps, int bed_hz = 0,
                                double bed_amplitude = 0) {
    constexpr std::uint32_t rate = 48000;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = bed_amplitude * std::sin(2 * std::numbers::pi * bed_hz * t);
        for (double at : beeps)
            if (t >= at && t < at + 0.2) v += 0.5 * std::sin(2 * std::numbers::pi * beep_hz * (t - at));
        out[2 * i] = out[2 * i + 1] = static_cast<float>(v);
    }
    return out;
}


// A 48 kHz stereo WAV file of beep_samples(...).
void write_beeps(const fs::path& path, double seconds, int beep_hz, const std::vector<double>& beeps, int bed_hz = 0,
                 double bed_amplitude = 0) {
    auto writer = audio_processor::WavWriter::create(path, 48000, 2);
    ASSERT_TRUE(writer) << writer.error();
    const auto samples = beep_samples(seconds, beep_hz, beeps, bed_hz, bed_amplitude);
    std::vector<std::int16_t> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(), audio_processor::sample_to_i16);
    (*writer)->lock().write_samples(pcm);
}

// The steps in which tone_onsets looks for a tone's start.
constexpr double kOnsetWindowSeconds = 0.005;

// The times (seconds into `left`) at which a tone of `frequency` begins: the
// first window of 5 ms whose level passes 0.1 after at least 0.1 s below it.
std::vector<double> tone_onsets(const std::vector<float>& left, std::uint32_t rate, double frequency) {
    constexpr double window_s = kOnsetWindowSeconds;
    const auto window = static_cast<std::size_t>(window_s * rate);
    std::vector<double> onsets;
    double quiet = 1.0;  // seconds below the threshold so far
    for (std::size_t at = 0; at + window <= left.size(); at += window) {
        const double from = static_cast<double>(at) / rate;
        const bool loud = band_level(left, rate, frequency, from, from + 2 * window_s, window) > 0.1;
        if (loud && quiet >= 0.1) onsets.push_back(from);
        quiet = loud ? 0 : quiet + window_s;
    }
    return onsets;
}

// Where the microphone's and the speakers' beeps begin in the recording at
// `path` (channel 1), and both as text for failure messages.
struct BeepOnsets {
    std::vector<double> microphone, speakers;
    std::string text;
};
BeepOnsets beep_onsets(const fs::path& path, int microphone_hz, int speakers_hz) {
    BeepOnsets out;
    auto wav = read_wav(path);
    if (!wav) {
        ADD_FAILURE() << "no WAV file at " << path;
        return out;
    }
    const auto left = wav->channel(0);
    out.microphone = tone_onsets(left, wav->sample_rate, microphone_hz);
    out.speakers = tone_onsets(left, wav->sample_rate, speakers_hz);
    out.text = "microphone " + ::testing::PrintToString(out.microphone) + ", speakers " +
               ::testing::PrintToString(out.speakers);
    return out;
}

// One beep played into the microphone and, at the same moment of its file,
// one into the speakers, before and after a pause: the two stay as far apart
// after the pause as before it, and what played during the pause (a third
// beep on the speakers) is not in the file. A quiet steady tone on the
// speakers keeps every buffer in the file. Both players have a deep buffer
// (a player that runs dry delays the rest of its sound) and a silent loop
// keeps the speakers' sink rendering in short periods; the players start
// first, so that the recording starts on sinks that already run.
TEST_F(RecorderPulse, AfterAPauseSystemAudioIsInStepWithTheMicrophoneAgain) {
    constexpr int kMicBeep = 1000, kSpeakerBeep = 3000;
    write_beeps(dir.path() / "mic.wav", 18, kMicBeep, {4, 14.5});
    write_beeps(dir.path() / "speakers.wav", 18, kSpeakerBeep, {4, 9.5, 14.5}, 400, 0.05);

    SilentLoop short_periods("tavimor_test_sink");
    ASSERT_TRUE(short_periods.loaded());
    Player mic(dir.path() / "mic.wav", "mic_feed");
    Player speakers(dir.path() / "speakers.wav", "tavimor_test_sink", "org.tavimor.test.beeps", 250);
    ASSERT_TRUE(wait_for_application("org.tavimor.test.beeps"));
    // The files' time line, give or take the players' start.
    const auto played = std::chrono::steady_clock::now();
    start(start_args("Test_Microphone", "paused_sync", Json::array()));
    std::this_thread::sleep_until(played + 6500ms);  // the first beeps are over
    auto paused = call(*app, "pause_recording", Json::object());
    ASSERT_TRUE(paused.reply.ok()) << paused.reply.error();
    std::this_thread::sleep_until(played + 12500ms);  // the speakers' beep at 9.5 s played meanwhile
    auto resumed = call(*app, "resume_recording", Json::object());
    ASSERT_TRUE(resumed.reply.ok()) << resumed.reply.error();
    mic.wait();
    speakers.wait();
    const fs::path path = stop();

    const auto [mic_beeps, speaker_beeps, found] = beep_onsets(path, kMicBeep, kSpeakerBeep);
    ASSERT_EQ(mic_beeps.size(), 2u) << found;
    ASSERT_EQ(speaker_beeps.size(), 2u) << "the beep of the pause is not written: " << found;
    const double before = speaker_beeps[0] - mic_beeps[0];
    const double after = speaker_beeps[1] - mic_beeps[1];
    std::printf("speakers after the microphone by %.3f s before the pause, %.3f s after it\n", before, after);
    EXPECT_NEAR(after, before, 0.05) << "apart by " << before << " s before the pause, " << after << " s after it";
}


// Plays two sounds of equal length into two sinks in step, from one thread:
// both streams have the same buffering and are written 10 ms at a time in
// turn, so each starts playing when the other does, within a write. Its
// start is the common time line the recording is checked against.
class TwinPlayer {
public:
    TwinPlayer(const std::string& sink_a, std::vector<float> a, const std::string& sink_b, std::vector<float> b)
        : thread_([=, this, a = std::move(a), b = std::move(b)] { ok_ = play(sink_a, a, sink_b, b); }) {}
    // Waits until both have been played out; false when a stream failed.
    bool wait() {
        if (thread_.joinable()) thread_.join();
        return ok_;
    }
    ~TwinPlayer() { wait(); }

private:
    static bool play(const std::string& sink_a, const std::vector<float>& a, const std::string& sink_b,
                     const std::vector<float>& b) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
        const pa_buffer_attr attr = ahead_by_100ms(spec);
        int error = 0;
        pa_simple* sa = pa_simple_new(nullptr, "twin player", PA_STREAM_PLAYBACK, sink_a.c_str(), "a", &spec, nullptr,
                                      &attr, &error);
        pa_simple* sb = pa_simple_new(nullptr, "twin player", PA_STREAM_PLAYBACK, sink_b.c_str(), "b", &spec, nullptr,
                                      &attr, &error);
        bool ok = sa && sb && a.size() == b.size();
        constexpr std::size_t chunk = 480 * 2;  // 10 ms
        for (std::size_t at = 0; ok && at < a.size(); at += chunk) {
            const std::size_t n = std::min(chunk, a.size() - at) * sizeof(float);
            ok = pa_simple_write(sa, a.data() + at, n, &error) == 0 && pa_simple_write(sb, b.data() + at, n, &error) == 0;
        }
        if (ok) ok = pa_simple_drain(sa, &error) == 0 && pa_simple_drain(sb, &error) == 0;
        if (sa) pa_simple_free(sa);
        if (sb) pa_simple_free(sb);
        return ok;
    }

    bool ok_ = false;
    std::thread thread_;
};

// A recording started before anything plays: a beep played into the
// microphone and, in step with it, one into the speakers (over a quiet tone
// that keeps every buffer in the file) are as far apart in the file as they
// were played, within 50 ms, from the recording's start on: what the capture
// delivered before the microphone's first buffer is no lag. Per
// application, a paused application beside the one that plays holds nothing
// back. The two paths differ by design: the speakers' sound passes a monitor
// stream and the system-audio queue, the microphone's a null sink's monitor
// and a remap source.
TEST_F(RecorderPulse, SystemAudioIsInStepWithTheMicrophoneFromTheStart) {
    constexpr int kMicBeep = 1000, kSpeakerBeep = 3000;
    for (const CaptureMode& mode : {kWholeOutput, kPerApplication}) {
        SCOPED_TRACE(mode.name);
        PausedStream paused("tavimor_test_sink", "org.tavimor.test.paused");
        ASSERT_TRUE(paused.ready());
        ASSERT_TRUE(wait_for_application("org.tavimor.test.paused"));
        start(start_args("Test_Microphone", std::string("in_step_") + (mode.excluded.empty() ? "whole" : "apps"),
                         mode.excluded));
        {
            TwinPlayer both("mic_feed", beep_samples(6, kMicBeep, {2, 4}), "tavimor_test_sink",
                            beep_samples(6, kSpeakerBeep, {2, 4}, 400, 0.05));
            ASSERT_TRUE(both.wait());
        }
        const fs::path path = stop();
        const auto [mic_beeps, speaker_beeps, found] = beep_onsets(path, kMicBeep, kSpeakerBeep);
        ASSERT_EQ(mic_beeps.size(), 2u) << found;
        ASSERT_EQ(speaker_beeps.size(), 2u) << found;
        for (std::size_t k = 0; k < 2; ++k) {
            const double apart = speaker_beeps[k] - mic_beeps[k];
            std::printf("%s, beep %zu: speakers after the microphone by %.3f s\n", mode.name, k + 1, apart);
            // In step within 50 ms, as far as two onsets found to a 5 ms
            // window each can tell (a measured 0.050 s may be 0.055 s).
            EXPECT_NEAR(apart, 0.0, 0.05 + 2 * kOnsetWindowSeconds) << "beep " << k + 1 << ": " << found;
        }
    }
}

// Stretches of sound in `samples`: 10 ms windows whose RMS passes 0.01,
// joined across gaps under 0.5 s, as (begin, end) in seconds; stretches under
// 0.1 s are left out.
std::vector<std::pair<double, double>> sound_stretches(const std::vector<float>& samples, std::uint32_t rate) {
    constexpr double window_s = 0.01;
    std::vector<std::pair<double, double>> out;
    for (double t = 0; (t + window_s) * rate <= static_cast<double>(samples.size()); t += window_s) {
        if (rms(samples, rate, t, t + window_s) < 0.01) continue;
        if (!out.empty() && t - out.back().second < 0.5) {
            out.back().second = t + window_s;
        } else {
            out.emplace_back(t, t + window_s);
        }
    }
    std::erase_if(out, [](const auto& s) { return s.second - s.first < 0.1; });
    return out;
}

// The stretches of sound of the file played into the microphone and of the
// recording at `recorded` (see sound_stretches); none of a file that cannot
// be read, which fails the test.
struct SpokenAndKept {
    std::vector<std::pair<double, double>> spoken, kept;
};
SpokenAndKept spoken_and_kept(const fs::path& played, const fs::path& recorded) {
    auto source = read_wav(played);
    auto wav = read_wav(recorded);
    if (!source || !wav) {
        ADD_FAILURE() << "cannot read " << (source ? recorded : played);
        return {};
    }
    return {sound_stretches(source->channel(0), source->sample_rate), sound_stretches(wav->channel(0), wav->sample_rate)};
}

// Three sentences apart by 3 s of silence, which is dropped between them:
// each sentence is in the file whole, its onset included.
TEST_F(RecorderPulse, EverySentenceAfterADroppedSilenceKeepsItsOnset) {
    const fs::path f = dir.path();
    make_speech(f / "s1.wav", "She said the plan was ready for review.");
    make_speech(f / "s2.wav", "Seven people will join the call on Friday.");
    make_speech(f / "s3.wav", "Few of them have seen the new figures yet.");
    run_tool("sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", (f / "gap.wav").string(), "trim", "0", "3"});
    run_tool("sox", {(f / "gap.wav").string(), (f / "s1.wav").string(), (f / "gap.wav").string(),
                     (f / "s2.wav").string(), (f / "gap.wav").string(), (f / "s3.wav").string(),
                     (f / "gap.wav").string(), "-b", "16", (f / "said.wav").string()});

    start(start_args("Test_Microphone", "onsets", Json::array()));
    {
        Player said(f / "said.wav", "mic_feed");
        ASSERT_TRUE(said.started());
        said.wait();
    }
    const fs::path path = stop();

    const auto [spoken, kept] = spoken_and_kept(f / "said.wav", path);
    ASSERT_EQ(spoken.size(), 3u) << ::testing::PrintToString(spoken);
    ASSERT_EQ(kept.size(), 3u) << ::testing::PrintToString(kept);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("sentence " + std::to_string(k + 1));
        EXPECT_NEAR(kept[k].second - kept[k].first, spoken[k].second - spoken[k].first, 0.05)
            << ::testing::PrintToString(spoken) << " / " << ::testing::PrintToString(kept);
    }
}

std::size_t thread_count() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.is_directory();
    return n;
}

// Each capture has one refresher, which ends with it: ten short recordings
// one after the other leave the process with about as many threads as one
// did. The refresher runs on a worker of the runtime's pool, whose workers
// stay once made: one that outlived its capture would hold its worker, and
// every later recording would add one. The pool adds a worker, too, when a
// start finds every worker busy (on a loaded machine the last refresher may
// still be on its way out), so a few are allowed for that.
TEST_F(RecorderPulse, TenShortRecordingsLeaveTheThreadCountFlat) {
    std::size_t after_first = 0;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        start(start_args("Test_Microphone", "short_" + std::to_string(i), Json::array()));
        const std::size_t reports = app->count("vad-event");
        ASSERT_TRUE(app->wait_for("vad-event", reports + 1, 20s));  // it records
        stop();
        if (i == 0) after_first = thread_count();
    }
    constexpr std::size_t kSpareWorkers = 3;
    EXPECT_LE(thread_count(), after_first + kSpareWorkers);
}

// The microphone's stream hands over whole blocks of 20 ms (960 frames at
// 48 kHz), however the server cuts its data into fragments.
TEST_F(RecorderPulse, TheMicrophoneDeliversBlocksOfTwentyMilliseconds) {
    Host& host = default_host();
    auto device = choose_device(host, "Test_Microphone");
    ASSERT_TRUE(device) << device.error();
    struct Sizes {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::size_t> sizes;
    };
    auto sizes = std::make_shared<Sizes>();
    auto stream = host.build_input_stream(
        **device, StreamConfig{2, 48000}, SampleFormat::F32,
        DataCallback(std::function<void(std::span<const float>)>([sizes](std::span<const float> s) {
            std::lock_guard lock(sizes->mutex);
            sizes->sizes.push_back(s.size());
            sizes->changed.notify_all();
        })),
        [](const std::string&) {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    Player speech(dir.path() / "speech.wav", "mic_feed");
    {
        std::unique_lock lock(sizes->mutex);
        // One second of audio in blocks; fragments would be several hundred.
        ASSERT_TRUE(sizes->changed.wait_for(lock, 30s, [&] { return sizes->sizes.size() >= 50; }));
    }
    stream->reset();
    std::lock_guard lock(sizes->mutex);
    for (std::size_t n : sizes->sizes) ASSERT_EQ(n, 960u * 2u) << ::testing::PrintToString(sizes->sizes);
}

// Meeting stand-by needs about 1.8 s of speech: a lone short word does not
// start the recording, talk does. The talk is one long sentence: the pauses
// between sentences count against the speech, and the three short sentences
// of speech.wav often did not start it in one playing.
TEST_F(RecorderPulse, ASingleShortWordDoesNotStartAMeetingRecording) {
    make_speech(dir.path() / "yes.wav", "Yes.");
    make_speech(dir.path() / "talk.wav",
                "Good morning everyone, this is the weekly planning meeting, and today we will look at all of "
                "the numbers for the quarter together before we talk about the plans for the next one");
    Json args = start_args("Test_Microphone", "standby", Json::array());
    args["waitForSpeech"] = true;
    start(args);
    {
        Player word(dir.path() / "yes.wav", "mic_feed");
        ASSERT_TRUE(word.started());
        word.wait();
    }
    // Two more reports (more than a second of processed audio) after the word.
    const std::size_t reports = app->count("vad-event");
    ASSERT_TRUE(app->wait_for("vad-event", reports + 3, 20s));
    EXPECT_EQ(app->count("auto-recording-triggered"), 0u);

    // The talk starts it. A bound, not a speed: on a loaded machine the
    // player and the stream may lag the wall clock by many seconds, and an
    // overloaded stream loses audio, so the talk is played again (at most
    // three times) until the recording starts.
    bool triggered = false;
    for (int round = 1; round <= 3 && !triggered; ++round) {
        Player talk(dir.path() / "talk.wav", "mic_feed");
        ASSERT_TRUE(talk.started());
        talk.wait();
        triggered = app->wait_for("auto-recording-triggered", 1, 30s);
        if (triggered) std::printf("the talk started the recording in round %d\n", round);
    }
    EXPECT_TRUE(triggered);
}

// A meeting's stand-by started by speech: the recording starts well within
// the pre-roll of the first words, so the first sentence is in the file
// whole (the pre-roll's silence before it aside).
TEST_F(RecorderPulse, AMeetingStandByStartedBySpeechHasTheFirstSentenceWhole) {
    const fs::path f = dir.path();
    // Spoken as people speak, with short pauses, which count against it.
    make_speech(f / "first.wav",
                "Well, good morning, everyone, and thank you, all of you, for joining the weekly planning meeting.");
    make_speech(f / "second.wav", "Let us look at the numbers.");
    run_tool("sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", (f / "gap.wav").string(), "trim", "0", "1"});
    run_tool("sox", {(f / "gap.wav").string(), (f / "first.wav").string(), (f / "gap.wav").string(),
                     (f / "second.wav").string(), (f / "gap.wav").string(), "-b", "16", (f / "said.wav").string()});
    Json args = start_args("Test_Microphone", "standby_first", kWholeOutput.excluded);
    args["waitForSpeech"] = true;
    start(args);
    ASSERT_TRUE(app->wait_for("vad-event", 1, 20s));  // it listens
    {
        Player said(f / "said.wav", "mic_feed");
        ASSERT_TRUE(said.started());
        said.wait();
    }
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(app->count("auto-recording-triggered"), 1u) << "the speech did not start the recording";
    const fs::path path = stop();

    const auto [spoken, kept] = spoken_and_kept(f / "said.wav", path);
    ASSERT_EQ(spoken.size(), 2u) << ::testing::PrintToString(spoken);
    ASSERT_FALSE(kept.empty());
    const double first = spoken[0].second - spoken[0].first;
    const double in_file = kept[0].second - kept[0].first;
    std::printf("the first sentence: %.2f s of %.2f s in the file (%.0f %%)\n", in_file, first, 100 * in_file / first);
    EXPECT_NEAR(in_file, first, 0.05) << ::testing::PrintToString(spoken) << " / " << ::testing::PrintToString(kept);
}

TEST(RecorderPulseProbe, ThePermissionProbeIsTrueWhenTheServerAnswers) {
    if (!have_sound_server()) GTEST_SKIP() << "needs scripts/with-services.sh";
    RecordingApp app;
    auto a = call(app, "check_screen_recording_permission", Json::object());
    ASSERT_TRUE(a.reply.ok());
    EXPECT_EQ(a.reply.value(), true);
    EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace tavimor::recorder
