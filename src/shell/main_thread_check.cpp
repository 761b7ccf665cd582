/*
 * Compares the calling thread with the one that built the check and aborts on a mismatch, only in
 * builds with TAVIMOR_THREAD_CHECKS.
 */
#include "shell/main_thread_check.h"

#include <cstdio>
#include <cstdlib>

namespace tavimor::shell {

void MainThreadCheck::assert_on_main(const char* member) const {
#if TAVIMOR_THREAD_CHECKS
    if (std::this_thread::get_id() == main_) return;
    std::fprintf(stderr, "%s called off the main thread\n", member);
    std::fflush(stderr);
    std::abort();
#else
    (void)member;
#endif
}

}  // namespace tavimor::shell
