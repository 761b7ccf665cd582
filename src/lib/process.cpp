#include "lib/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "lib/os_error.h"
#include "lib/utf8.h"

extern char** environ;

namespace tavimor::process {

std::string Output::stdout_text() const { return utf8::lossy(stdout_bytes); }
std::string Output::stderr_text() const { return utf8::lossy(stderr_bytes); }

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

// A close-on-exec pipe, or errno.
int make_pipe(Pipe& out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    out.read_end.reset(fds[0]);
    out.write_end.reset(fds[1]);
    return 0;
}

// Owns the posix_spawn attribute and file-action objects.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }

    // The child starts with no blocked signals and with SIGPIPE at its default
    // action, whatever this process's threads have set up for themselves.
    // `new_session` puts the child into a session (and process group) of its
    // own, away from this process's terminal signals.
    int configure(bool new_session) {
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (new_session) flags |= POSIX_SPAWN_SETSID;
        if (int e = ::posix_spawnattr_setflags(&attr_, flags)) return e;
        if (int e = ::posix_spawnattr_setsigmask(&attr_, &empty)) return e;
        return ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    }
    int stdin_from_null() { return ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0); }
    int redirect(int fd, int target) { return ::posix_spawn_file_actions_adddup2(&actions_, fd, target); }
    // Closes every descriptor from 3 upwards in the child, after the
    // redirections above: descriptors that other parts of this process opened
    // without close-on-exec (sockets of a transfer in flight, say) never
    // reach the program.
    int close_all_but_standard() { return ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }

    // Starts the child; answers 0 or the error number (glibc reports a failed
    // exec here, not as an exit status of the child).
    int spawn(const std::string& program, const std::vector<std::string>& args, pid_t& pid) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 2);
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return ::posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
    }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

// Waits for `pid` to end; retries when a signal interrupts the wait.
int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Reads both pipes until each reports end of file. Answers 0 or errno.
int drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of file (or a broken pipe): this stream is complete.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    return 0;
}

// An argument with a NUL byte would reach the child cut short at that byte.
Status refuse_nul_bytes(const std::string& program, const std::vector<std::string>& args) {
    if (program.find('\0') != std::string::npos) return Err("The program name contains a NUL byte");
    for (const auto& a : args) {
        if (a.find('\0') != std::string::npos) return Err("An argument contains a NUL byte");
    }
    return {};
}

}  // namespace

Result<Output> run(const std::string& program, const std::vector<std::string>& args) {
    if (auto refused = refuse_nul_bytes(program, args); !refused) return err(refused);
    Pipe out_pipe;
    Pipe err_pipe;
    if (int e = make_pipe(out_pipe)) return Err(describe_os_error(e));
    if (int e = make_pipe(err_pipe)) return Err(describe_os_error(e));

    pid_t pid = -1;
    {
        SpawnSetup setup;
        int e = setup.configure(false);
        if (!e) e = setup.stdin_from_null();
        if (!e) e = setup.redirect(out_pipe.write_end.get(), STDOUT_FILENO);
        if (!e) e = setup.redirect(err_pipe.write_end.get(), STDERR_FILENO);
        if (!e) e = setup.close_all_but_standard();
        if (!e) e = setup.spawn(program, args, pid);
        if (e) return Err(describe_os_error(e));
    }
    // Only the child may hold the write ends now, so end of file on the read
    // ends means it (and whatever inherited its streams) has closed them.
    out_pipe.write_end.reset();
    err_pipe.write_end.reset();

    Output output;
    const int read_error = drain(out_pipe.read_end.get(), err_pipe.read_end.get(), output.stdout_bytes,
                                 output.stderr_bytes);
    // Reap the child even when reading failed, so it leaves no zombie.
    out_pipe.read_end.reset();
    err_pipe.read_end.reset();
    const int status = wait_for(pid);
    if (read_error) return Err(describe_os_error(read_error));
    if (status < 0) return Err(describe_os_error(errno));
    if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
    }
    return output;
}

Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    if (auto refused = refuse_nul_bytes(program, args); !refused) return err(refused);
    pid_t pid = -1;
    SpawnSetup setup;
    int e = setup.configure(true);
    if (!e) e = setup.stdin_from_null();
    if (!e) e = setup.close_all_but_standard();
    if (!e) e = setup.spawn(program, args, pid);
    if (e) return Err(describe_os_error(e));
    std::thread([pid] { wait_for(pid); }).detach();
    return pid;
}

std::filesystem::path own_program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace tavimor::process
