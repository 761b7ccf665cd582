// The asynchronous runtime: a pool of worker threads created on first use that
// runs detached tasks. Tasks may block (network, child processes, the sound
// server); when every worker is busy a new one is started, so a long wait (a
// sign-in waiting for its redirect) never holds up other commands.
#pragma once

#include <functional>

#include "lib/result.h"

namespace tavimor::runtime {

// Runs `task` on a worker. Any thread; never blocks. Nothing waits for or
// cancels the task; an exception escaping it is caught and written to stderr.
// Throws std::system_error, with the task not queued, when a worker is needed
// and no thread can be created.
void spawn(std::function<void()> task);

// The same, answering the failure to create a worker (the system's
// description) instead of throwing.
Status try_spawn(std::function<void()> task);

}  // namespace tavimor::runtime
