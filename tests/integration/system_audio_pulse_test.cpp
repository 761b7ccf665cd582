// The system-audio capture against the PulseAudio daemon: the content it
// sees, what a capture of the whole sink and a capture that leaves
// applications out deliver, filter updates, and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "integration/recorder_pulse_support.h"
#include "system_audio/system_audio_capture.h"
#include "support/recording_app.h"
#include "unit/recorder_wav.h"

namespace tavimor::system_audio {
namespace {

using namespace std::chrono_literals;
using namespace tavimor::testing;

// Collects what a capture delivers.
struct Collector {
    std::mutex mutex;
    std::vector<float> samples;
    std::atomic<std::size_t> blocks{0};
    std::vector<std::size_t> block_frames;  // of every block, in order
    SampleCallback callback() {
        return [this](std::span<const float> s) {
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), s.begin(), s.end());
            block_frames.push_back(s.size() / 2);
            ++blocks;
        };
    }
    // Waits until `frames` two-channel frames have arrived; false after 15 s.
    // (The server starts a monitor at its sink's next render, which on the
    // speakers' sink may be the better part of two seconds away.)
    bool wait_frames(std::size_t frames) {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard lock(mutex);
                if (samples.size() >= 2 * frames) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The left channel of what arrived since the last call.
    std::vector<float> take_left() {
        std::lock_guard lock(mutex);
        std::vector<float> left;
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2) left.push_back(samples[i]);
        samples.clear();
        return left;
    }
};

class SystemAudioPulse : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_sound_server()) GTEST_SKIP() << "needs scripts/with-services.sh";
        make_tone(dir.path() / "a.wav", 5000, 30);
        make_tone(dir.path() / "b.wav", 7000, 30);
    }
    PulseTestLock lock;
    TempDir dir;
    RecordingApp app;
};

TEST_F(SystemAudioPulse, ContentIsTheDefaultSinkAndItsClients) {
    Player with_id(dir.path() / "a.wav", "tavimor_test_sink", "org.tavimor.content");
    Player without_id(dir.path() / "b.wav", "tavimor_test_sink");
    Player elsewhere(dir.path() / "b.wav", "mic_feed", "org.tavimor.elsewhere");
    ASSERT_TRUE(wait_for_application("org.tavimor.content"));
    std::this_thread::sleep_for(300ms);

    auto content = SystemAudioCapture::get_shareable_content();
    ASSERT_TRUE(content) << content.error();
    ASSERT_EQ(content->displays.size(), 1u);
    EXPECT_EQ(content->displays[0].name, "tavimor_test_sink");
    EXPECT_EQ(content->displays[0].monitor_source, "tavimor_test_sink.monitor");
    std::vector<std::string> ids;
    for (const auto& a : content->applications) ids.push_back(a.bundle_identifier.value_or("<none>"));
    EXPECT_NE(std::find(ids.begin(), ids.end(), "org.tavimor.content"), ids.end());
    // Without an application id the process binary stands in (paplay is pacat).
    EXPECT_NE(std::find(ids.begin(), ids.end(), "pacat"), ids.end()) << ::testing::PrintToString(ids);
    // Only what plays on the default sink counts.
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "org.tavimor.elsewhere"), ids.end());
}

TEST_F(SystemAudioPulse, AWholeDisplayCaptureDeliversStereoAtTheAskedRate) {
    Player a(dir.path() / "a.wav", "tavimor_test_sink", "org.tavimor.a");
    ASSERT_TRUE(wait_for_application("org.tavimor.a"));
    Collector got;
    SystemAudioCapture capture({}, &app, 44100);
    ASSERT_TRUE(capture.start(got.callback()));
    ASSERT_TRUE(got.wait_frames(100));
    got.take_left();
    std::this_thread::sleep_for(1500ms);
    auto left = got.take_left();
    // About 1.5 s of frames at the asked 44,100 Hz (the sink runs at 48,000).
    EXPECT_GT(left.size(), 44100u);
    EXPECT_LT(left.size(), 2u * 44100u);
    EXPECT_GT(band_level(left, 44100, 5000), 0.2);  // the 0.3 tone
    capture.stop();
    const auto after_stop = got.blocks.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(got.blocks.load(), after_stop);
    EXPECT_TRUE(our_source_outputs().empty());
}

