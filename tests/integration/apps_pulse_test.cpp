// get_running_apps against the PulseAudio daemon of scripts/with-services.sh,
// with clients started by paplay carrying application.name / application.id.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "apps/running_apps.h"
#include "apps/sound_clients.h"
#include "support/call.h"
#include "support/recording_app.h"
#include "support/silent_listener.h"

extern char** environ;

namespace tavimor::apps {
namespace {

using tavimor::testing::call;
using tavimor::testing::RecordingApp;

// paplay processes playing silence until the test ends.
class Players {
public:
    ~Players() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Starts one client with the given properties ("key=value") and waits
    // until the server lists a client named `name` one more time.
    void start(const std::string& name, std::vector<std::string> properties) {
        const auto before = count_named(name);
        std::vector<std::string> args = {"paplay", "--raw", "--property=application.name=" + name};
        for (auto& p : properties) args.push_back("--property=" + p);
        args.push_back("/dev/zero");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawnp(&pid, "paplay", nullptr, nullptr, argv.data(), environ), 0);
        pids_.push_back(pid);
        // Readiness, not timing: give the client up to ten seconds to connect.
        for (int i = 0; i < 200 && count_named(name) == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GT(count_named(name), before) << "client " << name << " did not appear";
    }

private:
    static std::size_t count_named(const std::string& name) {
        const auto clients = list_sound_clients();
        return std::count_if(clients.begin(), clients.end(),
                             [&](const SoundClient& c) { return c.application_name == name; });
    }
    std::vector<pid_t> pids_;
};

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* key, const std::string& value) : key_(key) {
        if (const char* old = ::getenv(key)) old_ = old;
        ::setenv(key, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(key_, old_->c_str(), 1);
        } else {
            ::unsetenv(key_);
        }
    }

private:
    const char* key_;
    std::optional<std::string> old_;
};

// The name under which the server sees paplay's process: the file that the
// command resolves to (on Debian a link to pacat).
std::string paplay_binary() {
    std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const auto candidate = std::filesystem::path(path.substr(start, end - start)) / "paplay";
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return std::filesystem::canonical(candidate, ec).filename();
        start = end + 1;
    }
    return "paplay";
}

std::vector<RunningApp> decode(const Json& list) {
    std::vector<RunningApp> out;
    for (const auto& item : list) {
        EXPECT_EQ(item.size(), 2u);
        EXPECT_EQ(item.begin().key(), "name");
        out.push_back({item.at("name").get<std::string>(), item.at("bundle_id").get<std::string>()});
    }
    return out;
}

class AppsPulse : public ::testing::Test {
protected:
    void SetUp() override {
        if (!::getenv("TAVIMOR_SERVICES_DIR")) GTEST_SKIP() << "run under scripts/with-services.sh";
    }
    // Other tests may run clients on the same daemon at the same time; the
    // ids of this test's clients carry the process id.
    const std::string tag_ = ".t" + std::to_string(::getpid());
};

TEST_F(AppsPulse, ListsClientsByNameAndIdInSortOrder) {
    Players players;
    const std::string binary_only = "Écoute" + tag_;
    players.start("Mixer", {"application.id=org.mixer.one" + tag_});
    players.start("mixer", {"application.id=org.mixer.two" + tag_});
    players.start("Zoom", {"application.id=us.zoom.xos" + tag_});
    players.start("safari", {"application.id=com.apple.Safari" + tag_});
    players.start("Twice", {"application.id=org.twice" + tag_});
    players.start("Twice", {"application.id=org.twice" + tag_});
    players.start(binary_only, {});
    players.start("Nameless binary" + tag_, {"application.process.binary="});

    RecordingApp app;
    AppState state;
    auto answer = call(app, state, "get_running_apps", Json::object());
    ASSERT_TRUE(answer.handled);
    ASSERT_TRUE(answer.reply.ok()) << answer.reply.error();
    EXPECT_EQ(answer.replies, 1);
    EXPECT_EQ(app.log_lines(), std::vector<std::string>{"INFO Fetching running applications..."});

    const auto all = decode(answer.reply.value());
    std::vector<RunningApp> ours;
    for (const auto& a : all) {
        const bool tagged = a.bundle_id.size() > tag_.size() &&
                            a.bundle_id.compare(a.bundle_id.size() - tag_.size(), tag_.size(), tag_) == 0;
        if (tagged || a.name == binary_only || a.name.find(tag_) != std::string::npos) ours.push_back(a);
    }
    EXPECT_EQ(ours, (std::vector<RunningApp>{
                        {"Mixer", "org.mixer.one" + tag_},  // case-only twins in the server's order
                        {"mixer", "org.mixer.two" + tag_},
                        {"safari", "com.apple.Safari" + tag_},
                        {"Twice", "org.twice" + tag_},      // two instances, both listed
                        {"Twice", "org.twice" + tag_},
                        {"Zoom", "us.zoom.xos" + tag_},     // after safari by its lower-case form
                        {binary_only, paplay_binary()},     // no id: the process binary; non-ASCII last
                    }));
    // The query's own connection is this application as a client of the server.
    EXPECT_NE(std::find(all.begin(), all.end(), RunningApp{kProductName, kIdentifier}), all.end());
}

TEST_F(AppsPulse, NoServerAnswersAnEmptyListForAnyArguments) {
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/tavimor/native");
    const std::pair<Json, bool> requests[] = {
        {Json::object(), false}, {Json{{"extra", 1}}, false}, {Json::array({1, 2}), false},
        {Json("text"), false},   {Json(nullptr), false},      {Json::object(), true},
    };
    for (const auto& [args, bytes] : requests) {
        RecordingApp app;
        AppState state;
        auto answer = call(app, state, "get_running_apps", args, bytes);
        ASSERT_TRUE(answer.handled);
        ASSERT_TRUE(answer.reply.ok()) << args.dump() << ": " << answer.reply.error();
        EXPECT_EQ(answer.reply.value(), Json::array()) << args.dump();
        EXPECT_EQ(app.log_lines(), std::vector<std::string>{"INFO Fetching running applications..."});
    }
}

TEST_F(AppsPulse, ServerThatNeverAnswersGivesAnEmptyList) {
    // A socket that accepts connections into its backlog and never speaks.
    tavimor::testing::SilentUnixSocket silent("tavimor-silent");
    ScopedEnv server("PULSE_SERVER", "unix:" + silent.path().string());
    EXPECT_TRUE(get_running_applications().empty());
}

}  // namespace
}  // namespace tavimor::apps
