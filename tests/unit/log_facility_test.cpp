// The log file: line format, the 40,000-byte rule at opening and per line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/log_facility.h"

namespace tavimor::shell {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the system temporary directory, named with the process id
// and the test's name, so that runs and tests never share a log; the folder is wiped before and
// after each test.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tavimor-log-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left behind by an earlier run that ended before its TearDown.
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The log lies one folder below dir_, in "nested", which only prefill creates, so a test that
    // skips prefill checks that open makes the folder itself.
    fs::path file() const { return dir_ / "nested" / "tavimor-ai.log"; }
    void prefill(std::size_t bytes) {
        fs::create_directories(file().parent_path());
        // Writes the filler as the existing log's content; the folder must exist first, or the
        // stream opens nothing.
        std::ofstream(file(), std::ios::binary) << std::string(bytes, 'x');
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // Binary mode, so newlines are compared byte for byte.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
};

TEST_F(LogFile, LineFormatIsUtc) {
    // 2026-12-16 07:05:09 UTC
    EXPECT_EQ(LogFacility::format_line(1797404709, LogLevel::Warn, "shell::assets", "missing /x"),
              "[2026-12-16][07:05:09][shell::assets][WARN] missing /x");
    // Epoch zero and an empty message: the space after the level tag is kept even with nothing
    // after it.
    EXPECT_EQ(LogFacility::format_line(0, LogLevel::Trace, "t", ""), "[1970-01-01][00:00:00][t][TRACE] ");
}

TEST_F(LogFile, CreatesTheFolderAndAppends) {
    auto facility = LogFacility::open(file().parent_path(), false);
    ASSERT_TRUE(facility) << facility.error();
    (*facility)->log(LogLevel::Info, "shell", "one");
    (*facility)->log(LogLevel::Debug, "shell", "two");
    const std::string text = slurp(file());
    EXPECT_NE(text.find("[shell][INFO] one\n"), std::string::npos);
    EXPECT_NE(text.find("[shell][DEBUG] two\n"), std::string::npos);
    // The log that open creates must be writable by its owner.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

TEST_F(LogFile, LimitAtOpening) {
    // One byte under the limit, so opening keeps the file as it is.
    prefill(39'999);
    {
        auto facility = LogFacility::open(file().parent_path(), false);
        ASSERT_TRUE(facility);
        EXPECT_EQ(fs::file_size(file()), 39'999u) << "a file under the limit is kept";
        // The first line that would pass 40,000 bytes starts a new file.
        (*facility)->log(LogLevel::Info, "shell", "next");
        const std::string text = slurp(file());
        EXPECT_EQ(text.find("xxxx"), std::string::npos) << "the old content is gone";
        EXPECT_NE(text.find("[shell][INFO] next\n"), std::string::npos);
    }
    // Exactly 40,000 bytes counts as reaching the limit, so opening empties the file.
    prefill(40'000);
    auto facility = LogFacility::open(file().parent_path(), false);
    ASSERT_TRUE(facility);
    EXPECT_EQ(fs::file_size(file()), 0u) << "a file at the limit is started anew";
}

TEST_F(LogFile, LinesThatFitAreAppendedUpToTheLimit) {
    const std::string line = LogFacility::format_line(0, LogLevel::Info, "t", "m") + "\n";
    // The prefill leaves room for one line that ends 10 bytes under the limit (40,000 - 10 - L + L
    // = 39,990); a second line of the same length L would pass 40,000, since L is longer than 10,
    // so it starts a new file.
    prefill(40'000 - 10 - line.size());
    auto facility = LogFacility::open(file().parent_path(), false);
    ASSERT_TRUE(facility);
    (*facility)->log(LogLevel::Info, "t", "m");
    EXPECT_EQ(fs::file_size(file()), 40'000u - 10) << "a line that fits is appended";
    (*facility)->log(LogLevel::Info, "t", "m");
    EXPECT_EQ(fs::file_size(file()), line.size()) << "the next one starts a new file";
}

TEST_F(LogFile, AnOverlongLineIsWrittenWholeIntoAnEmptyFile) {
    auto facility = LogFacility::open(file().parent_path(), false);
    ASSERT_TRUE(facility);
    (*facility)->log(LogLevel::Info, "t", std::string(50'000, 'y'));
    EXPECT_GT(fs::file_size(file()), 50'000u);
    (*facility)->log(LogLevel::Info, "t", "after");
    // The file is now over the limit, so the next line starts a new file; under 100 bytes means
    // only that short line is left.
    EXPECT_LT(fs::file_size(file()), 100u);
}

TEST_F(LogFile, FolderThatCannotBeCreated) {
    fs::create_directories(dir_);
    // A plain file where a folder is expected makes creating "plain/logs" fail.
    std::ofstream(dir_ / "plain") << "file";
    auto facility = LogFacility::open(dir_ / "plain" / "logs", false);
    ASSERT_FALSE(facility);
    // The error text carries the system's error number as "(os error N)"; 20 is the
    // not-a-directory error.
    EXPECT_NE(facility.error().find("(os error 20)"), std::string::npos) << facility.error();
}

}  // namespace
}  // namespace tavimor::shell
