// Paths and file names that arrive as JSON texts reach the system as C
// strings, which end at the first NUL byte: "notes.txt\0.md" would open
// "notes.txt". Every command that takes a path or a file name refuses such a
// text with refuse_nul_byte before it touches the file system. Pure;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"

namespace tavimor {

// Fails with "<what> contains a NUL byte: <text>" (each NUL shown as "\0")
// when `text` holds one; `what` names the argument ("Path", "File name").
inline Status refuse_nul_byte(std::string_view text, std::string_view what) {
    if (text.find('\0') == std::string_view::npos) return {};
    std::string shown;
    shown.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\0') shown += "\\0";
        else shown += c;
    }
    return Err(std::string(what) + " contains a NUL byte: " + shown, ErrorKind::RefusedInput);
}

}  // namespace tavimor
