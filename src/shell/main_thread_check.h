// The check that a member runs on the main thread: the thread that made the
// object (the GTK thread for the shell and the bridge). Active in builds with
// TAVIMOR_THREAD_CHECKS (Debug builds and the test presets); a no-op in the
// shipped build.
#pragma once

#include <thread>

namespace tavimor::shell {

class MainThreadCheck {
public:
    // The calling thread becomes the main thread of the owner.
    MainThreadCheck() : main_(std::this_thread::get_id()) {}

    // Aborts with "`member` called off the main thread" on standard error
    // when the calling thread is another one; any thread.
    void assert_on_main(const char* member) const;

private:
    std::thread::id main_;
};

}  // namespace tavimor::shell
