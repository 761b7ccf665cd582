// Whole writes to an open file descriptor.
#pragma once

#include <string>

#include "lib/result.h"

namespace tavimor {

// Blocking; thread-safe for distinct descriptors; does not own or close `fd`.
// Writes all of `content`, going on after a short write and after a write cut
// short by a signal (EINTR). Any other failure answers the system's
// description of it; how much was written by then is not said.
Status write_all(int fd, const std::string& content);

}  // namespace tavimor
