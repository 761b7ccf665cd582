// Child processes: start a program directly (no shell) and wait for it with
// its whole output, or start one detached.
//
// Both functions start `program` itself with `args` as its argument vector
// (argv[0] is `program`); every argument reaches the child as one argument,
// byte for byte, so blanks, quotes and shell characters in paths need no
// quoting. A `program` without a "/" is looked up in the PATH of this
// process; one with a "/" is started by that path. The child inherits the
// environment and the working folder; its standard input is /dev/null.
// No file descriptor of this process reaches the child except the three
// standard ones: the child closes every descriptor from 3 upwards before the
// program starts, whatever other parts of this process left open without
// close-on-exec. A program or argument holding a NUL byte is refused before
// anything starts (it would reach the child cut short).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "lib/result.h"

namespace tavimor::process {

// How a finished child ended.
struct Output {
    // The exit code when the child exited, else -1.
    int exit_code = -1;
    // The signal number when a signal ended the child, else 0.
    int signal = 0;
    // Everything the child wrote to each stream, as raw bytes.
    std::string stdout_bytes;
    std::string stderr_bytes;

    // Exited with code 0.
    bool success() const { return signal == 0 && exit_code == 0; }
    // The streams decoded as UTF-8, every ill-formed sequence replaced by U+FFFD.
    std::string stdout_text() const;
    std::string stderr_text() const;
};

// Starts `program` and waits until it has ended and closed both output
// streams. Both streams are read at the same time (poll), so a child that
// fills one pipe while this side waits on the other cannot deadlock; they are
// kept whole in memory, with no size limit.
//
// Blocks the calling thread for as long as the child runs; there is no
// time-out and no cancellation (on the main thread the window stalls until the
// child ends). Callable from any thread; calls share no state. Takes no lock.
//
// Fails only when the child cannot be started (program not found, not
// executable, no resources), with the system's description of the error,
// e.g. "No such file or directory (os error 2)". A child that starts and then
// fails is a success of this call: see Output::success().
Result<Output> run(const std::string& program, const std::vector<std::string>& args);

// Starts `program` in a session of its own, with standard output and standard
// error inherited from this process, and returns without waiting. A thread of
// this module reaps the child when it ends, so no zombie remains; its exit
// status is discarded.
//
// Any thread; does not block beyond the start itself. Fails, like run(), only
// when the child cannot be started. Answers the child's process id.
Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// The file of this process's own program (/proc/self/exe, links resolved);
// empty when it cannot be read. Any thread; reads the process's own entry.
std::filesystem::path own_program_path();

}  // namespace tavimor::process
