// get_running_apps against the sound server of scripts/with-services.sh
// (PulseAudio or PipeWire), with clients started by paplay (and parec)
// carrying application.name / application.id.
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
#include "lib/process.h"
#include "support/call.h"
#include "support/recording_app.h"
#include "support/silent_listener.h"

extern char** environ;

namespace tavimor::apps {
namespace {

using tavimor::testing::call;
using tavimor::testing::RecordingApp;

// The server's clients as `pactl list clients` shows them (all of them, the
// ones that do not play too).
std::string server_clients() {
    auto r = process::run("pactl", {"list", "clients"});
    return r && r->success() ? r->stdout_text() : std::string();
}

// paplay processes playing silence, and parec processes recording, until the
// test ends.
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
        spawn("paplay", name, properties, "/dev/zero");
        // Readiness, not timing: give the client up to ten seconds to connect.
        for (int i = 0; i < 200 && count_named(name) == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GT(count_named(name), before) << "client " << name << " did not appear";
    }
    // Starts a client that records the default source and plays nothing, and
    // waits until the server lists it among its clients.
    void start_recorder(const std::string& name) {
        spawn("parec", name, {}, "/dev/null");
        const std::string shown = "application.name = \"" + name + "\"";
        for (int i = 0; i < 200 && server_clients().find(shown) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(server_clients().find(shown), std::string::npos) << "client " << name << " did not appear";
    }

private:
    void spawn(const char* program, const std::string& name, const std::vector<std::string>& properties,
               const char* file) {
        std::vector<std::string> args = {program, "--raw", "--property=application.name=" + name};
        for (auto& p : properties) args.push_back("--property=" + p);
        args.push_back(file);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ), 0);
        pids_.push_back(pid);
    }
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
    auto answer = call(app, "get_running_apps", Json::object());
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
}

// Only clients that play are applications to leave out: not a client that
// only records, not the query's own connection, and on PipeWire none of the
// graph's own clients, which pipewire-pulse lists among the clients.
TEST_F(AppsPulse, OnlyClientsThatPlayAreListedAndNoPartOfTheServer) {
    Players players;
    players.start("Player" + tag_, {"application.id=org.player" + tag_});
    players.start_recorder("Recorder" + tag_);
    const std::string clients = server_clients();
    if (std::string(::getenv("TAVIMOR_SOUND_SERVER") ? ::getenv("TAVIMOR_SOUND_SERVER") : "") == "pipewire") {
        // What there is to leave out: the server's parts are its clients.
        EXPECT_NE(clients.find("application.name = \"WirePlumber\""), std::string::npos) << clients;
        EXPECT_NE(clients.find("application.name = \"pipewire\""), std::string::npos) << clients;
    }

    const auto all = get_running_applications();
    auto listed = [&](const std::string& name) {
        return std::any_of(all.begin(), all.end(), [&](const RunningApp& a) { return a.name == name; });
    };
    EXPECT_TRUE(listed("Player" + tag_));
    EXPECT_FALSE(listed("Recorder" + tag_));
    EXPECT_FALSE(listed(kProductName));
    for (const auto& a : all) {
        const std::string id = lower_case(a.bundle_id);
        EXPECT_TRUE(id != "pipewire" && id != "wireplumber" && id != "pipewire-pulse" && a.name != "pipewire" &&
                    a.name.rfind("WirePlumber", 0) != 0)
            << "a part of the server is listed: " << a.name << " (" << a.bundle_id << ")";
    }
}

TEST_F(AppsPulse, NoServerAnswersAnEmptyListForAnyArguments) {
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/tavimor/native");
    const std::pair<Json, bool> requests[] = {
        {Json::object(), false}, {Json{{"extra", 1}}, false}, {Json::array({1, 2}), false},
        {Json("text"), false},   {Json(nullptr), false},      {Json::object(), true},
    };
    for (const auto& [args, bytes] : requests) {
        RecordingApp app;
        auto answer = call(app, "get_running_apps", args, bytes);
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