TEST_F(SystemAudioPulse, ExcludedApplicationsAreLeftOutAndTheOthersMixed) {
    Player a(dir.path() / "a.wav", "tavimor_test_sink", "org.tavimor.a");
    Player b(dir.path() / "b.wav", "tavimor_test_sink", "org.tavimor.b");
    make_tone(dir.path() / "c.wav", 9000, 30);
    Player c(dir.path() / "c.wav", "tavimor_test_sink", "org.tavimor.c");
    ASSERT_TRUE(wait_for_application("org.tavimor.a"));
    ASSERT_TRUE(wait_for_application("org.tavimor.b"));
    ASSERT_TRUE(wait_for_application("org.tavimor.c"));

    Collector got;
    SystemAudioCapture capture({"org.tavimor.a"}, &app, 48000);
    ASSERT_TRUE(capture.start(got.callback()));
    ASSERT_TRUE(got.wait_frames(100));
    got.take_left();
    std::this_thread::sleep_for(1500ms);
    auto left = got.take_left();
    EXPECT_GT(left.size(), 48000u);
    EXPECT_LT(left.size(), 2u * 48000u);  // summed, not one after the other
    // The two kept ones, each from a stream of its own, summed.
    EXPECT_GT(band_level(left, 48000, 7000), 0.2);
    EXPECT_GT(band_level(left, 48000, 9000), 0.2);
    EXPECT_LT(band_level(left, 48000, 5000), 0.001);
    capture.stop();
}

// Applications that start after the capture are judged by the rules as
// they appear, without a filter update: an excluded one is never
// delivered, a kept one is.
TEST_F(SystemAudioPulse, ANewClientIsJudgedByTheRulesAsItAppears) {
    Collector got;
    SystemAudioCapture capture({"org.tavimor.late"}, &app, 48000);
    ASSERT_TRUE(capture.start(got.callback()));
    Player late(dir.path() / "a.wav", "tavimor_test_sink", "org.tavimor.late.player");
    Player kept(dir.path() / "b.wav", "tavimor_test_sink", "org.tavimor.kept");
    ASSERT_TRUE(wait_for_application("org.tavimor.late.player"));
    ASSERT_TRUE(wait_for_application("org.tavimor.kept"));
    ASSERT_TRUE(got.wait_frames(48000));
    const auto left = got.take_left();
    EXPECT_GT(band_level(left, 48000, 7000), 0.1);
    EXPECT_LT(band_level(left, 48000, 5000), 0.001);
    capture.stop();
}

TEST_F(SystemAudioPulse, ANewClientJoinsARunningMix) {
    Player kept(dir.path() / "b.wav", "tavimor_test_sink", "org.tavimor.kept");
    ASSERT_TRUE(wait_for_application("org.tavimor.kept"));
    Collector got;
    SystemAudioCapture capture({"org.tavimor.blocked"}, &app, 48000);
    ASSERT_TRUE(capture.start(got.callback()));
    ASSERT_TRUE(got.wait_frames(24000));
    got.take_left();
    Player late(dir.path() / "a.wav", "tavimor_test_sink", "org.tavimor.late");
    ASSERT_TRUE(wait_for_application("org.tavimor.late"));
    std::this_thread::sleep_for(2500ms);
    auto left = got.take_left();
    EXPECT_GT(band_level(left, 48000, 7000, 1.5), 0.2);
    EXPECT_GT(band_level(left, 48000, 5000, 1.5), 0.2);
    capture.stop();
}

// An application that opened its stream and paused it delivers nothing;
// the per-application mix does not wait for it: the playing application's
// sound comes in the blocks the server delivers (10 ms asked), not held
// back and released in bursts.
TEST_F(SystemAudioPulse, APausedApplicationDoesNotHoldTheMixBack) {
    PausedStream paused("tavimor_test_sink", "org.tavimor.paused");
    ASSERT_TRUE(paused.ready());
    Player kept(dir.path() / "b.wav", "tavimor_test_sink", "org.tavimor.kept");
    ASSERT_TRUE(wait_for_application("org.tavimor.paused"));
    ASSERT_TRUE(wait_for_application("org.tavimor.kept"));
    Collector got;
    SystemAudioCapture capture({"org.tavimor.absent"}, &app, 48000);
    ASSERT_TRUE(capture.start(got.callback()));
    ASSERT_TRUE(got.wait_frames(24000));
    std::size_t had = 0;  // frames before the blocks measured: a busy machine may have run on past 24,000
    {
        std::lock_guard lock(got.mutex);
        got.block_frames.clear();
        had = got.samples.size() / 2;
    }
    ASSERT_TRUE(got.wait_frames(had + 24000));
    capture.stop();
    ASSERT_FALSE(got.block_frames.empty());
    const std::size_t largest = *std::max_element(got.block_frames.begin(), got.block_frames.end());
    std::printf("largest block: %zu frames\n", largest);
    EXPECT_LT(largest, 2400u) << "held back: " << ::testing::PrintToString(got.block_frames);
}

