// The audio processor's parts in isolation: sample conversions, the
// system-audio queue, the resampler, the WAV writer, construction, the
// system-audio mix and the write rule's first 1.5 s, and the stream callbacks.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <thread>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>

#include "audio_processor/resampler.h"
#include "unit/audio_processor_support.h"

namespace tavimor::audio_processor::testing {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// --- conversions -----------------------------------------------------------------

TEST(AudioProcessorConversions, InputFormatsAtTheirEdges) {
    struct U16 {
        std::uint16_t x;
        float want;
    };
    for (const auto& c : {U16{0, -1.0f}, U16{32768, 0.0f}, U16{65535, 0.999969482421875f}, U16{1, -0.999969482421875f}}) {
        EXPECT_EQ(sample_from_u16(c.x), c.want) << c.x;
    }
    struct I16 {
        std::int16_t x;
        float want;
    };
    for (const auto& c : {I16{-32768, -32768.0f / 32767.0f}, I16{32767, 1.0f}, I16{0, 0.0f}, I16{-32767, -1.0f}}) {
        EXPECT_EQ(sample_from_i16(c.x), c.want) << c.x;
    }
    EXPECT_LT(sample_from_i16(-32768), -1.0f);  // 32,767 is the divisor, not 32,768
}

TEST(AudioProcessorConversions, To16BitTruncatesSaturatesAndLimits) {
    struct Case {
        float s;
        std::int16_t want;
    };
    const Case cases[] = {
        {1.0f, 32767},       {-1.0f, -32767},      {kNaN, 0},          {2.0f, 32767},
        {-2.0f, -32768},     {kInf, 32767},        {-kInf, -32768},    {3e9f, 32767},
        {-3e9f, -32768},     {0.5f, 16383},        {-0.5f, -16383},    {1e-5f, 0},
        {-32768.0f / 32767.0f, -32768},            {0.0f, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_to_i16(c.s), c.want) << c.s;
}

// --- system-audio queue ------------------------------------------------------------

TEST(AudioProcessorQueue, KeepsTheNewest240000SamplesInOrder) {
    SystemAudioQueue q;
    EXPECT_TRUE(q.empty());
    std::vector<float> block(100'000);
    float next = 0.0f;
    for (int round = 0; round < 3; ++round) {
        for (auto& s : block) s = next++;
        q.append(block);
    }
    ASSERT_EQ(q.size(), SystemAudioQueue::kCapacity);  // 300,000 appended, 60,000 oldest dropped
    std::vector<float> out(5);
    ASSERT_EQ(q.take(out), 5u);
    EXPECT_EQ(out, (std::vector<float>{60000, 60001, 60002, 60003, 60004}));

    // A block larger than the cap keeps only its own newest samples.
    std::vector<float> big(SystemAudioQueue::kCapacity + 10);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i);
    q.append(big);
    ASSERT_EQ(q.size(), SystemAudioQueue::kCapacity);
    ASSERT_EQ(q.take(out), 5u);
    EXPECT_EQ(out[0], 10.0f);

    // Taking more than is there takes what there is, across the ring's end.
    std::vector<float> all(SystemAudioQueue::kCapacity + 3);
    EXPECT_EQ(q.take(all), SystemAudioQueue::kCapacity - 5);
    EXPECT_EQ(all[0], 15.0f);
    EXPECT_EQ(all[SystemAudioQueue::kCapacity - 6], static_cast<float>(big.size() - 1));
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.take(out), 0u);
}

// Across a pause the system audio stays as far behind the microphone as it
// was before. Each sample's value is the time it was played at; the
// microphone buffer of round k covers the times the capture delivered in that
// round, so the lag is that time minus the value taken.
TEST(AudioProcessorQueue, APauseKeepsTheLagOfTheSystemAudioAndDropsWhatPlayedMeanwhile) {
    SystemAudioQueue q;
    float played = 0.0f;
    auto deliver = [&](int n) {
        std::vector<float> v(static_cast<std::size_t>(n));
        for (auto& s : v) s = played++;
        q.append(v);
    };
    // One round: the capture delivers, then a microphone buffer of 4 covering
    // the last 4 times delivered takes its samples. Answers what it took and
    // each sample's lag.
    auto round = [&](int delivered) {
        deliver(delivered);
        std::vector<float> out(4, std::nanf(""));
        q.take(out);
        std::vector<float> lag;
        for (std::size_t i = 0; i < out.size(); ++i) lag.push_back(played - 4.0f + static_cast<float>(i) - out[i]);
        return std::pair{out, lag};
    };
    deliver(6);  // the capture's reserve
    for (int k = 0; k < 3; ++k) EXPECT_EQ(round(4).second, (std::vector<float>{6, 6, 6, 6})) << "round " << k;
    deliver(2);  // came in after the last buffer, before the stream stopped
    q.pause();
    deliver(8);  // played during the pause
    q.resume();
    deliver(4);  // played while the microphone starts again
    std::vector<float> first(4, -1.0f);
    EXPECT_EQ(q.take(first), 0u) << "the first buffer after the pause gets none of the kept samples";
    const auto [kept, kept_lag] = round(4);
    EXPECT_EQ(kept, (std::vector<float>{12, 13, 14, 15})) << "what was held at the pause comes first";
    const auto [joined, joined_lag] = round(4);
    EXPECT_EQ(joined, (std::vector<float>{16, 17, 32, 33})) << "nothing played during the pause comes out";
    EXPECT_EQ(joined_lag[2], 6.0f) << "the new samples lag as much as before the pause";
    EXPECT_EQ(round(4).second, (std::vector<float>{6, 6, 6, 6}));

    // A resume without a pause changes nothing.
    q.resume();
    EXPECT_EQ(round(4).second, (std::vector<float>{6, 6, 6, 6}));
}

// A recording's queue opens at the microphone's first buffer: what the
// capture delivered before it (the capture starts first) is never mixed, so
// it cannot put the system audio late for the whole recording.
TEST(AudioProcessorQueue, AtTheStartOnlyWhatCameAfterTheMicrophonesFirstBufferIsMixed) {
    SystemAudioQueue q;
    q.append(std::vector<float>(10, 1.0f));
    q.open_at_first_take();
    EXPECT_TRUE(q.empty()) << "what it held is dropped";
    q.append(std::vector<float>(300, 2.0f));  // the capture runs before the microphone
    EXPECT_TRUE(q.empty());
    std::vector<float> out(4, -1.0f);
    EXPECT_EQ(q.take(out), 0u) << "the first buffer opens the queue and takes nothing";
    q.append(std::vector<float>{3, 4, 5, 6, 7});
    EXPECT_EQ(q.take(out), 4u);
    EXPECT_EQ(out, (std::vector<float>{3, 4, 5, 6}));
    EXPECT_EQ(q.size(), 1u) << "no surplus from before the start";
}

// A capture that runs late for a while: the queue is at 1,000 frames per
// second (two channels), so its reserve is 2 * kReserveMs samples, the capture delivers
// 10 ms (20 samples) at a time and the microphone takes 20 ms (40 samples)
// per buffer. Each sample's value is the time (in samples) it was played at;
// a buffer of round k covers the 40 times delivered in that round, so a
// sample's lag is that time minus its value (silence counts as none).
class LateCapture {
public:
    static constexpr std::uint32_t kRate = 1000;
    static constexpr int kBlock = 20, kBuffer = 40;

