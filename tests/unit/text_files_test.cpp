// save_text_file and read_log_file against a real temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "lib/text_files.h"
#include "support/recording_app.h"

namespace tavimor {
namespace {

namespace fs = std::filesystem;
using testing::RecordingApp;

// Each test gets its own folder named from the process id and the test name. remove_all first
// clears anything left there by an earlier run with the same name.
class TextFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tavimor-text-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The names in the test's folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
        // directory_iterator yields entries in no fixed order; sorting makes the comparisons with
        // expected lists stable.
        std::sort(out.begin(), out.end());
        return out;
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat info {};
        // EXPECT and not ASSERT, because an ASSERT cannot stand in a function that returns a
        // value.
        EXPECT_EQ(::stat(p.c_str(), &info), 0);
        // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the
        // file-type bits, so a plain 0640 file compares equal to 0640.
        return info.st_mode & 07777;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // Binary mode keeps the bytes exactly as stored, so multi-byte UTF-8 and any tail left by
        // a short write compare byte for byte.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
};

// The old content is longer than the new one, so any of it left behind would show as a tail after
// the new text.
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

// Empty content still creates a missing file and cuts an existing one to zero bytes.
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

// The error text is the system description followed by "(os error N)". The parent folder is not
// created, and the log holds the INFO line and then the ERROR line.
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

// Saving to the folder's own path fails with the system's "Is a directory" error, 21.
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
    // A one-byte string is needed because a literal containing "\0" would end at the NUL;
    // appending this string keeps the byte inside the path.
    const std::string nul(1, '\0');
    for (const std::string& tail : {"nul.txt" + nul + ".md", "keep.txt" + nul + "/x"}) {
        RecordingApp app;
        const std::string path = (dir_ / tail).string();
        std::string shown = path;
        // The message shows the NUL as the two characters backslash and zero; each path holds a
        // single NUL, so one replace covers it.
        shown.replace(shown.find('\0'), 1, "\\0");
        auto status = save_text_file(app, path, "text");
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), "Path contains a NUL byte: " + shown);
        // A refused path is still logged as an attempt, followed by the ERROR line carrying the
        // same text as the returned error.
        EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"INFO Saving text file to: " + path,
                                                             "ERROR Failed to save file: " + status.error()}));
    }
    EXPECT_FALSE(fs::exists(dir_ / "nul.txt"));
    EXPECT_EQ(slurp(dir_ / "keep.txt"), "keep me");
}

// A save that fails part-way leaves the file it was to replace exactly as it
// was, with its permissions, and no other file: in a child process whose
// files may not grow past 2,048 bytes (RLIMIT_FSIZE, with SIGXFSZ ignored so
// the write answers EFBIG), a 3,000-byte file is saved over with 5,000 bytes.
TEST_F(TextFiles, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    const auto path = dir_ / "transcript.md";
    const std::string old_text(3000, 'o');
    std::ofstream(path, std::ios::binary) << old_text;
    // An uncommon mode, so a save that recreated the file with default permissions would show.
    fs::permissions(path, fs::perms(0640));
    const std::string new_text(5000, 'n');

    // The child reports through this pipe because its test expectations would never reach the
    // parent process.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The size limit is set only in the child, so the parent and later tests can write freely.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both 2,048 bytes, below the 5,000 bytes being saved.
        const rlimit limit{2048, 2048};
        // Exit codes 2 and 3 mark setup failures, which the parent turns into a failed exit-status
        // check.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        RecordingApp app;
        auto status = save_text_file(app, path.string(), new_text);
        const std::string answer = status ? std::string("saved") : status.error();
        const auto lines = app.log_lines();
        // The report holds the returned error and, on the next line, the last log line.
        const std::string report = answer + "\n" + (lines.empty() ? std::string() : lines.back());
        if (::write(pipe_fds[1], report.data(), report.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The limit is 2,048 bytes, and 5,000 exceed it, so the write fails with EFBIG, error 27.
    EXPECT_EQ(report, "File too large (os error 27)\nERROR Failed to save file: File too large (os error 27)");
    EXPECT_EQ(slurp(path), old_text) << "the old content is kept whole";
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"transcript.md"}) << "no temporary file is left";
}