// Changes the volume of the sink input `index` as fast as the server takes
// it while the object lives, as a mixer's slider or a call's automatic
// level does: each change is an event for every client that follows the
// server's sink inputs, and an answer to each one's look at it.
class VolumeChurn {
public:
    explicit VolumeChurn(std::uint32_t index) : thread_([this, index] { run(index); }) {}
    ~VolumeChurn() {
        done_ = true;
        thread_.join();
    }
    std::size_t changes() const { return changes_; }

private:
    void run(std::uint32_t index) {
        auto c = pulse::Connection::open({"volume churn", ""});
        if (!c) return;
        pa_cvolume volume;
        for (unsigned k = 0; !done_; ++k) {
            pa_cvolume_set(&volume, 2, k % 2 ? PA_VOLUME_NORM : PA_VOLUME_NORM * 9 / 10);
            pulse::Connection::Lock lock(**c);
            auto done = [](pa_context*, int, void* cn) { static_cast<pulse::Connection*>(cn)->signal(); };
            if (!(*c)->wait_for(pa_context_set_sink_input_volume((*c)->context(), index, &volume, done, c->get())))
                return;
            ++changes_;
        }
    }
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> changes_{0};
    std::thread thread_;
};

// A capture released without a stop while the server's answers are still
// on their way (the stream's listing and lookups, the look at a failed
// monitor, and the looks at the sink inputs that a busy desktop keeps
// changing): the loop thread runs them until the connection is gone, and
// none may reach a released or reset part of the stream. Round after round,
// with no pause between the start and the release; a fault shows as a crash
// (or a sanitizer's report) within some dozens of rounds.
TEST_F(SystemAudioPulse, ACaptureReleasedWithoutAStopRightAfterItsStartEndsCleanly) {
    Player a(dir.path() / "a.wav", "tavimor_test_sink", "org.tavimor.a");
    Player b(dir.path() / "b.wav", "tavimor_test_sink", "org.tavimor.b");
    ASSERT_TRUE(wait_for_application("org.tavimor.a"));
    ASSERT_TRUE(wait_for_application("org.tavimor.b"));
    auto content = SystemAudioCapture::get_shareable_content();
    ASSERT_TRUE(content) << content.error();
    ASSERT_EQ(content->displays.size(), 1u);
    const Display speakers = content->displays[0];
    std::uint32_t churned = 0;
    for (const auto& application : content->applications)
        if (application.bundle_identifier == "org.tavimor.b") churned = application.id;
    VolumeChurn churn(churned);
    struct Case {
        const char* name;
        ContentFilter filter;
        bool starts;
        bool updated;  // a filter update (the refresher's) just before the release
        int rounds;
    };
    ContentFilter whole{speakers, true, {}, {}};
    ContentFilter leaving_out_a{speakers, false, {}, {"org.tavimor.a"}};
    // An output whose monitor cannot be recorded (the default output went
    // the moment before): the start fails with the server's answer about the
    // default output still on its way.
    ContentFilter unrecordable{Display{speakers.id, speakers.name, "tavimor_no_such_monitor"}, true, {}, {}};
    const Case cases[] = {
        {"whole output", whole, true, false, 100},
        {"whole output, updated", whole, true, true, 100},
        {"with an exclusion", leaving_out_a, true, false, 100},
        {"with an exclusion, updated", leaving_out_a, true, true, 100},
        {"an output that cannot be recorded", unrecordable, false, false, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < c.rounds; ++round) {
            auto stream = default_backend().start_capture(c.filter, StreamConfiguration{}, [](std::span<const float>) {},
                                                          [](const std::string&) {});
            ASSERT_EQ(stream.ok(), c.starts) << "round " << round << ": " << (stream ? "" : stream.error());
            if (stream && c.updated) (*stream)->update_content_filter(c.filter);
        }  // released here, without a stop
    }
    EXPECT_GT(churn.changes(), 0u) << "the server's sink inputs did not change";
    // Every released stream is gone from the server.
    for (int i = 0; i < 100 && !our_source_outputs().empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(our_source_outputs(), std::vector<std::string>{});
}

TEST_F(SystemAudioPulse, TheProbeIsFalseWithoutAServer) {
    const std::string saved = std::getenv("PULSE_SERVER");
    ::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "no-server").string()).c_str(), 1);
    auto content = SystemAudioCapture::get_shareable_content();
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error(), "Failed to get content");
    SystemAudioCapture capture({}, &app, 48000);
    ::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "no-server").string()).c_str(), 1);
    auto started = capture.start([](std::span<const float>) {});
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Failed to get content");
    EXPECT_TRUE(SystemAudioCapture::get_shareable_content().ok());
}

}  // namespace
}  // namespace tavimor::system_audio
