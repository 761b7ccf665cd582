// Real speech (espeak-ng) between stretches of silence through the whole
// processor with the embedded model: what "vad-event" reports, and which
// stretches of the input reach the WAV file.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "unit/audio_processor_support.h"

namespace tavimor::audio_processor::testing {
namespace {

struct Layout {
    int rate;
    int channels;
    std::size_t frames_per_buffer;
};

class SpeechBetweenSilences : public ::testing::TestWithParam<Layout> {};

// Stretches of the input, in seconds of audio.
struct Span {
    double begin;
    double end;
};

TEST_P(SpeechBetweenSilences, ReportsSpeechAndKeepsOnlySpeechWithMargins) {
    const Layout layout = GetParam();
    const int rate = layout.rate;
    const auto ch = static_cast<std::size_t>(layout.channels);
    TempDir dir;
    ScopedAudioClock clock;

    const auto words = speech("The quarterly meeting starts now. Please share your updates on the budget.", rate,
                              dir.path);
    const auto [w_first, w_last] = voiced_bounds(words);
    ASSERT_LT(w_first, w_last);

    // 2.5 s silence, speech, 6 s silence, speech, 4 s silence.
    const auto secs = [&](double s) { return static_cast<std::size_t>(s * rate); };
    std::vector<float> mono(secs(2.5));
    std::vector<Span> speech_spans;
    for (double gap_after : {6.0, 4.0}) {
        const double start = static_cast<double>(mono.size()) / rate;
        mono.insert(mono.end(), words.begin(), words.end());
        speech_spans.push_back({start + static_cast<double>(w_first) / rate, start + static_cast<double>(w_last) / rate});
        mono.resize(mono.size() + secs(gap_after));
    }
    // Whole buffers only.
    mono.resize(mono.size() / layout.frames_per_buffer * layout.frames_per_buffer);
    std::vector<float> input(mono.size() * ch);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        for (std::size_t c = 0; c < ch; ++c) input[i * ch + c] = mono[i] * (c == 1 ? 0.9f : 1.0f);
    }
    add_noise(input, 7);

    const fs::path wav = dir.path / "rec.wav";
    TimedApp app;
    {
        auto writer = WavWriter::create(wav, static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(ch));
        ASSERT_TRUE(writer.ok()) << writer.error();
        auto p = AudioProcessor::create(static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(ch), *writer, &app,
                                        false, "voice");
        ASSERT_TRUE(p.ok()) << p.error();
        feed(**p, input, layout.frames_per_buffer, rate, static_cast<int>(ch), &app, [](std::size_t) {});
    }

    const auto in_speech = [&](double a, double b) {  // does [a, b] touch speech?
        for (const auto& s : speech_spans)
            if (a <= s.end && b >= s.begin) return true;
        return false;
    };

    // Reports: every > 500 ms of audio, true while speaking, false in silence.
    const auto reports = app.named("vad-event");
    ASSERT_GT(reports.size(), 30u);
    std::size_t speech_reports = 0, speech_true = 0;
    for (const auto& r : reports) {
        const bool is_speech = r.payload["is_speech"].get<bool>();
        const double p = r.payload["probability"].get<double>();
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, 1.0);
        // A report covers the frames since the previous one (~0.5 s), which
        // lag the input by the resampler's and the frame's length.
        if (!in_speech(r.at - 1.2, r.at + 0.1)) {
            EXPECT_FALSE(is_speech) << "report in silence at " << r.at << " s";
        }
        for (const auto& s : speech_spans) {
            if (r.at > s.begin + 0.7 && r.at < s.end) {
                ++speech_reports;
                speech_true += is_speech;
            }
        }
    }
    ASSERT_GT(speech_reports, 6u);
    EXPECT_GE(speech_true * 10, speech_reports * 8) << speech_true << " of " << speech_reports << " reports in speech";

