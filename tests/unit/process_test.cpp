// The child-process runner against real programs (sh, printf, cat, head).
#include "lib/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using tavimor::process::run;
using tavimor::process::spawn_detached;

namespace {

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "tavimor-process-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return made ? fs::path(made) : fs::path();
}

}  // namespace

TEST(ProcessRun, PassesEveryArgumentUnchangedWithoutAShell) {
    const std::vector<std::string> args = {"a b", "$HOME", "", "*", "'q' \"d\"", "x;echo no", "back\\slash", "|"};
    auto r = run("printf", [&] {
        std::vector<std::string> v = {"[%s]\n"};
        v.insert(v.end(), args.begin(), args.end());
        return v;
    }());
    ASSERT_TRUE(r) << r.error();
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]\n";
    EXPECT_EQ(r->stdout_bytes, expected);
    EXPECT_TRUE(r->success());
}

TEST(ProcessRun, StandardInputIsEmpty) {
    // The child's descriptor 0 is /dev/null, whatever the test runner's is.
    auto link = run("readlink", {"/proc/self/fd/0"});
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(link->stdout_bytes, "/dev/null\n");
    auto copy = run("cat", {});
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_TRUE(copy->success());
    EXPECT_EQ(copy->stdout_bytes, "");
}

TEST(ProcessRun, CollectsLargeOutputOnBothStreamsInEitherOrder) {
    // Each child fills one pipe far beyond its capacity before it touches the
    // other: a reader that drains the streams one after the other deadlocks.
    struct Case {
        const char* script;
        std::size_t out_size;
        std::size_t err_size;
    };
    const Case cases[] = {
        {"head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o", 2000000, 3000000},
        {"head -c 2500000 /dev/zero | tr '\\0' o; head -c 1500000 /dev/zero | tr '\\0' e >&2", 2500000, 1500000},
    };
    for (const auto& c : cases) {
        auto r = run("sh", {"-c", c.script});
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->success());
        EXPECT_EQ(r->stdout_bytes.size(), c.out_size) << c.script;
        EXPECT_EQ(r->stderr_bytes.size(), c.err_size) << c.script;
        EXPECT_EQ(r->stdout_bytes.find_first_not_of('o'), std::string::npos);
        EXPECT_EQ(r->stderr_bytes.find_first_not_of('e'), std::string::npos);
    }
}

