// The source watch against a sound server of the test's own (PulseAudio or
// PipeWire, as the run's TAVIMOR_SOUND_SERVER says): a null sink and a
// remap source loaded while the watch runs are reported within a second, the
// new source is then in the server's list, and its removal is reported too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/private_rig.h"
#include "integration/private_sound_server.h"
#include "lib/process.h"
#include "pulse/server_objects.h"
#include "pulse/source_watch.h"

namespace tavimor::pulse {
namespace {

using namespace std::chrono_literals;
using namespace tavimor::testing;

std::string pactl(const std::vector<std::string>& args) {
    ::setenv("LC_ALL", "C", 1);
    auto r = process::run("pactl", args);
    return r && r->success() ? r->stdout_text() : std::string();
}

// The changes reported so far, for a test to wait on.
class Reports {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // True when more than `seen` reports came within `bound`.
    bool more_than(int seen, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return count_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

bool has_source(const std::string& name) {
    auto connection = Connection::open(ClientProperties{"Source watch test", ""});
    if (!connection) return false;
    Connection::Lock lock(**connection);
    auto all = sources(**connection);
    return all && std::any_of(all->begin(), all->end(), [&](const Source& s) { return s.name == name; });
}

// A server of the test's own, on which every new connection of the test goes.
class SourceWatchOnRig : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.ready()) << rig.failure(); }
    Result<std::unique_ptr<SourceWatch>> watch() {
        return SourceWatch::start(ClientProperties{"Source watch test", ""}, [this] { reports.add(); });
    }

    PrivateRig rig;
    ServerSwitch to_rig{rig.server()};
    Reports reports;
};

TEST_F(SourceWatchOnRig, ReportsSourcesThatComeAndGoWithinASecond) {
    auto watch = this->watch();
    ASSERT_TRUE(watch) << watch.error();
    ASSERT_TRUE((*watch)->alive());

    int seen = reports.count();
    const std::string sink = pactl({"load-module", "module-null-sink", "sink_name=watched_sink"});
    ASSERT_FALSE(sink.empty()) << "the null sink did not load";
    // The sink's monitor is a source of its own.
    EXPECT_TRUE(reports.more_than(seen, 1000ms)) << "no report of the null sink's monitor";

    seen = reports.count();
    const std::string source = pactl({"load-module", "module-remap-source", "master=watched_sink.monitor",
                                      "source_name=watched_mic"});
    ASSERT_FALSE(source.empty()) << "the remap source did not load";
    EXPECT_TRUE(reports.more_than(seen, 1000ms)) << "no report of the remap source";
    EXPECT_TRUE(has_source("watched_mic")) << pactl({"list", "short", "sources"});

    seen = reports.count();
    pactl({"unload-module", source.substr(0, source.find('\n'))});
    EXPECT_TRUE(reports.more_than(seen, 1000ms)) << "no report of the removed source";
    EXPECT_FALSE(has_source("watched_mic")) << pactl({"list", "short", "sources"});
    pactl({"unload-module", sink.substr(0, sink.find('\n'))});
}

TEST_F(SourceWatchOnRig, EndsWithTheServerAndReportsNothingAfterItIsReleased) {
    auto watch = this->watch();
    ASSERT_TRUE(watch) << watch.error();
    watch->reset();
    const int seen = reports.count();
    const std::string sink = pactl({"load-module", "module-null-sink", "sink_name=unwatched_sink"});
    ASSERT_FALSE(sink.empty());
    EXPECT_FALSE(reports.more_than(seen, 500ms)) << "a released watch reported a change";

    auto again = this->watch();
    ASSERT_TRUE(again) << again.error();
    rig.kill_server();
    const auto end = std::chrono::steady_clock::now() + 5s;
    while ((*again)->alive() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE((*again)->alive()) << "the watch did not notice that its server died";
}

}  // namespace
}  // namespace tavimor::pulse
