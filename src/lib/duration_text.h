// A bound written for people, so that a time-out's text names the bound in
// force rather than a figure that may have changed.
#pragma once

#include <chrono>
#include <string>

namespace tavimor {

// `bound` (not negative) in seconds as a plain decimal: "3", "0.5", "0.04",
// "80"; whole milliseconds, no trailing zeros. Pure.
inline std::string decimal_seconds(std::chrono::milliseconds bound) {
    const auto ms = bound.count();
    std::string text = std::to_string(ms / 1000);
    if (const auto fraction = ms % 1000; fraction != 0) {
        std::string digits = std::to_string(1000 + fraction).substr(1);  // three digits, zero-filled
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text;
}

// "1 second", "3 seconds", "0.5 seconds". Pure.
inline std::string seconds_in_words(std::chrono::milliseconds bound) {
    return decimal_seconds(bound) + (bound == std::chrono::seconds(1) ? " second" : " seconds");
}

}  // namespace tavimor
