// The line limits of a message's header: every encoded word at most 75
// characters (RFC 2047 section 2), every line at most 78 (RFC 5322 section
// 2.1.1) unless it is a continuation line of one plain word, which no fold
// can shorten.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavimor::testing {

// The header's lines of a whole message (up to the first empty line), with
// their line ends ("\r\n" or "\n") taken off.
inline std::vector<std::string> header_lines(const std::string& message) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        std::string line = message.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

inline void expect_header_within_limits(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        // Encoded words: "=?" charset "?" encoding "?" text "?=", without blanks.
        for (std::size_t at = line.find("=?"); at != std::string::npos; at = line.find("=?", at + 2)) {
            const std::size_t blank = std::min(line.find(' ', at), line.size());
            const std::size_t end = line.rfind("?=", blank);
            if (end == std::string::npos || end < at + 2) continue;
            EXPECT_LE(end + 2 - at, 75u) << "encoded word " << line.substr(at, end + 2 - at) << " in " << line;
            at = end;
        }
        // Only a continuation line that is one plain word cannot be folded.
        const bool one_plain_word = line.front() == ' ' && line.find(' ', 1) == std::string::npos &&
                                    line.find("=?") == std::string::npos;
        if (!one_plain_word) {
            EXPECT_LE(line.size(), 78u) << line;
        }
    }
}

}  // namespace tavimor::testing
