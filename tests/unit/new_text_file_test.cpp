// save_new_text_file against a real temporary folder: a taken name is never
// replaced, the next free "_N" name is used, and calls at once get names of
// their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "lib/new_text_file.h"
#include "support/recording_app.h"

namespace tavimor {
namespace {

namespace fs = std::filesystem;
using testing::RecordingApp;

// Each test gets a fresh folder named with the process id and the test's name, which it writes
// real files into and removes afterwards.
class NewTextFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tavimor-new-text-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // "dotted.d" exists so that a case can check that a dot in a folder name is never taken
        // for the start of the file's extension.
        fs::create_directories(dir_ / "dotted.d");
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Builds the absolute path string that save_new_text_file receives and returns.
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(NewTextFile, TakenNamesAreKeptAndTheNextFreeNumberIsUsed) {
    struct Case {
        std::string wanted;
        std::vector<std::string> taken;
        std::string written;
    };
    // The cases show where the number goes: "Gap" takes _2 although _3 exists, because the search
    // starts at 2 and takes the first free number rather than one past the highest; a name without
    // an extension or with only a leading dot gets the number at its end; "archive.tar.md" gets it
    // before the last extension only.
    const std::vector<Case> cases = {
        {"Weekly_Sync.md", {}, "Weekly_Sync.md"},
        {"Q1_Review.md", {"Q1_Review.md"}, "Q1_Review_2.md"},
        {"Team.md", {"Team.md", "Team_2.md"}, "Team_3.md"},
        {"Gap.md", {"Gap.md", "Gap_3.md"}, "Gap_2.md"},
        {"plain", {"plain"}, "plain_2"},
        {".hidden", {".hidden"}, ".hidden_2"},
        {"dotted.d/notes", {"dotted.d/notes"}, "dotted.d/notes_2"},
        {"archive.tar.md", {"archive.tar.md"}, "archive.tar_2.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        // Each taken file holds text naming itself, so the later check proves that none was
        // replaced.
        for (const auto& name : c.taken) std::ofstream(dir_ / name) << "earlier " << name;
        // A fresh app for each case keeps the log to exactly that case's two lines.
        RecordingApp app;
        auto written = save_new_text_file(app, at(c.wanted), "# new\n");
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, at(c.written));
        EXPECT_EQ(slurp(*written), "# new\n");
        for (const auto& name : c.taken) EXPECT_EQ(slurp(dir_ / name), "earlier " + name);
        // The info line names the requested path, and the success line names the path actually
        // written.
        EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"INFO Saving new text file to: " + at(c.wanted),
                                                             "SUCCESS File saved as: " + *written}));
    }
}

TEST_F(NewTextFile, CallsAtOnceForOneNameEachGetTheirOwnFile) {
    // Eight threads save under one name at once, each with 100,000 bytes of its own letter; two
    // threads that got the same name would leave fewer distinct paths or one file with another
    // writer's bytes.
    constexpr int kWriters = 8;
    std::vector<std::string> paths(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            RecordingApp app;
            auto written = save_new_text_file(app, at("Standup.md"), std::string(100000, static_cast<char>('a' + i)));
            // A failure is stored with a "failed: " prefix, so it can never equal a real path, and
            // its own path cannot be read back.
            paths[i] = written ? *written : "failed: " + written.error();
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), static_cast<std::size_t>(kWriters));
    for (int i = 0; i < kWriters; ++i) {
        SCOPED_TRACE(paths[i]);
        // Each file holds exactly its own writer's bytes, none mixed in or cut short.
        EXPECT_EQ(slurp(paths[i]), std::string(100000, static_cast<char>('a' + i)));
    }
}

TEST_F(NewTextFile, FailuresCreateNothing) {
    RecordingApp app;
    // The parent folder "missing" does not exist, and the call does not create it.
    auto missing = save_new_text_file(app, at("missing/x.md"), "text");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_EQ(app.log_lines().back(), "ERROR Failed to save file: No such file or directory (os error 2)");

    // A NUL inside the path: cut at the NUL, the path would name "nul.md", which must not appear.
    const std::string nul_path = at("nul.md") + std::string(1, '\0') + "x";
    auto nul = save_new_text_file(app, nul_path, "text");
    ASSERT_FALSE(nul);
    // rfind from position 0 checks for the prefix only.
    EXPECT_EQ(nul.error().rfind("Path contains a NUL byte: ", 0), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "nul.md"));

    std::ofstream(dir_ / "Full.md") << "one";
    std::ofstream(dir_ / "Full_2.md") << "two";
    // The fourth argument caps the numbers tried: with Full.md and Full_2.md taken and a cap of 2,
    // no name is left, so the call fails without trying Full_3.md or replacing a file.
    auto full = save_new_text_file(app, at("Full.md"), "three", 2);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "No free file name for " + at("Full.md"));
    EXPECT_EQ(slurp(dir_ / "Full.md"), "one");
    EXPECT_FALSE(fs::exists(dir_ / "Full_3.md"));
}

}  // namespace
}  // namespace tavimor