    SystemAudioQueue queue{kRate};
    float played = 0.0f;  // times played so far
    float owed_from = -1.0f;  // the first time a late capture still owes

    // Plays `n` times; a late capture holds them back until deliver_held().
    void play(int n, bool late = false) {
        std::vector<float> v(static_cast<std::size_t>(n));
        for (auto& s : v) s = played++;
        if (late) {
            held.insert(held.end(), v.begin(), v.end());
        } else {
            queue.append(v);
        }
    }
    void deliver_held() {
        queue.append(held);
        held.clear();
    }
    // One microphone buffer's round: two capture blocks, then a take.
    // Answers the lag of each sample taken (NaN where the queue ran dry) and
    // keeps every value taken in `taken`.
    std::vector<float> round(bool late = false) {
        play(kBlock, late);
        play(kBlock, late);
        std::vector<float> out(kBuffer, std::nanf(""));
        const std::size_t n = queue.take(out);
        std::vector<float> lag(kBuffer, std::nanf(""));
        for (std::size_t i = 0; i < n; ++i) {
            lag[i] = played - kBuffer + static_cast<float>(i) - out[i];
            taken.push_back(out[i]);
        }
        return lag;
    }

    std::vector<float> held;
    std::vector<float> taken;
};

TEST(AudioProcessorQueue, ALateCaptureIsBackInStepWithinFiftyMillisecondsOfItsLateBlock) {
    LateCapture c;
    const auto reserve = static_cast<int>(c.queue.reserve());
    ASSERT_EQ(reserve, 2 * static_cast<int>(SystemAudioQueue::kReserveMs));
    c.play(reserve);  // the capture's reserve, handed over at once
    const std::vector<float> in_step(LateCapture::kBuffer, static_cast<float>(reserve));
    for (int k = 0; k < 5; ++k) ASSERT_EQ(c.round(), in_step) << "round " << k;

    // A dry spell of 80 ms: the reserve runs out, and silence stands in for
    // the rest, which the capture still owes.
    static_assert(SystemAudioQueue::kReserveMs < 80);
    for (int k = 0; k < 4; ++k) c.round(/*late=*/true);
    c.deliver_held();  // the late block: all 80 ms at once
    // Within 50 ms (two and a half buffers) of the late block the system
    // audio is as far behind the microphone as before.
    for (int k = 0; k < 2; ++k) c.round();
    for (int k = 0; k < 5; ++k) EXPECT_EQ(c.round(), in_step) << "round " << k << " after the late block";
    EXPECT_EQ(c.queue.size(), c.queue.reserve()) << "the reserve is whole again";
}

// The largest lag of `lags` in milliseconds at LateCapture's rate (two
// samples per millisecond); NaN (silence) counts as none.
float largest_lag_ms(const std::vector<float>& lags) {
    float most = 0.0f;
    for (float l : lags)
        if (l > most) most = l;
    return most / 2.0f;
}

// A server that stalls and then hands over its backlog at once, after the
// microphone's own backlog went by without it (longer than a late capture
// may owe): the lead it leaves would stand for the rest of the recording.
// Within a second of the microphone's buffers the system audio is back
// within 50 ms and stays there, through stalls of several lengths and
// deliveries in bursts afterwards.
TEST(AudioProcessorQueue, AServerThatStallsAndThenDeliversItsBacklogAtOnceIsBackInStepWithinASecond) {
    struct Case {
        int stall_ms;
        int burst_rounds;  // afterwards the capture delivers in bursts of this many buffers (1: steady)
    };
    for (const Case c : {Case{400, 1}, Case{400, 5}, Case{700, 1}, Case{1200, 3}, Case{2000, 1}}) {
        SCOPED_TRACE("a stall of " + std::to_string(c.stall_ms) + " ms, then bursts of " +
                     std::to_string(c.burst_rounds * 20) + " ms");
        LateCapture capture;
        capture.play(static_cast<int>(capture.queue.reserve()));
        for (int k = 0; k < 50; ++k) ASSERT_LE(largest_lag_ms(capture.round()), 50.0f) << "in step before";
        for (int k = 0; k < c.stall_ms / 20; ++k) capture.round(/*late=*/true);
        capture.deliver_held();
        float lag_after_a_second = 0.0f;
        for (int k = 0; k < 500; ++k) {  // ten seconds
            const bool late = c.burst_rounds > 1 && k % c.burst_rounds != 0;
            if (!late) capture.deliver_held();
            const float lag = largest_lag_ms(capture.round(late));
            if (k >= 50) lag_after_a_second = std::max(lag_after_a_second, lag);
        }
        // A burst's samples come that much late by themselves.
        EXPECT_LE(lag_after_a_second, 50.0f + static_cast<float>((c.burst_rounds - 1) * 20));
    }
}

// Sound that starts after the capture went quiet (nothing was delivered, as
// a paused application's stream does) is mixed from its first sample on,
// however long the quiet was: a queue below its reserve never drops.
TEST(AudioProcessorQueue, SoundAfterTheCaptureWentQuietIsMixedFromItsStart) {
    for (const int quiet_rounds : {2, 4, 10, 30}) {
        SCOPED_TRACE("quiet for " + std::to_string(quiet_rounds * 20) + " ms");
        LateCapture c;
        c.play(static_cast<int>(c.queue.reserve()));
        for (int k = 0; k < 3; ++k) c.round();
        for (int k = 0; k < quiet_rounds; ++k) {
            std::vector<float> out(LateCapture::kBuffer);
            const std::size_t n = c.queue.take(out);  // the microphone goes on; nothing comes
            c.taken.insert(c.taken.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        }
        const float sound_from = c.played;
        for (int k = 0; k < 10; ++k) c.round();  // the new sound, at its pace
        ASSERT_EQ(c.taken.size() + c.queue.size(), static_cast<std::size_t>(c.played)) << "nothing was dropped";
        for (std::size_t i = 0; i < c.taken.size(); ++i) ASSERT_EQ(c.taken[i], static_cast<float>(i)) << i;
        EXPECT_GT(c.taken.back(), sound_from) << "the new sound is mixed";
    }
}

// --- resampler -----------------------------------------------------------------------

std::vector<float> resample_all(Resampler& r, const std::vector<float>& in) {
    std::vector<float> out, block_out(r.max_output());
    for (std::size_t at = 0; at + Resampler::kBlockFrames <= in.size(); at += Resampler::kBlockFrames) {
        auto n = r.process_block(std::span<const float>(in.data() + at, Resampler::kBlockFrames), block_out);
        EXPECT_TRUE(n.ok()) << n.error();
        if (!n) break;
        EXPECT_LE(*n, r.max_output());
        out.insert(out.end(), block_out.begin(), block_out.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    return out;
}

TEST(AudioProcessorResampler, ThirdOf48kTakesEveryThirdSampleAcrossBlocks) {
    auto r = Resampler::create(48000, 16000);
    ASSERT_TRUE(r.ok());
    std::vector<float> in(20 * 1024);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(static_cast<float>(i) * 0.05f);
    const auto out = resample_all(**r, in);
    // Each output needs 4 input samples after its position.
    EXPECT_EQ(out.size(), (in.size() - 5) / 3 + 1);
    for (std::size_t k = 0; k < out.size(); ++k) ASSERT_NEAR(out[k], in[3 * k], 1e-6) << k;
}

TEST(AudioProcessorResampler, SepticInterpolationIsExactForPolynomialsUpToDegreeSeven) {
    // A degree-7 polynomial in time, sampled at 44,100 Hz: every output at
    // 16,000 Hz must lie on it (a lower-order interpolator would not).
    const auto poly = [](double t) {
        const double u = t / 0.2 - 1.0;  // t in seconds
        return 0.4 * (std::pow(u, 7) - 0.7 * std::pow(u, 5) + 0.2 * std::pow(u, 3) - 0.1 * u);
    };
    auto r = Resampler::create(44100, 16000);
    ASSERT_TRUE(r.ok());
    std::vector<float> in(17 * 1024);  // 0.39 s
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(poly(static_cast<double>(i) / 44100.0));
    const auto out = resample_all(**r, in);
    EXPECT_NEAR(static_cast<double>(out.size()), 17 * 1024 * 16000.0 / 44100.0, 3.0);
    for (std::size_t k = 8; k < out.size(); ++k) {  // the first few see the silent history
        ASSERT_NEAR(out[k], poly(static_cast<double>(k) / 16000.0), 2e-5) << k;
    }
}

TEST(AudioProcessorResampler, RefusesBadRatiosAndBlocks) {
    auto zero = Resampler::create(0, 16000);
    ASSERT_FALSE(zero.ok());
    EXPECT_NE(zero.error().find("inf"), std::string::npos) << zero.error();

    auto r = Resampler::create(8000, 16000);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)->max_output(), 2048u + 10u);
    std::vector<float> block(1000), out((*r)->max_output());
    EXPECT_FALSE((*r)->process_block(block, out).ok());
    block.resize(1024);
    std::vector<float> small(100);
    EXPECT_FALSE((*r)->process_block(block, small).ok());
    auto n = (*r)->process_block(block, out);
    ASSERT_TRUE(n.ok());
    EXPECT_NEAR(static_cast<double>(*n), 2048.0, 10.0);
}

// --- WAV writer --------------------------------------------------------------------

std::uint32_t u32_at(const std::vector<char>& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

std::vector<char> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AudioProcessorWavWriter, KeepsSizesCurrentEveryHalfSecondAndCompletesOnRelease) {
    TempDir dir;
    const fs::path path = dir.path / "w.wav";
    auto w = WavWriter::create(path, 8000, 2);
    ASSERT_TRUE(w.ok()) << w.error();
    std::vector<std::int16_t> samples(8000 * 2 * 23 / 10);  // 2.3 s
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 30000 - 15000);
    {
        auto lock = (*w)->lock();
        lock.write_samples(std::span(samples).first(samples.size() - 1));
        lock.write_sample(samples.back());
        EXPECT_EQ(lock.samples_written(), samples.size());
    }
    // While open: the file thread writes the four whole half seconds, each
    // followed by its sizes, so the file is a valid WAV holding two seconds.
    const std::size_t two_seconds = 44u + 2u * 8000 * 2 * 2;
    std::vector<char> bytes;
    for (int i = 0; i < 1000; ++i) {
        bytes = file_bytes(path);
        if (bytes.size() >= two_seconds && u32_at(bytes, 40) == bytes.size() - 44) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(bytes.size(), two_seconds);
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
    auto partial = read_wav(path);
    EXPECT_EQ(partial.samples.size(), 2u * 8000 * 2);
    EXPECT_TRUE(std::equal(partial.samples.begin(), partial.samples.end(), samples.begin()));

    w->reset();  // the last handle: completes the file
    bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 44u + samples.size() * 2);
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    EXPECT_EQ(std::string(bytes.data() + 8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32_at(bytes, 24), 8000u);
    EXPECT_EQ(u32_at(bytes, 40), samples.size() * 2);
    const auto full = read_wav(path);
    EXPECT_EQ(full.rate, 8000);
    EXPECT_EQ(full.channels, 2);
    EXPECT_EQ(full.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(full.samples, samples);
}

// A block whose write fails is taken back: the file shrinks to the blocks
// before it and the header's sizes are those blocks' again. The write fails
// for certain in a child process whose files may not grow past two blocks and
// a part of the third (RLIMIT_FSIZE, with SIGXFSZ ignored so that the write
// answers EFBIG); the third block is written in part before the limit stops
// it, and the blocks after it fail the same way.
TEST(AudioProcessorWavWriter, AFailedBlockWriteIsTakenBackAndTheFileStaysValid) {
    TempDir dir;
    const fs::path path = dir.path / "limited.wav";
    constexpr std::size_t kBlockSamples = 8000;  // half a second at 8 kHz, two channels
    std::vector<std::int16_t> samples(kBlockSamples * 9 / 2);  // four blocks and a half
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 20000 + 1);
    const std::size_t two_blocks = 44 + 2 * kBlockSamples * 2;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{two_blocks + 1000, two_blocks + 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        auto w = WavWriter::create(path, 8000, 2);
        if (!w) ::_exit(3);
        (*w)->lock().write_samples(samples);
        (*w)->flush();  // the four whole blocks are written or failed
        std::error_code ec;
        fs::copy_file(path, dir.path / "while_open.wav", ec);  // as a crash now would leave it
        if (ec) ::_exit(4);
        w->reset();  // writes what is left and completes the header
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // Both while the recording still ran (right after the failed blocks) and
    // once it was completed.
    for (const fs::path& file : {dir.path / "while_open.wav", path}) {
        SCOPED_TRACE(file.filename().string());
        const auto bytes = file_bytes(file);
        ASSERT_EQ(bytes.size(), two_blocks) << "the file holds the blocks before the failed one, and no part of it";
        EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
        const auto wav = read_wav(file);
        EXPECT_EQ(wav.rate, 8000);
        EXPECT_EQ(wav.channels, 2);
        ASSERT_EQ(wav.samples.size(), 2 * kBlockSamples);
        EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), samples.begin()));
    }
}

