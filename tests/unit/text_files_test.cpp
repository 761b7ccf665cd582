// save_text_file and read_log_file against a real temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/text_files.h"
#include "support/recording_app.h"

namespace tavimor {
namespace {

namespace fs = std::filesystem;
using testing::RecordingApp;

class TextFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tavimor-text-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
};

TEST_F(TextFiles, SavesWholeTextAndTruncates) {
    RecordingApp app;
    const auto path = dir_ / "notes.md";
    std::ofstream(path) << "an older and much longer content";
    const std::string text = "# Title\n\nÜber – 日本語\n";
    ASSERT_TRUE(save_text_file(app, path.string(), text));
    EXPECT_EQ(slurp(path), text);
    EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"INFO Saving text file to: " + path.string(),
                                                         "SUCCESS File saved successfully."}));
}

TEST_F(TextFiles, EmptyContentCreatesOrEmptiesTheFile) {
    RecordingApp app;
    const auto fresh = dir_ / "fresh.txt";
    ASSERT_TRUE(save_text_file(app, fresh.string(), ""));
    ASSERT_TRUE(fs::exists(fresh));
    EXPECT_EQ(fs::file_size(fresh), 0u);
    std::ofstream(dir_ / "full.txt") << "abc";
    ASSERT_TRUE(save_text_file(app, (dir_ / "full.txt").string(), ""));
    EXPECT_EQ(fs::file_size(dir_ / "full.txt"), 0u);
}

TEST_F(TextFiles, MissingFolderGivesTheSystemDescriptionAndCreatesNothing) {
    RecordingApp app;
    const auto path = dir_ / "missing" / "x.md";
    auto status = save_text_file(app, path.string(), "text");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    auto lines = app.log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "ERROR Failed to save file: No such file or directory (os error 2)");
}

TEST_F(TextFiles, PathThatIsAFolder) {
    RecordingApp app;
    auto status = save_text_file(app, dir_.string(), "text");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Is a directory (os error 21)");
}

TEST_F(TextFiles, APathWithANulByteIsRefusedBeforeAnyFileIsTouched) {
    // Cut at the NUL, ".../nul.txt\0.md" would name nul.txt; ".../keep.txt\0/x"
    // would truncate a file that is already there.
    std::ofstream(dir_ / "keep.txt") << "keep me";
    const std::string nul(1, '\0');
    for (const std::string& tail : {"nul.txt" + nul + ".md", "keep.txt" + nul + "/x"}) {
        RecordingApp app;
        const std::string path = (dir_ / tail).string();
        std::string shown = path;
        shown.replace(shown.find('\0'), 1, "\\0");
        auto status = save_text_file(app, path, "text");
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), "Path contains a NUL byte: " + shown);
        EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"INFO Saving text file to: " + path,
                                                             "ERROR Failed to save file: " + status.error()}));
    }
    EXPECT_FALSE(fs::exists(dir_ / "nul.txt"));
    EXPECT_EQ(slurp(dir_ / "keep.txt"), "keep me");
}

TEST_F(TextFiles, ReadLogFile) {
    RecordingApp no_home;
    EXPECT_EQ(read_log_file(no_home).error(), "unknown path");

    RecordingApp app(dir_);
    auto none = read_log_file(app);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "No log file found yet.");

    std::ofstream(dir_ / "tavimor-ai.log") << "[2026-01-01][00:00:00][shell][INFO] started\n";
    auto text = read_log_file(app);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "[2026-01-01][00:00:00][shell][INFO] started\n");

    std::ofstream(dir_ / "tavimor-ai.log", std::ios::binary) << "bad \xff\xfe bytes";
    EXPECT_EQ(read_log_file(app).error(), "stream did not contain valid UTF-8");
    EXPECT_TRUE(app.events().empty()) << "read_log_file sends no log-event";
}

}  // namespace
}  // namespace tavimor
