/*
 * Pushes a whole string through a file descriptor with repeated raw write calls, and turns the
 * first non-EINTR error into a described failure.
 */
#include "lib/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

#include "lib/os_error.h"

namespace tavimor {

Status write_all(int fd, const std::string& content) {
    std::size_t written = 0;
    // Empty content never calls write and succeeds at once.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            // An interrupted write moved no bytes, so the same offset is tried again.
            if (errno == EINTR) continue;
            return Err(describe_os_error(errno));
        }
        // A short write advances the offset only by the bytes that actually went out.
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace tavimor
