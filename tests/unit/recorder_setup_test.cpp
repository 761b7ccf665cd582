// The set-up helpers with real child processes: the aggregate-device command
// running `sh` on scripts the test writes (missing, failing, noisy), the
// sound settings tool started detached, and the probe without a server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "recorder/device_setup.h"
#include "support/recording_app.h"
#include "unit/recorder_wav.h"

namespace tavimor::recorder {
namespace {

using namespace std::chrono_literals;
using tavimor::testing::RecordingApp;
using tavimor::testing::TempDir;
namespace fs = std::filesystem;

// An application whose resource folder is the test's own.
class AppWithResources : public RecordingApp {
public:
    explicit AppWithResources(fs::path dir) : dir_(std::move(dir)) {}
    // Points resource lookup at the test's folder, so the scripts it writes there are the ones
    // found.
    fs::path resource_dir() const override { return dir_; }

private:
    fs::path dir_;
};

// Adds owner read, write and execute so the file can also be run directly as a command through
// PATH.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Saves any former value before overwriting it, so the destructor can restore it or unset the
    // variable.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Kept as a pointer, so the name must outlive the object; each caller here passes a string
    // literal.
    const char* name_;
    std::optional<std::string> saved_;
};

// Standard output is logged as one DEBUG line and standard error as WARN, and the exit status
// chooses SUCCESS or ERROR. On failure the error is the prefix, the output, a blank and the stderr
// text. So an empty "exit 1" gives "Failed to create device:" followed by two blanks.
TEST(RecorderSetup, AggregateScriptOutcomes) {
    struct Case {
        const char* name;
        std::optional<std::string> script;  // none: no script file
        bool ok;
        std::vector<std::string> lines;  // after "INFO Attempting ..."; {dir} stands for the folder
        std::string error;
    };
    const std::vector<Case> cases = {
        {"success", "echo made it\n", true,
         {"DEBUG Script Output: made it\n", "SUCCESS Tavimor Audio device created successfully."}, ""},
        {"success with diagnostics", "echo done; echo 'loopback latency high' >&2\n", true,
         {"DEBUG Script Output: done\n", "WARN Script Stderr: loopback latency high\n",
          "SUCCESS Tavimor Audio device created successfully."},
         ""},
        {"failure", "echo trying; echo 'no sound server' >&2; exit 3\n", false,
         {"DEBUG Script Output: trying\n", "WARN Script Stderr: no sound server\n", "ERROR Failed to create device."},
         "Failed to create device: trying\n no sound server\n"},
        {"silent failure", "exit 1\n", false, {"DEBUG Script Output: ", "ERROR Failed to create device."},
         "Failed to create device:  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.script) write_file(dir.path() / kAggregateScript, *c.script);
        AppWithResources app(dir.path());
        auto r = create_tavimor_audio_device(app);
        EXPECT_EQ(r.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*r, "Device created successfully");
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
        // Every run logs the attempt line first, and the case lines follow it.
        std::vector<std::string> expected = {"INFO Attempting to create Tavimor Audio device..."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(app.log_lines(), expected);
    }
}

TEST(RecorderSetup, AMissingScriptWarnsAndShRunsOnTheMissingPath) {
    TempDir dir;
    // The folder name holds a blank and quotes, so the logged path must show surrounding quotes
    // with escaped inner quotes.
    const fs::path folder = dir.path() / "res \"x\"";  // a quote, to see the debug form
    fs::create_directories(folder);
    AppWithResources app(folder);
    auto r = create_tavimor_audio_device(app);
    ASSERT_FALSE(r);
    const std::string script = (folder / kAggregateScript).string();
    // sh names the file it could not open on its standard error.
    EXPECT_EQ(r.error().rfind("Failed to create device:  ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(script), std::string::npos) << r.error();
    const auto lines = app.log_lines();
    ASSERT_GE(lines.size(), 2u);
    const std::string quoted = "\"" + dir.path().string() + "/res \\\"x\\\"/create_tavimor_audio.sh\"";
    EXPECT_EQ(lines[1].rfind("WARN Resource script not found at " + quoted +
                                 ". The next place to look is the local source folder: \"",
                             0),
              0u)
        << lines[1];
    EXPECT_EQ(lines.back(), "ERROR Failed to create device.");
}

TEST(RecorderSetup, TheShippedScriptIsInTheTestsResourceFolder) {
    RecordingApp app;
    EXPECT_TRUE(fs::exists(app.resource_dir() / kAggregateScript));
}

TEST(RecorderSetup, SoundSettingsToolStartsDetached) {
    TempDir dir;
    // A stand-in for pavucontrol that records its session and parent, and
    // outlives the call.
    const fs::path marker = dir.path() / "started";
    write_file(dir.path() / "pavucontrol",
               "#!/bin/sh\nsleep 1\necho \"$(ps -o sid= -p $$) $$\" > '" + marker.string() + ".tmp'\nmv '" +
                   marker.string() + ".tmp' '" + marker.string() + "'\n");
    {
        // Puts the test folder first on PATH until the block ends, which happens before the wait
        // below.
        ScopedEnv path("PATH", dir.path().string() + ":" + std::getenv("PATH"));
        ASSERT_TRUE(open_audio_midi_setup());
        EXPECT_FALSE(fs::exists(marker)) << "waited for the tool to end";
    }
    // Polls for up to 500 × 20 ms = 10 s.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(marker));
    std::ifstream in(marker);
    long sid = 0, pid = 0;
    in >> sid >> pid;
    // A process's session id equals its pid only when it leads its own session.
    EXPECT_EQ(sid, pid);  // a session of its own
}

TEST(RecorderSetup, SoundSettingsToolMissing) {
    TempDir empty;
    // A PATH holding only an empty folder, so the tool cannot be found.
    ScopedEnv path("PATH", empty.path().string());
    auto r = open_audio_midi_setup();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(RecorderSetup, TheProbeIsFalseWithoutASoundServer) {
    TempDir dir;
    // Points the sound server address at a socket path that does not exist, so the probe cannot
    // connect.
    ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "none").string());
    EXPECT_FALSE(check_screen_recording_permission());
}

}  // namespace
}  // namespace tavimor::recorder
