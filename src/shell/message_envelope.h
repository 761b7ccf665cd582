// The envelope of a page message: its top-level "key" and "id" members, read
// without building the message. The bridge checks the launch key on it before
// the message is parsed (so an unkeyed message costs one linear scan and
// nothing more), and answers a message that does not parse by the id read
// here. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavimor::shell {

struct MessageEnvelope {
    // The value of the top-level "key" member when it is a string without
    // escapes (the launch key is plain hex), the last one when repeated.
    std::optional<std::string> key;
    // The value of the top-level "id" member when it is an integer that fits
    // 64 bits, the last one when repeated.
    std::optional<std::int64_t> id;
};

// Scans `text` as far as it is a JSON object's members: a scan that meets
// text that is no JSON stops there and answers what it read before. Nested
// values are stepped over with a counter, not by recursion, so any depth
// costs no stack. Time linear in the size of the text.
MessageEnvelope read_envelope(std::string_view text);

}  // namespace tavimor::shell
