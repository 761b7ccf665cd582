// The system-audio capture on the fake backend: start and its errors, the
// refresher's passes, the sample queue's cap, and the mixer of
// per-application streams.
#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <future>
#include <thread>

#include "system_audio/fake_capture.h"
#include "system_audio/mixer.h"
#include "system_audio/system_audio_capture.h"
#include "support/recording_app.h"

namespace tavimor::system_audio {
namespace {

using namespace std::chrono_literals;
using testing::RecordingApp;

ShareableContent one_display(std::vector<std::string> bundle_ids) {
    ShareableContent c;
    c.displays.push_back(Display{3, "speakers", "speakers.monitor"});
    std::uint32_t id = 10;
    for (auto& b : bundle_ids) c.applications.push_back(Application{id++, std::move(b), "player"});
    return c;
}

class SystemAudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { fake_backend().reset(); }
    void TearDown() override { fake_backend().reset(); }
};

TEST_F(SystemAudioCaptureTest, StartMapsEachFailureToItsText) {
    struct Case {
        const char* name;
        std::function<void()> script;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"content refused", [] { fake_backend().set_fetch_error("Access denied"); }, "Failed to get content"},
        {"no display", [] { fake_backend().set_content(ShareableContent{}); }, "No display found"},
        {"stream refused",
         [] {
             fake_backend().set_content(one_display({"a.b"}));
             fake_backend().set_start_error("No such entity");
         },
         "Failed to start capture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_backend().reset();
        c.script();
        RecordingApp app;
        SystemAudioCapture capture({"a"}, &app, 44100);
        auto started = capture.start([](std::span<const float>) {});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
        EXPECT_FALSE(capture.has_stream());
        for (const auto& line : app.log_lines()) EXPECT_NE(line, "INFO System Audio Capture started.");
    }
}

TEST_F(SystemAudioCaptureTest, StartRunsTheStreamWithTheFilterAndTheMicrophoneRate) {
    fake_backend().set_content(one_display({"org.blocked.player", "org.kept.player"}));
    RecordingApp app;
    SystemAudioCapture capture({"org.blocked"}, &app, 44100);
    std::vector<float> received;
    ASSERT_TRUE(capture.start([&](std::span<const float> s) { received.insert(received.end(), s.begin(), s.end()); }));
    EXPECT_TRUE(capture.has_stream());
    ASSERT_TRUE(fake_backend().last_config());
    EXPECT_EQ(fake_backend().last_config()->sample_rate, 44100u);
    EXPECT_EQ(fake_backend().last_config()->channel_count, 2u);
    ASSERT_EQ(fake_backend().filters().size(), 1u);
    const auto filter = fake_backend().filters()[0];
    ASSERT_EQ(filter.excluded.size(), 1u);
    EXPECT_EQ(filter.excluded[0].id, 10u);
    EXPECT_EQ(app.log_lines().back(), "INFO System Audio Capture started.");

    const float block[] = {0.25f, -0.25f};
    EXPECT_TRUE(fake_backend().deliver(block));
    EXPECT_EQ(received, std::vector<float>(std::begin(block), std::end(block)));

    capture.stop();
    EXPECT_EQ(fake_backend().stops(), 1u);
    EXPECT_FALSE(fake_backend().deliver(block));  // nothing arrives after the stop
}

TEST_F(SystemAudioCaptureTest, RefreshRebuildsTheFilterOnlyForARunningStream) {
    RecordingApp app;
    SystemAudioCapture idle({"x"}, &app, 48000);
    idle.refresh_with_content(one_display({"x.y"}));  // no stream: nothing happens
    EXPECT_TRUE(app.log_lines().empty());

    fake_backend().set_content(one_display({}));
    SystemAudioCapture capture({"x"}, &app, 48000);
    ASSERT_TRUE(capture.start([](std::span<const float>) {}));
    capture.refresh_with_content(one_display({"x.y", "z"}));
    ASSERT_EQ(fake_backend().filters().size(), 2u);
    ASSERT_EQ(fake_backend().filters()[1].excluded.size(), 1u);
    EXPECT_EQ(fake_backend().filters()[1].excluded[0].bundle_identifier, "x.y");

    ::testing::internal::CaptureStderr();
    capture.refresh_with_content(ShareableContent{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to refresh audio filter: No display found\n");
    EXPECT_EQ(fake_backend().filters().size(), 2u);  // the stream keeps its filter
}

TEST_F(SystemAudioCaptureTest, PushKeepsTheLatest240000Samples) {
    audio_processor::SystemAudioQueue queue;
    std::vector<float> block(100'000);
    float next = 0;
    for (int i = 0; i < 3; ++i) {
        for (auto& s : block) s = next++;
        push_system_audio(queue, block);
    }
    ASSERT_EQ(queue.size(), 240'000u);
    std::vector<float> out(240'000);
    ASSERT_EQ(queue.take(out), 240'000u);
    EXPECT_EQ(out.front(), 60'000.0f);  // the oldest 60,000 were dropped
    EXPECT_EQ(out.back(), 299'999.0f);
}

// ---- the refresher -----------------------------------------------------------

// A refresher whose capture's owner is a field of its own, as the recorder
// holds the recording's capture.
struct Refresher {
    std::mutex mutex;
    std::shared_ptr<SystemAudioCapture> field;
    std::thread thread;
    // The owner's side of the refresher of `of`.
    WhileCurrent while_current(std::weak_ptr<SystemAudioCapture> of) {
        return [this, of](const std::function<void(SystemAudioCapture&)>& refresh) {
            std::lock_guard lock(mutex);
            if (!field || field != of.lock()) return false;
            refresh(*field);
            return true;
        };
    }
    // Runs the refresher of `capture` (by default the one in the field).
    void run(std::shared_ptr<SystemAudioCapture> capture = nullptr) {
        std::weak_ptr<SystemAudioCapture> of = capture ? capture : field;
        thread = std::thread([this, of] { refresh_filter_loop(while_current(of), of, 5ms); });
    }
    // Empties the field, so that the loop ends at its next pass, and waits for it.
    void end() {
        {
            std::lock_guard lock(mutex);
            field.reset();
        }
        thread.join();
    }
};

TEST_F(SystemAudioCaptureTest, RefresherEndsAtThePassThatFindsTheFieldEmpty) {
    RecordingApp app;
    auto capture = std::make_shared<SystemAudioCapture>(std::vector<std::string>{}, &app, 48000);
    Refresher r;
    r.run(capture);  // its capture is not (any more) in the field
    r.thread.join();  // ends by itself
    EXPECT_EQ(fake_backend().fetches(), 1u);
}

// One refresher per capture: stopping or releasing the capture ends its
// refresher at once, not at its next pass.
TEST_F(SystemAudioCaptureTest, RefresherEndsAtOnceWithItsCapture) {
    RecordingApp app;
    struct Case {
        const char* name;
        std::function<void(Refresher&, std::shared_ptr<SystemAudioCapture>&)> end;
    };
    const std::vector<Case> cases = {
        {"stopped", [](Refresher&, std::shared_ptr<SystemAudioCapture>& c) { c->stop(); }},
        {"released", [](Refresher& r, std::shared_ptr<SystemAudioCapture>& c) {
             std::lock_guard lock(r.mutex);
             r.field.reset();
             c.reset();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_backend().reset();
        fake_backend().set_content(one_display({"org.a"}));
        auto capture = std::make_shared<SystemAudioCapture>(std::vector<std::string>{}, &app, 48000);
        ASSERT_TRUE(capture->start([](std::span<const float>) {}));
        const std::size_t fetches = fake_backend().fetches();  // the start's
        Refresher r;
        r.field = capture;
        std::weak_ptr<SystemAudioCapture> of = capture;
        // An hour's interval: only the end signal can end it within the test.
        auto ended = std::async(std::launch::async, [&r, of] { refresh_filter_loop(r.while_current(of), of, 1h); });
        c.end(r, capture);
        EXPECT_EQ(ended.wait_for(10s), std::future_status::ready);
        ended.wait();
        EXPECT_EQ(fake_backend().fetches(), fetches);  // no pass ran
        std::lock_guard lock(r.mutex);
        r.field.reset();
    }
}

TEST_F(SystemAudioCaptureTest, ARefresherOfAReplacedCaptureEndsAtItsNextPass) {
    RecordingApp app;
    fake_backend().set_content(one_display({"org.a"}));
    auto first = std::make_shared<SystemAudioCapture>(std::vector<std::string>{}, &app, 48000);
    ASSERT_TRUE(first->start([](std::span<const float>) {}));
    auto second = std::make_shared<SystemAudioCapture>(std::vector<std::string>{}, &app, 48000);
    ASSERT_TRUE(second->start([](std::span<const float>) {}));
    const std::size_t fetches = fake_backend().fetches();  // the starts'
    Refresher r;
    r.field = second;  // a later recording took the field
    r.run(first);
    r.thread.join();  // ends by itself at its first pass
    EXPECT_EQ(fake_backend().fetches(), fetches + 1);
    EXPECT_EQ(fake_backend().filters().size(), 2u);  // the two starts; no pass refreshed either
}

TEST_F(SystemAudioCaptureTest, RefresherUpdatesARunningCaptureEveryPass) {
    RecordingApp app;
    fake_backend().set_content(one_display({"org.a"}));
    auto capture = std::make_shared<SystemAudioCapture>(std::vector<std::string>{"org.late"}, &app, 48000);
    ASSERT_TRUE(capture->start([](std::span<const float>) {}));
    // A blocked application has started playing; the next pass leaves it out.
    fake_backend().set_content(one_display({"org.a", "org.late.player"}));
    Refresher r;
    r.field = capture;
    r.run();
    ASSERT_TRUE(fake_backend().wait_for_fetches(4, 10s));
    r.end();
    const auto filters = fake_backend().filters();
    ASSERT_GE(filters.size(), 3u);  // the start, then at least two passes
    ASSERT_EQ(filters.back().excluded.size(), 1u);
    EXPECT_EQ(filters.back().excluded[0].bundle_identifier, "org.late.player");
}

TEST_F(SystemAudioCaptureTest, RefresherSkipsFailedFetchesAndLeavesCapturesWithoutStream) {
    struct Case {
        const char* name;
        bool with_stream;
        std::function<void()> script;
        const char* stderr_line;
    };
    const std::vector<Case> cases = {
        {"fetch error", true, [] { fake_backend().set_fetch_error("Connection refused"); },
         "Failed to fetch shareable content: Failed to get content\n"},
        {"fetch task failed", true, [] { fake_backend().set_fetch_throws(true); },
         "Join error in content fetch: content task panicked\n"},
        {"capture without stream", false, [] {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_backend().reset();
        fake_backend().set_content(one_display({"org.a"}));
        RecordingApp app;
        auto capture = std::make_shared<SystemAudioCapture>(std::vector<std::string>{"org"}, &app, 48000);
        if (c.with_stream) {
            ASSERT_TRUE(capture->start([](std::span<const float>) {}));
        }
        const std::size_t filters_before = fake_backend().filters().size();
        c.script();
        Refresher r;
        r.field = capture;
        ::testing::internal::CaptureStderr();
        r.run();
        ASSERT_TRUE(fake_backend().wait_for_fetches(3, 10s));
        // A refresher whose fetches keep failing never looks at the field; let
        // the next fetch succeed so that it sees the field empty and ends.
        fake_backend().set_fetch_error(std::nullopt);
        fake_backend().set_fetch_throws(false);
        r.end();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(fake_backend().filters().size(), filters_before);  // no pass touched the stream
        if (c.stderr_line) {
            EXPECT_NE(err.find(c.stderr_line), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// ---- the mixer ------------------------------------------------------------------

struct MixOut {
    std::vector<float> samples;
    std::vector<std::size_t> blocks;
    StreamMixer::Output sink() {
        return [this](std::span<const float> s) {
            samples.insert(samples.end(), s.begin(), s.end());
            blocks.push_back(s.size());
        };
    }
};

TEST(SystemAudioMixer, OneSourcePassesThroughInOrder) {
    MixOut out;
    StreamMixer mixer(2, 100, out.sink());
    mixer.add_source(5);
    const float a[] = {1, 2, 3, 4}, b[] = {5, 6};
    mixer.push(5, a);
    mixer.push(5, b);
    EXPECT_EQ(out.samples, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(out.blocks, (std::vector<std::size_t>{4, 2}));
}

// Two applications on two outputs, 10 frames each per round (a notional
// 1,000 frames a second). The second one's stream skips 80 frames (its
// server stood still and resumed where its clock was), less than a stall, so
// the first one's frames wait for frames that never come: a lead that would
// stand for good. With a lead window it goes within two windows, down to
// the margin. The first one's frames are valued by the time they were
// played, the second one's are silence, so the mix's last value shows how
// late the first one's sound comes.
TEST(SystemAudioMixer, FramesWaitingForASourceThatSkippedDoNotStandAsALead) {
    for (const bool shedding : {false, true}) {
        SCOPED_TRACE(shedding ? "with a lead window" : "without");
        MixOut out;
        StreamMixer mixer(1, 100, out.sink(), shedding ? 250 : 0, shedding ? 10 : 0);
        mixer.add_source(1);
        mixer.add_source(2);
        float time = 0;
        for (int round = 0; round < 300; ++round) {
            std::vector<float> first(10);
            for (auto& v : first) v = ++time;
            mixer.push(1, first);
            if (round < 50 || round >= 58) mixer.push(2, std::vector<float>(10, 0.0f));
        }
        ASSERT_FALSE(out.samples.empty());
        const float late = time - out.samples.back();
        if (shedding) {
            EXPECT_LE(late, 10.0f) << "the margin";
        } else {
            EXPECT_GE(late, 70.0f) << "the fixture shows no standing lead";
        }
    }
}

TEST(SystemAudioMixer, SourcesAreSummedFrameByFrame) {
    MixOut out;
    StreamMixer mixer(2, 100, out.sink());
    mixer.add_source(1);
    mixer.add_source(2);
    const float start[] = {0, 0};
    mixer.push(2, start);  // source 1 has not delivered yet: nothing to wait for
    const float a[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};  // three frames
    const float b[] = {1, 1, 2, 2};                          // two frames
    mixer.push(1, a);
    EXPECT_EQ(out.samples, (std::vector<float>{0, 0}));  // waits for the other source
    mixer.push(2, b);
    EXPECT_EQ(out.samples, (std::vector<float>{0, 0, 1.1f, 1.2f, 2.3f, 2.4f}));
    const float c[] = {3, 3};
    mixer.push(2, c);
    EXPECT_EQ(out.samples, (std::vector<float>{0, 0, 1.1f, 1.2f, 2.3f, 2.4f, 3.5f, 3.6f}));
}

// A source that has not delivered yet (a new application's stream) or that
// was marked idle (a paused one) never holds the others back; a source that
// delivered and then stalls does so once, until another is `max_lag` ahead,
// and not again until it delivers.
TEST(SystemAudioMixer, OnlyASourceThatDeliversHoldsTheMixBack) {
    MixOut out;
    StreamMixer mixer(1, 4, out.sink());
    mixer.add_source(1);
    mixer.add_source(2);  // has not delivered yet
    const float a[] = {1, 2, 3};
    mixer.push(1, a);
    EXPECT_EQ(out.samples, (std::vector<float>{1, 2, 3}));

    const float b[] = {10, 20};
    mixer.push(2, b);  // live now: the two are summed
    const float c[] = {4, 5};
    mixer.push(1, c);
    EXPECT_EQ(out.samples, (std::vector<float>{1, 2, 3, 14, 25}));

    mixer.set_idle(2);  // its application paused
    const float d[] = {6};
    mixer.push(1, d);
    EXPECT_EQ(out.samples, (std::vector<float>{1, 2, 3, 14, 25, 6}));

    const float e[] = {30};
    mixer.push(2, e);  // plays again
    const float f[] = {7, 8, 9};
    mixer.push(1, f);  // waits for source 2 beyond its one frame ...
    EXPECT_EQ(out.samples, (std::vector<float>{1, 2, 3, 14, 25, 6, 37}));
    const float g[] = {10};
    mixer.push(1, g);  // ... three frames ahead: still waiting
    EXPECT_EQ(out.samples, (std::vector<float>{1, 2, 3, 14, 25, 6, 37}));
    const float h[] = {11};
    mixer.push(1, h);  // four: source 2 has stalled
    EXPECT_EQ(out.samples, (std::vector<float>{1, 2, 3, 14, 25, 6, 37, 8, 9, 10, 11}));
    const float i[] = {12};
    mixer.push(1, i);  // and holds nothing back any more
    EXPECT_EQ(out.samples, (std::vector<float>{1, 2, 3, 14, 25, 6, 37, 8, 9, 10, 11, 12}));
}

TEST(SystemAudioMixer, RemovingASourceMixesWhatItDelivered) {
    MixOut out;
    StreamMixer mixer(1, 100, out.sink());
    mixer.add_source(1);
    mixer.add_source(2);
    const float first[] = {1}, a[] = {1, 1, 1}, b[] = {10};
    mixer.push(1, first);  // source 2 has not delivered: nothing to wait for
    mixer.push(2, b);      // both live now
    mixer.push(1, a);
    EXPECT_EQ(out.samples, (std::vector<float>{1, 11}));
    mixer.remove_source(1);  // its two pending frames are not lost
    EXPECT_EQ(out.samples, (std::vector<float>{1, 11, 1, 1}));
    EXPECT_EQ(mixer.source_count(), 1u);
    const float c[] = {7};
    mixer.push(2, c);
    EXPECT_EQ(out.samples, (std::vector<float>{1, 11, 1, 1, 7}));
}

TEST(SystemAudioMixer, PartialFramesAndUnknownSourcesAreDropped) {
    MixOut out;
    StreamMixer mixer(2, 100, out.sink());
    mixer.add_source(1);
    const float odd[] = {1, 2, 3};
    mixer.push(1, odd);
    mixer.push(9, odd);
    EXPECT_EQ(out.samples, (std::vector<float>{1, 2}));
}

TEST(SystemAudioMixer, ASourceThatLagsByLessThanTheLimitStaysAligned) {
    MixOut out;
    const std::size_t block = 480;
    StreamMixer mixer(2, 4 * block, out.sink());
    mixer.add_source(1);
    mixer.add_source(2);
    std::vector<float> ramp(2 * block), zeros(2 * block, 0.0f);
    float next = 0;
    for (int k = 0; k < 200; ++k) {
        for (auto& s : ramp) s = next++;
        mixer.push(1, ramp);
        if (k == 0 || k >= 3) mixer.push(2, zeros);  // live, then two blocks behind
    }
    mixer.push(2, zeros);
    mixer.push(2, zeros);
    ASSERT_EQ(out.samples.size(), 200u * 2 * block);  // no block counted twice
    std::vector<float> expected(out.samples.size());
    std::iota(expected.begin(), expected.end(), 0.0f);
    EXPECT_EQ(out.samples, expected);
}

}  // namespace
}  // namespace tavimor::system_audio