    // The file: find every written buffer among the input's buffers.
    const WavData data = read_wav(wav);
    ASSERT_EQ(data.rate, rate);
    ASSERT_EQ(data.channels, static_cast<int>(ch));
    ASSERT_EQ(data.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::size_t step = layout.frames_per_buffer * ch;
    ASSERT_EQ(data.samples.size() % step, 0u);
    std::map<std::vector<std::int16_t>, std::size_t> index_of;
    for (std::size_t at = 0; at < input.size(); at += step) {
        index_of.emplace(to_i16(std::span<const float>(input.data() + at, step)), at / step);
    }
    std::vector<std::size_t> written;
    for (std::size_t at = 0; at < data.samples.size(); at += step) {
        std::vector<std::int16_t> chunk(data.samples.begin() + static_cast<std::ptrdiff_t>(at),
                                        data.samples.begin() + static_cast<std::ptrdiff_t>(at + step));
        auto it = index_of.find(chunk);
        ASSERT_NE(it, index_of.end()) << "file chunk " << at / step << " is no input buffer";
        if (!written.empty()) {
            ASSERT_GT(it->second, written.back()) << "buffers out of order";
        }
        written.push_back(it->second);
    }
    // Contiguous runs of written buffers, in seconds.
    const double buffer_s = static_cast<double>(layout.frames_per_buffer) / rate;
    std::vector<Span> runs;
    for (std::size_t k = 0; k < written.size(); ++k) {
        const double b = static_cast<double>(written[k]) * buffer_s;
        if (k == 0 || written[k] != written[k - 1] + 1) {
            runs.push_back({b, b + buffer_s});
        } else {
            runs.back().end = b + buffer_s;
        }
    }
    ASSERT_EQ(runs.size(), 3u) << "expected the first hangover and two speech stretches";
    // The first hangover exactly (written even in silence).
    EXPECT_DOUBLE_EQ(runs[0].begin, 0.0);
    EXPECT_NEAR(runs[0].end, kHangoverSeconds, buffer_s);
    for (std::size_t k = 0; k < 2; ++k) {
        const Span run = runs[k + 1];
        const Span said = speech_spans[k];
        // Writing starts once the detector has seen the first speech frame,
        // with the look-back of dropped audio before it, so the onset is kept.
        EXPECT_GE(run.begin, said.begin - kLookBackSeconds - buffer_s - 0.05);
        EXPECT_LE(run.begin, said.begin);
        // And goes on for the hangover after the last speech frame.
        EXPECT_GE(run.end, said.end + kHangoverSeconds - 0.3);
        EXPECT_LE(run.end, said.end + kHangoverSeconds + 0.6);
    }
    // The long silences are gone: the file is much shorter than the input.
    const double file_s = static_cast<double>(data.samples.size() / ch) / rate;
    const double input_s = static_cast<double>(mono.size()) / rate;
    EXPECT_LT(file_s, input_s - 7.0);
}

INSTANTIATE_TEST_SUITE_P(AudioProcessorSpeech, SpeechBetweenSilences,
                         ::testing::Values(Layout{48000, 2, 480}, Layout{44100, 1, 441}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.channels) + "ch";
                         });

// With more than two channels, the detector hears the first two only.
TEST(AudioProcessorChannels, DetectorHearsOnlyTheFirstTwoChannels) {
    TempDir dir;
    ScopedAudioClock clock;
    constexpr int kRate = 16000;
    const auto words = speech("Can everybody hear me on the third channel?", kRate, dir.path);
    struct Case {
        std::size_t speech_channel;  // the channel that carries the speech; the others carry noise
        bool heard;
    };
    for (const auto& c : {Case{2, false}, Case{0, true}, Case{1, true}}) {
        SCOPED_TRACE("speech in channel " + std::to_string(c.speech_channel));
        std::vector<float> mono(static_cast<std::size_t>(kRate));
        mono.insert(mono.end(), words.begin(), words.end());
        mono.resize(mono.size() + kRate);
        std::vector<float> input(mono.size() * 3);
        for (std::size_t i = 0; i < mono.size(); ++i) input[i * 3 + c.speech_channel] = mono[i];
        add_noise(input, 5);
        TimedApp app;
        auto writer = WavWriter::create(dir.path / "three.wav", kRate, 3);
        ASSERT_TRUE(writer.ok());
        auto p = AudioProcessor::create(kRate, 3, *writer, &app, false, "voice");
        ASSERT_TRUE(p.ok()) << p.error();
        feed(**p, input, 160, kRate, 3, &app, [](std::size_t) {});
        std::size_t speech_reports = 0;
        for (const auto& r : app.named("vad-event")) speech_reports += r.payload["is_speech"].get<bool>();
        EXPECT_GT(app.count("vad-event"), 4u);
        if (c.heard) {
            EXPECT_GT(speech_reports, 2u);
        } else {
            EXPECT_EQ(speech_reports, 0u);
            // Nothing beyond the first hangover reaches the file.
            EXPECT_EQ((*writer)->lock().samples_written(), (*p)->hangover_samples());
        }
    }
}

}  // namespace
}  // namespace tavimor::audio_processor::testing
