// The settings' quick-select list of applications to leave out of system
// audio, against sound-server clients: paplay streams that report themselves
// with the properties the programs carry on Linux. Each quick-select id must
// make the capture's filter leave its program out, and must be what the
// running-applications list shows for it (or a beginning of it).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "apps/running_apps.h"
#include "integration/recorder_pulse_support.h"
#include "lib/json.h"
#include "system_audio/system_audio_capture.h"
#include "unit/recorder_wav.h"

namespace tavimor {
namespace {

using namespace tavimor::testing;

// A program as it shows itself to the sound server. Chromium's values were
// read from Debian 12's chromium playing into this test's server; the others
// are the values these programs' Linux builds set (no application.id unless
// given: the server then goes by the process binary).
struct Program {
    std::string quick_select_name;  // its button in the settings
    std::string application_name;
    std::string application_id;     // empty: none
    std::string process_binary;
};

const Program kPrograms[] = {
    {"Firefox", "Firefox", "", "firefox"},
    {"Firefox", "Firefox", "", "firefox-esr"},  // Debian's build
    {"Chrome", "Google Chrome", "", "chrome"},
    {"Chromium", "Chromium", "", "chromium"},
    {"Edge", "Microsoft Edge", "", "msedge"},
    {"Brave", "Brave", "", "brave"},
    {"Spotify", "spotify", "", "spotify"},
    {"VLC", "VLC media player (LibVLC 3.0.20)", "org.VideoLAN.VLC", "vlc"},
    {"Rhythmbox", "Rhythmbox", "org.gnome.Rhythmbox3", "rhythmbox"},
};

// The quick-select table as the page ships it: button name to id.
std::map<std::string, std::string> quick_select_ids() {
    std::ifstream in(std::string(TAVIMOR_SOURCE_DIR) + "/frontend/src/views/settings/quick-select.json");
    const Json table = Json::parse(in);
    std::map<std::string, std::string> ids;
    for (const auto& category : table)
        for (const auto& app : category.at("apps")) ids[app.at("name")] = app.at("bundleId");
    return ids;
}

// A paplay stream on the default sink carrying `program`'s properties.
class ProgramStream {
public:
    ProgramStream(const fs::path& tone, const Program& program) {
        std::vector<std::string> args = {"paplay", "-d", "tavimor_test_sink",
                                         "--property=application.name=" + program.application_name,
                                         "--property=application.process.binary=" + program.process_binary};
        if (!program.application_id.empty()) args.push_back("--property=application.id=" + program.application_id);
        args.push_back(tone.string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "paplay", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~ProgramStream() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    ProgramStream(const ProgramStream&) = delete;
    ProgramStream& operator=(const ProgramStream&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

class QuickSelectPulse : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_sound_server()) GTEST_SKIP() << "needs scripts/with-services.sh";
        make_tone(dir.path() / "tone.wav", 1000, 30);
    }
    PulseTestLock lock;
    TempDir dir;
};

TEST_F(QuickSelectPulse, EachButtonLeavesItsProgramOutAndMatchesTheRunningList) {
    const auto ids = quick_select_ids();
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program.quick_select_name + " as " + program.process_binary);
        const auto found = ids.find(program.quick_select_name);
        ASSERT_NE(found, ids.end()) << "no quick-select button";
        const std::string& entry = found->second;
        const std::string reported = program.application_id.empty() ? program.process_binary : program.application_id;

        ProgramStream stream(dir.path() / "tone.wav", program);
        ASSERT_TRUE(stream.started());
        ASSERT_TRUE(wait_for_application(reported)) << "the stream did not appear";
        auto content = system_audio::SystemAudioCapture::get_shareable_content();
        ASSERT_TRUE(content) << content.error();

        // The capture leaves the program out when its button is on ...
        auto filter = system_audio::build_filter(*content, {entry}, nullptr);
        ASSERT_TRUE(filter) << filter.error();
        std::vector<std::string> excluded;
        for (const auto& a : filter->excluded) excluded.push_back(a.bundle_identifier.value_or(""));
        EXPECT_EQ(std::count(excluded.begin(), excluded.end(), reported), 1) << "entry '" << entry << "'";
        // ... and nothing else that plays (this test's streams run one at a time).
        EXPECT_EQ(excluded.size(), 1u) << ::testing::PrintToString(excluded);

        // The running-applications list shows the program under an id that
        // the entry names or begins.
        const auto running = apps::get_running_applications();
        const auto listed = std::find_if(running.begin(), running.end(), [&](const apps::RunningApp& a) {
            return a.name == program.application_name;
        });
        ASSERT_NE(listed, running.end());
        EXPECT_EQ(listed->bundle_id, reported);
        EXPECT_EQ(apps::lower_case(listed->bundle_id).rfind(apps::lower_case(entry), 0), 0u);
    }
}

}  // namespace
}  // namespace tavimor