TEST(AudioProcessorWavWriter, ReportsTheSystemsErrorForAMissingFolder) {
    TempDir dir;
    auto w = WavWriter::create(dir.path / "missing" / "x.wav", 48000, 2);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "No such file or directory (os error 2)");
}

// --- construction --------------------------------------------------------------------

struct Recording {
    TempDir dir;
    fs::path path = dir.path / "rec.wav";
    SharedWavWriter writer;
    tavimor::testing::RecordingApp app;
    std::unique_ptr<AudioProcessor> processor;

    Recording(std::uint32_t rate, std::uint16_t channels, bool wait = false, std::string mode = "voice") {
        auto w = WavWriter::create(path, rate, channels);
        if (!w) throw std::runtime_error(w.error());
        writer = *w;
        auto p = AudioProcessor::create(rate, channels, writer, &app, wait, std::move(mode));
        if (!p) throw std::runtime_error(p.error());
        processor = std::move(*p);
    }
    // Releases the processor and the writer, and reads the file.
    WavData finish() {
        processor.reset();
        writer.reset();
        return read_wav(path);
    }
};

TEST(AudioProcessorCreate, SizesTheRingAndTheHangoverFromRateAndChannels) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
    };
    for (const auto& c : {Case{48000, 2}, Case{48000, 1}, Case{44100, 1}, Case{16000, 3}}) {
        // The samples of `s` seconds on every channel.
        const auto samples = [&](float s) { return static_cast<std::uint64_t>(static_cast<float>(c.rate) * s) * c.channels; };
        Recording rec(c.rate, c.channels);
        EXPECT_EQ(rec.processor->pre_roll_len(), samples(kPreRollSeconds)) << c.rate << "/" << c.channels;
        EXPECT_EQ(rec.processor->hangover_samples(), samples(kHangoverSeconds)) << c.rate << "/" << c.channels;
        EXPECT_FALSE(rec.processor->waiting());
        EXPECT_NE(rec.processor->system_audio(), nullptr);
    }
}

