// Waiting recordings with the embedded model: what triggers them in each
// mode, the pre-roll ring written oldest first on the trigger call, the
// trigger's line on standard output, "auto-recording-triggered", and the
// "Waiting..." log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "unit/audio_processor_support.h"

namespace tavimor::audio_processor::testing {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr std::size_t kFrames = 480;  // 10 ms buffers
constexpr std::size_t kStep = kFrames * kChannels;

struct Waiting {
    TempDir dir;
    fs::path path = dir.path / "rec.wav";
    SharedWavWriter writer;
    TimedApp app;
    std::unique_ptr<AudioProcessor> p;
    ScopedAudioClock clock;

    explicit Waiting(const std::string& mode) {
        auto w = WavWriter::create(path, kRate, kChannels);
        if (!w) throw std::runtime_error(w.error());
        writer = *w;
        auto made = AudioProcessor::create(kRate, kChannels, writer, &app, true, mode);
        if (!made) throw std::runtime_error(made.error());
        p = std::move(*made);
    }
    std::uint64_t written() { return writer->lock().samples_written(); }
    void process(std::span<const float> buffer) {
        AudioClock::advance(static_cast<double>(buffer.size() / kChannels) / kRate);
        p->process(buffer);
    }
    WavData finish() {
        p.reset();
        writer.reset();
        return read_wav(path);
    }
};

// Stereo speech with `lead` seconds of noise floor before and 2 s after.
std::vector<float> speech_input(const fs::path& dir, double lead, const std::string& text) {
    const auto words = speech(text, kRate, dir);
    std::vector<float> mono(static_cast<std::size_t>(lead * kRate));
    mono.insert(mono.end(), words.begin(), words.end());
    mono.resize((mono.size() + 2 * kRate) / kFrames * kFrames);
    std::vector<float> stereo(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    add_noise(stereo, 11);
    return stereo;
}

std::vector<float> noise(std::size_t buffers, unsigned seed) {
    std::vector<float> v(buffers * kStep);
    add_noise(v, seed);
    return v;
}

// The ring as the trigger must write it: the newest pre_roll_len samples of
// everything processed so far, zeros before the first buffer.
std::vector<std::int16_t> expected_ring(const std::vector<float>& processed, std::size_t ring_len) {
    std::vector<float> ring(ring_len, 0.0f);
    const std::size_t n = std::min(ring_len, processed.size());
    std::copy(processed.end() - static_cast<std::ptrdiff_t>(n), processed.end(),
              ring.end() - static_cast<std::ptrdiff_t>(n));
    return to_i16(ring);
}

TEST(AudioProcessorWaiting, VoiceModeTriggersOnSpeechAndWritesTheRingOldestFirst) {
    Waiting rec("voice");
    const auto input = speech_input(rec.dir.path, 3.5, "Good morning everyone, let us begin the weekly review.");
    const std::size_t buffers = input.size() / kStep;

    ::testing::internal::CaptureStdout();
    std::size_t trigger = buffers;
    std::uint64_t written_at_trigger = 0;
    for (std::size_t b = 0; b < buffers; ++b) {
        rec.process(std::span<const float>(input.data() + b * kStep, kStep));
        if (trigger == buffers && !rec.p->waiting()) {
            trigger = b;
            written_at_trigger = rec.written();
        } else if (trigger == buffers) {
            ASSERT_EQ(rec.written(), 0u) << "a waiting recording wrote at buffer " << b;
            ASSERT_EQ(rec.p->position(), 0u);
        }
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_LT(trigger, buffers) << "speech never triggered";
    const double at = static_cast<double>(trigger + 1) * kFrames / kRate;
    EXPECT_GT(at, 3.5);
    EXPECT_LT(at, 4.5);
    // No system audio: the queue was empty, so the peak prints as 0.0000.
    EXPECT_EQ(out, "Auto-Start: Trigger! (Mode: voice, Reason: SustainedSpeech, SysEnergy: 0.0000, SpeechFrames: 0)\n");
    EXPECT_EQ(rec.app.count("auto-recording-triggered"), 1u);
    EXPECT_TRUE(rec.app.named("auto-recording-triggered").at(0).payload.is_null());
    EXPECT_EQ(rec.p->speech_frames(), 0u);
    EXPECT_EQ(written_at_trigger, rec.p->pre_roll_len());

    const std::size_t ring_len = static_cast<std::size_t>(rec.p->pre_roll_len());
    const auto data = rec.finish();
    const std::vector<float> processed(input.begin(), input.begin() + static_cast<std::ptrdiff_t>((trigger + 1) * kStep));
    const auto ring = expected_ring(processed, ring_len);
    ASSERT_GE(data.samples.size(), ring_len + 149 * kStep);
    EXPECT_TRUE(std::equal(ring.begin(), ring.end(), data.samples.begin())) << "the ring, oldest first";
    // Then the buffers after the trigger, the trigger's own not again, and at
    // least those that start within the next 1.5 s, whatever they hold.
    const auto after = to_i16(std::span<const float>(input.data() + (trigger + 1) * kStep, 149 * kStep));
    EXPECT_TRUE(std::equal(after.begin(), after.end(), data.samples.begin() + static_cast<std::ptrdiff_t>(ring_len)));
}

TEST(AudioProcessorWaiting, MeetingModeTriggersAtOnceOnSystemAudio) {
    Waiting rec("meeting");
    const auto mic = noise(60, 3);
    ::testing::internal::CaptureStdout();
    std::vector<float> processed;
    for (std::size_t b = 0; b < 60; ++b) {
        const std::span<const float> buffer(mic.data() + b * kStep, kStep);
        std::vector<float> mixed(buffer.begin(), buffer.end());
        if (b == 20) {
            // At the threshold itself: not above it, no trigger.
            rec.p->system_audio()->append(std::vector<float>(kStep, 0.005f));
        }
        if (b == 40) {
            std::vector<float> sys(kStep);
            for (std::size_t i = 0; i < kStep; ++i) sys[i] = (i % 2 ? -0.01f : 0.0075f);
            rec.p->system_audio()->append(sys);
            for (std::size_t i = 0; i < kStep; ++i) mixed[i] = std::fmin(std::fmax(mixed[i] + sys[i] * 0.8f, -1.0f), 1.0f);
        } else if (b == 20) {
            for (auto& s : mixed) s = std::fmin(std::fmax(s + 0.005f * 0.8f, -1.0f), 1.0f);
        }
        processed.insert(processed.end(), mixed.begin(), mixed.end());
        rec.process(buffer);
        EXPECT_EQ(rec.p->waiting(), b < 40) << b;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Auto-Start: Trigger! (Mode: meeting, Reason: SystemAudio, SysEnergy: 0.0100, SpeechFrames: 1)\n");
    EXPECT_EQ(rec.app.count("auto-recording-triggered"), 1u);

    // Triggered within the first 3 s: the ring's untouched zeros come first,
    // then the 41 buffers, the last one mixed with the system audio.
    const std::size_t ring_len = static_cast<std::size_t>(rec.p->pre_roll_len());
    const auto data = rec.finish();
    const std::vector<float> upto(processed.begin(), processed.begin() + 41 * kStep);
    const auto ring = expected_ring(upto, ring_len);
    ASSERT_EQ(data.samples.size(), ring_len + 19 * kStep);  // then 19 buffers within the 1.5 s
    EXPECT_TRUE(std::all_of(data.samples.begin(), data.samples.begin() + static_cast<std::ptrdiff_t>(ring_len - 41 * kStep),
                            [](std::int16_t s) { return s == 0; }));
    EXPECT_TRUE(std::equal(ring.begin(), ring.end(), data.samples.begin()));
}

TEST(AudioProcessorWaiting, MeetingModeTriggersOnSustainedSpeechAtTheNinetiethCountedCall) {
    Waiting rec("meeting");
    const auto input = speech_input(rec.dir.path, 2.0,
                                    "We need to talk about the release plan, the test results, and the open issues "
                                    "from last week before we decide anything.");
    const std::size_t buffers = input.size() / kStep;
    ::testing::internal::CaptureStdout();
    std::uint32_t before = 0;
    std::size_t trigger = buffers;
    bool rose = false;
    for (std::size_t b = 0; b < buffers && trigger == buffers; ++b) {
        rec.process(std::span<const float>(input.data() + b * kStep, kStep));
        const std::uint32_t now = rec.p->speech_frames();
        // The counter moves once per call: +1 with speech, else -3 down to 0.
        if (now > before) {
            EXPECT_EQ(now, before + 1) << b;
            rose = true;
        } else {
            EXPECT_EQ(now, before >= 3 ? before - 3 : 0) << b;
        }
        if (static_cast<double>(b) * kFrames / kRate < 1.9) {
            EXPECT_EQ(now, 0u) << "counted in the lead silence";
        }
        if (!rec.p->waiting()) {
            trigger = b;
            EXPECT_EQ(now, 90u);
            EXPECT_EQ(before, 89u);
        } else {
            EXPECT_LT(now, 90u);
            EXPECT_EQ(rec.written(), 0u);
        }
        before = now;
    }
    EXPECT_TRUE(rose);
    ASSERT_LT(trigger, buffers) << "sustained speech never triggered";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Auto-Start: Trigger! (Mode: meeting, Reason: SustainedSpeech, SysEnergy: 0.0000, SpeechFrames: 90)\n");
    EXPECT_EQ(rec.app.count("auto-recording-triggered"), 1u);
    EXPECT_EQ(rec.written(), rec.p->pre_roll_len());
    // Reports are sent while waiting too.
    EXPECT_GE(rec.app.count("vad-event"), 3u);
}

// The sustained speech is counted in time: the same talk, in buffers of 10,
// 20 or 40 ms, starts the meeting recording at the same point of the talk,
// well within the pre-roll of its onset, so that the first sentence is in the
// file whole.
TEST(AudioProcessorWaiting, MeetingModeTriggersAtTheSamePointOfTheTalkWhateverTheBufferLength) {
    constexpr double kLead = 2.0;  // silence before the talk
    TempDir dir;
    const auto input = speech_input(dir.path, kLead,
                                    "Good morning everyone. This is the weekly planning meeting. "
                                    "Let us look at the numbers.");
    std::vector<double> triggers;
    for (const std::size_t buffer_ms : {10u, 20u, 40u}) {
        SCOPED_TRACE(std::to_string(buffer_ms) + " ms buffers");
        Waiting rec("meeting");
        const std::size_t step = kRate / 1000 * buffer_ms * kChannels;
        ::testing::internal::CaptureStdout();
        std::size_t done = 0;
        while (done + step <= input.size() && rec.p->waiting()) {
            rec.process(std::span<const float>(input.data() + done, step));
            done += step;
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(rec.p->waiting()) << "the talk never started the recording";
        EXPECT_NE(out.find("Reason: SustainedSpeech"), std::string::npos) << out;
        const double at = static_cast<double>(done / kChannels) / kRate - kLead;  // into the talk
        std::printf("%zu ms buffers: the recording starts %.2f s into the talk\n", buffer_ms, at);
        EXPECT_GT(at, kSustainedSpeechMs / 1000.0) << "before the sustained speech";
        EXPECT_LT(at, kPreRollSeconds - 0.75) << "not well within the pre-roll";
        triggers.push_back(at);
    }
    // The detector's frames and the report intervals fall differently on
    // buffers of another length; counted in calls, 20 ms buffers took about
    // twice as long as 10 ms ones.
    const auto [first, last] = std::minmax_element(triggers.begin(), triggers.end());
    EXPECT_LT(*last - *first, 0.3) << ::testing::PrintToString(triggers);
}

TEST(AudioProcessorWaiting, AnotherModeStartsOnlyOnSystemAudio) {
    Waiting rec("standup");
    const auto input = speech_input(rec.dir.path, 0.5, "This is a long sentence that is spoken without any pause at all.");
    ::testing::internal::CaptureStdout();
    const std::size_t buffers = input.size() / kStep;
    for (std::size_t b = 0; b < buffers; ++b) rec.process(std::span<const float>(input.data() + b * kStep, kStep));
    EXPECT_TRUE(rec.p->waiting()) << "speech alone triggered";
    EXPECT_EQ(rec.p->speech_frames(), 0u);
    std::size_t speech_reports = 0;
    for (const auto& r : rec.app.named("vad-event")) speech_reports += r.payload["is_speech"].get<bool>();
    EXPECT_GT(speech_reports, 0u) << "the speech was detected";
    rec.p->system_audio()->append(std::vector<float>(kStep, 0.2f));
    rec.process(std::span<const float>(input.data(), kStep));
    EXPECT_FALSE(rec.p->waiting());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Auto-Start: Trigger! (Mode: standup, Reason: SystemAudio, SysEnergy: 0.2000, SpeechFrames: 0)\n");
}

TEST(AudioProcessorWaiting, SystemAudioPeakIgnoresNotANumber) {
    Waiting rec("meeting");
    const auto mic = noise(1, 5);
    rec.p->system_audio()->append(std::vector<float>{std::numeric_limits<float>::quiet_NaN(), 0.5f, -0.25f, 0.0f});
    ::testing::internal::CaptureStdout();
    rec.process(mic);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Auto-Start: Trigger! (Mode: meeting, Reason: SystemAudio, SysEnergy: 0.5000, SpeechFrames: 1)\n");

    Waiting only_nan("meeting");
    only_nan.p->system_audio()->append(std::vector<float>(kStep, std::numeric_limits<float>::quiet_NaN()));
    only_nan.process(mic);
    EXPECT_TRUE(only_nan.p->waiting());
}

// The "Waiting..." line: meeting mode only, after more than 2 s without a
// completed frame (a paused stream), with the queue's state.
TEST(AudioProcessorWaiting, WaitingLineAfterALongGapInMeetingModeOnly) {
    struct Case {
        const char* mode;
        bool queue_filled;
        const char* want;  // nullptr: no line
    };
    const Case cases[] = {
        {"meeting", false,
         "DEBUG Waiting... SysEnergy: 0.0000 (thr: 0.005), Speech: false, SpeechFrames: 0/90 | SysQ empty: true"},
        {"meeting", true,
         "DEBUG Waiting... SysEnergy: 0.0000 (thr: 0.005), Speech: false, SpeechFrames: 0/90 | SysQ empty: false"},
        {"voice", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.queue_filled ? " filled" : " empty"));
        Waiting rec(c.mode);
        const auto mic = noise(3, 9);
        rec.process(mic);  // 30 ms: completes no report interval
        EXPECT_TRUE(rec.app.log_lines().empty());
        if (c.queue_filled) rec.p->system_audio()->append(std::vector<float>(100, 0.3f));
        AudioClock::advance(2.5);  // the stream was paused
        // One sample: shorter than a frame, so nothing is mixed or completed.
        rec.process(std::span<const float>(mic.data(), 1));
        if (c.want) {
            EXPECT_EQ(rec.app.log_lines(), (std::vector<std::string>{c.want}));
        } else {
            EXPECT_TRUE(rec.app.log_lines().empty());
        }
        EXPECT_TRUE(rec.p->waiting());
    }
}

}  // namespace
}  // namespace tavimor::audio_processor::testing