// A save replaces the file whole: its permissions stay, a new file gets the
// usual ones (0666 less the file-creation mask), a symbolic link stays a link
// to the replaced file, and no temporary file is left.
TEST_F(TextFiles, AReplacedFileKeepsItsPermissionsAndLinks) {
    // A mode of 0604 is unlikely to arise by default, so keeping it shows the save preserved the
    // old permissions.
    RecordingApp app;
    const auto kept = dir_ / "kept.md";
    std::ofstream(kept) << "old";
    fs::permissions(kept, fs::perms(0604));
    ASSERT_TRUE(save_text_file(app, kept.string(), "new and longer"));
    EXPECT_EQ(slurp(kept), "new and longer");
    EXPECT_EQ(mode_of(kept), 0604u);

    // The mask is fixed at 022 so the new file's mode is predictable: 0666 minus 022 gives 0644.
    // The old mask is restored right after.
    const mode_t mask = ::umask(022);
    const auto fresh = dir_ / "fresh.md";
    ASSERT_TRUE(save_text_file(app, fresh.string(), "fresh"));
    ::umask(mask);
    EXPECT_EQ(mode_of(fresh), 0644u);

    const auto link = dir_ / "link.md";
    // Saving through the link writes into kept.md: the link stays a link, and kept.md keeps its
    // 0604 mode.
    fs::create_symlink(kept, link);
    ASSERT_TRUE(save_text_file(app, link.string(), "through the link"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(kept), "through the link");
    EXPECT_EQ(mode_of(kept), 0604u);

    // Exactly the three names remain, so neither replacement left a temporary file.
    EXPECT_EQ(names(), (std::vector<std::string>{"fresh.md", "kept.md", "link.md"}));
}

// Every name the folder's file system takes can be saved, new or replaced:
// names up to the folder's limit, in ASCII and in characters of three bytes.
TEST_F(TextFiles, EveryNameTheFileSystemTakesCanBeSaved) {
    RecordingApp app;
    // The longest name this folder's file system accepts, in bytes.
    const long limit = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 100);
    const auto longest = static_cast<std::size_t>(limit);
    std::string cjk;
    while (cjk.size() + 3 + 3 <= longest) cjk += "\xE6\x97\xA5";  // the ".md" ends the name
    // The all-'a' name is exactly as long as the limit allows.
    for (const std::string& name : {std::string(longest - 3, 'a') + ".md", std::string(242, 'b') + ".md", cjk + ".md"}) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        const auto path = dir_ / name;
        // The first save creates the file and the second replaces it, so both paths are tried at
        // each length.
        ASSERT_TRUE(save_text_file(app, path.string(), "first")) << app.log_lines().back();
        ASSERT_TRUE(save_text_file(app, path.string(), "second")) << app.log_lines().back();
        EXPECT_EQ(slurp(path), "second");
        EXPECT_EQ(names(), std::vector<std::string>{name}) << "no temporary file is left";
        // Removing the file leaves the folder empty, so the next name's check sees only that name.
        fs::remove(path);
    }
}

TEST_F(TextFiles, ReadLogFile) {
    // A recorder built without a folder gives "unknown path" rather than reading anything.
    RecordingApp no_home;
    EXPECT_EQ(read_log_file(no_home).error(), "unknown path");

    RecordingApp app(dir_);
    auto none = read_log_file(app);
    ASSERT_TRUE(none);
    // A missing log file is not an error: the call succeeds with a fixed message.
    EXPECT_EQ(*none, "No log file found yet.");

    std::ofstream(dir_ / "tavimor-ai.log") << "[2026-01-01][00:00:00][shell][INFO] started\n";
    auto text = read_log_file(app);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "[2026-01-01][00:00:00][shell][INFO] started\n");

    // Bytes that are not valid UTF-8 make the read fail instead of returning damaged text.
    std::ofstream(dir_ / "tavimor-ai.log", std::ios::binary) << "bad \xff\xfe bytes";
    EXPECT_EQ(read_log_file(app).error(), "stream did not contain valid UTF-8");
    EXPECT_TRUE(app.events().empty()) << "read_log_file sends no log-event";
}

}  // namespace
}  // namespace tavimor