TEST(ProcessRun, ReportsExitCodesAndSignals) {
    auto failed = run("sh", {"-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(failed->exit_code, 3);
    EXPECT_EQ(failed->signal, 0);
    EXPECT_FALSE(failed->success());
    EXPECT_EQ(failed->stdout_bytes, "out\n");
    EXPECT_EQ(failed->stderr_bytes, "err\n");

    auto killed = run("sh", {"-c", "kill -KILL $$"});
    ASSERT_TRUE(killed) << killed.error();
    EXPECT_EQ(killed->signal, SIGKILL);
    EXPECT_FALSE(killed->success());
}

TEST(ProcessRun, DecodesOutputAsLossyUtf8) {
    auto r = run("printf", {"caf\\303\\251 \\377!"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, "caf\xc3\xa9 \xff!");
    EXPECT_EQ(r->stdout_text(), "caf\xc3\xa9 \xef\xbf\xbd!");
}

TEST(ProcessRun, InheritsEnvironmentAndWorkingFolder) {
    ::setenv("TAVIMOR_PROCESS_TEST", "value with blanks", 1);
    auto r = run("sh", {"-c", "printf '%s|%s' \"$TAVIMOR_PROCESS_TEST\" \"$(pwd -P)\""});
    ::unsetenv("TAVIMOR_PROCESS_TEST");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, "value with blanks|" + fs::canonical(fs::current_path()).string());
}

TEST(ProcessRun, StartFailuresGiveTheSystemsDescription) {
    const fs::path dir = make_temp_dir();
    const fs::path not_executable = dir / "plain.txt";
    std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";

    struct Case {
        std::string program;
        std::string error;
    };
    const Case cases[] = {
        {(dir / "missing-tool").string(), "No such file or directory (os error 2)"},
        {"tavimor-no-such-program-on-path", "No such file or directory (os error 2)"},
        {not_executable.string(), "Permission denied (os error 13)"},
        {dir.string(), "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        auto r = run(c.program, {});
        ASSERT_FALSE(r) << c.program;
        EXPECT_EQ(r.error(), c.error) << c.program;
        auto d = spawn_detached(c.program, {});
        ASSERT_FALSE(d) << c.program;
        EXPECT_EQ(d.error(), c.error) << c.program;
    }
    fs::remove_all(dir);
}

// Descriptors that other code opened without close-on-exec: a pipe and a
// connected socket pair, as a transfer in flight would hold.
class LeakyDescriptors {
public:
    LeakyDescriptors() {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        int s[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
        fds_ = {p[0], p[1], s[0], s[1]};
    }
    ~LeakyDescriptors() {
        for (int fd : fds_) ::close(fd);
    }
    int highest() const { return *std::max_element(fds_.begin(), fds_.end()); }

private:
    std::vector<int> fds_;
};

TEST(ProcessRun, ChildrenInheritOnlyTheThreeStandardDescriptors) {
    LeakyDescriptors leaky;
    // The shell's own descriptors, tested with a builtin, so that listing
    // them opens none.
    const std::string script = "n=0; while [ $n -le " + std::to_string(leaky.highest() + 8) +
                               " ]; do [ -e /proc/$$/fd/$n ] && echo $n; n=$((n+1)); done";
    auto r = run("sh", {"-c", script});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_bytes, "0\n1\n2\n");
}

TEST(ProcessSpawnDetached, ChildInheritsOnlyTheThreeStandardDescriptors) {
    LeakyDescriptors leaky;
    const fs::path dir = make_temp_dir();
    const fs::path listing = dir / "fds";
    // The child lists its own descriptors once its program runs (the dynamic
    // loader opens and closes descriptors of its own while it starts), with
    // builtins only, and writes the list in one redirection at the end.
    const std::string script = "l=; n=0; while [ $n -le " + std::to_string(leaky.highest() + 8) +
                               " ]; do [ -e /proc/$$/fd/$n ] && l=\"$l $n\"; n=$((n+1)); done; "
                               "echo \"$l\" > \"$1.part\" && mv \"$1.part\" \"$1\"";
    auto pid = spawn_detached("sh", {"-c", script, "sh", listing.string()});
    ASSERT_TRUE(pid) << pid.error();
    for (int i = 0; i < 1500 && !fs::exists(listing); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string open;
    std::getline(std::ifstream(listing), open);
    EXPECT_EQ(open, " 0 1 2");
    fs::remove_all(dir);
}

TEST(ProcessRun, ArgumentsWithANulByteAreRefusedBeforeAnythingStarts) {
    const fs::path dir = make_temp_dir();
    const fs::path made = dir / "made";
    // Cut at the NUL, the argument would name "made" instead of "made\0.x".
    const std::string cut = made.string() + std::string(1, '\0') + ".x";
    auto r = run("touch", {cut});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "An argument contains a NUL byte");
    auto d = spawn_detached("touch", {cut});
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "An argument contains a NUL byte");
    auto p = run(std::string("touch") + '\0' + "x", {made.string()});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "The program name contains a NUL byte");
    EXPECT_FALSE(fs::exists(made));
    fs::remove_all(dir);
}

TEST(ProcessSpawnDetached, StartsWithoutWaitingAndIsReaped) {
    const fs::path dir = make_temp_dir();
    const fs::path gate = dir / "gate";
    const fs::path done = dir / "done";
    // The child waits for a file that this test creates only after the call
    // returned, so a call that waited for the child would never come back.
    auto pid = spawn_detached("sh", {"-c", "while [ ! -e \"$1\" ]; do sleep 0.02; done; : > \"$2\"", "sh",
                                     gate.string(), done.string()});
    ASSERT_TRUE(pid) << pid.error();
    std::ofstream(gate) << "";
    bool reaped = false;
    for (int i = 0; i < 500 && !reaped; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Once reaped, the process id no longer names a process (not even a zombie).
        reaped = fs::exists(done) && ::kill(*pid, 0) != 0;
    }
    EXPECT_TRUE(fs::exists(done));
    EXPECT_TRUE(reaped);
    fs::remove_all(dir);
}

TEST(ProcessSpawnDetached, ChildRunsInASessionOfItsOwn) {
    auto pid = spawn_detached("sleep", {"5"});
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(::getsid(*pid), *pid);
    EXPECT_NE(::getsid(*pid), ::getsid(0));
    ::kill(*pid, SIGTERM);
}
