// Debug forms of texts for log lines: a text in double quotes with backslash
// escapes, and a list of such texts in square brackets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavimor::system_audio {

// "\"a\\\"b\"" for a"b: backslash, double quote, tab, carriage return, line
// feed and NUL get their short escapes, other control characters \u{hex}.
// Pure.
std::string debug_quote(std::string_view text);

// ["a", "b"] (the entries quoted as above, joined by ", "); [] when empty.
std::string debug_list(const std::vector<std::string>& items);

}  // namespace tavimor::system_audio