TEST(AudioProcessorCreate, FailsWithTheStepThatFailed) {
    TempDir dir;
    auto w = WavWriter::create(dir.path / "x.wav", 48000, 2);
    ASSERT_TRUE(w.ok());
    auto zero_rate = AudioProcessor::create(0, 2, *w, nullptr, false, "voice");
    ASSERT_FALSE(zero_rate.ok());
    EXPECT_EQ(zero_rate.error().rfind("Failed to init Resampler: ", 0), 0u) << zero_rate.error();
    EXPECT_NE(zero_rate.error().find("inf"), std::string::npos);
    auto no_channels = AudioProcessor::create(48000, 0, *w, nullptr, false, "voice");
    EXPECT_FALSE(no_channels.ok());
}

// --- mixing and the first 1.5 s -------------------------------------------------------

struct MixCase {
    const char* name;
    std::uint16_t channels;
    std::vector<float> queue;
    std::vector<float> buffer;
    std::vector<float> want;  // the written samples, before the 16-bit conversion
    std::size_t queue_left;
};

class AudioProcessorMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(AudioProcessorMix, AddsSystemAudioToTheFirstTwoChannels) {
    const MixCase& c = GetParam();
    Recording rec(48000, c.channels);
    rec.processor->system_audio()->append(c.queue);
    rec.processor->process(c.buffer);
    EXPECT_EQ(rec.processor->system_audio()->size(), c.queue_left);
    rec.finish();
    // The raw samples after the header (a partial frame is written too).
    const auto bytes = file_bytes(rec.path);
    ASSERT_GE(bytes.size(), 44u);
    std::vector<std::int16_t> written((bytes.size() - 44) / 2);
    std::memcpy(written.data(), bytes.data() + 44, written.size() * 2);
    EXPECT_EQ(written, to_i16(c.want));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioProcessorMix,
    ::testing::Values(
        MixCase{"mono_averages_the_pair", 1, {0.5f, 0.3f}, {0.1f, 0.2f}, {0.1f + (0.5f + 0.3f) * 0.5f * 0.8f, 0.2f}, 0},
        MixCase{"stereo_odd_sample_dropped",
                2,
                {0.5f, -0.25f, 0.3f},
                {0.1f, 0.1f, 0.2f, 0.2f},
                {0.1f + 0.5f * 0.8f, 0.1f + -0.25f * 0.8f, 0.2f, 0.2f},
                0},
        MixCase{"three_channels_leave_the_third",
                3,
                {0.5f, -0.5f, 0.25f, 0.25f},
                {0.1f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f},
                {0.1f + 0.5f * 0.8f, 0.1f + -0.5f * 0.8f, 0.1f, 0.2f + 0.25f * 0.8f, 0.2f + 0.25f * 0.8f, 0.2f},
                0},
        MixCase{"sums_are_limited", 2, {1.0f, -1.0f}, {0.9f, -0.9f}, {1.0f, -1.0f}, 0},
        MixCase{"nan_sum_becomes_minus_one", 2, {kNaN, 0.5f}, {0.0f, 0.0f}, {-1.0f, 0.5f * 0.8f}, 0},
        MixCase{"unmixed_samples_are_not_limited", 2, {}, {1.5f, -1.5f}, {1.5f, -1.5f}, 0},
        MixCase{"queue_longer_than_buffer_keeps_the_rest", 2, {0.1f, 0.1f, 0.2f, 0.2f, 0.3f}, {0.0f, 0.0f},
                {0.1f * 0.8f, 0.1f * 0.8f}, 3},
        MixCase{"buffer_shorter_than_a_frame_takes_nothing", 3, {0.4f, 0.4f}, {0.1f, 0.1f}, {0.1f, 0.1f}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioProcessorWriteRule, WritesTheFirstHangoverEvenInSilenceThenDrops) {
    Recording rec(48000, 2);
    std::vector<float> zeros(480 * 2);
    for (int i = 0; i < 300; ++i) rec.processor->process(zeros);  // 3 s
    EXPECT_EQ(rec.processor->position(), 300u * 960u);
    const auto data = rec.finish();
    // The buffers that start within the hangover.
    EXPECT_EQ(data.samples.size(), static_cast<std::size_t>(48000 * 2 * kHangoverSeconds));
}

// --- reports ---------------------------------------------------------------------------

TEST(AudioProcessorReports, ComeWithTheFirstFrameAfterMoreThan500ms) {
    ScopedAudioClock clock;
    TempDir dir;
    auto w = WavWriter::create(dir.path / "r.wav", 16000, 1);
    ASSERT_TRUE(w.ok());
    TimedApp app;
    auto p = AudioProcessor::create(16000, 1, *w, &app, false, "voice");
    ASSERT_TRUE(p.ok()) << p.error();
    std::vector<float> quiet(16000 * 5);
    add_noise(quiet, 1);
    feed(**p, quiet, 160, 16000, 1, &app, [](std::size_t) {});
    const auto reports = app.named("vad-event");
    ASSERT_GE(reports.size(), 8u);
    // Frames reach the detector in pairs, one 1,024-sample block every 64 ms.
    EXPECT_GT(reports[0].at, 0.5);
    EXPECT_LE(reports[0].at, 0.5 + 0.064 + 0.01);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        const double gap = reports[i].at - reports[i - 1].at;
        EXPECT_GT(gap, 0.5) << i;
        EXPECT_LE(gap, 0.5 + 0.064 + 0.01) << i;
    }
    for (const auto& r : reports) {
        EXPECT_FALSE(r.payload["is_speech"].get<bool>());
        ASSERT_TRUE(r.payload["probability"].is_number_float());
        EXPECT_LT(r.payload["probability"].get<double>(), 0.5);
    }
    // The payload's fields, in order.
    EXPECT_EQ(reports[0].payload.begin().key(), "is_speech");
}

// --- stream callbacks ------------------------------------------------------------------

TEST(AudioProcessorCallbacks, EachInputFormatReachesTheFileConverted) {
    Recording rec(16000, 1);
    auto shared = std::make_shared<LockedAudioProcessor>(std::move(rec.processor));
    const std::vector<std::uint16_t> u16 = {0, 32768, 65535, 1};
    const std::vector<std::int16_t> i16 = {-32768, 32767, 0, -32767};
    const std::vector<float> f32 = {0.25f, -2.0f, kNaN, 1.0f};
    on_input_data(*shared, std::span<const std::uint16_t>(u16));
    on_input_data(*shared, std::span<const std::int16_t>(i16));
    on_input_data(*shared, std::span<const float>(f32));
    EXPECT_FALSE(shared->abandoned());
    EXPECT_EQ(shared->system_audio(), shared->system_audio());
    shared.reset();
    rec.writer.reset();
    const auto data = read_wav(rec.path);
    const std::vector<std::int16_t> want = {-32767, 0, 32766, -32766,  // (x - 32768) / 32768
                                            -32768, 32767, 0, -32767,  // x / 32767
                                            8191, -32768, 0, 32767};   // as delivered
    EXPECT_EQ(data.samples, want);
}

TEST(AudioProcessorCallbacks, StreamErrorIsPrintedAndLogged) {
    tavimor::testing::RecordingApp app;
    ::testing::internal::CaptureStderr();
    on_stream_error(&app, "device unplugged");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "an error occurred on stream: device unplugged\n");
    EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"ERROR Stream error: device unplugged"}));
}

}  // namespace
}  // namespace tavimor::audio_processor::testing
