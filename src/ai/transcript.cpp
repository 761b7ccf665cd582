/*
 * Builds the text of transcript lines, trims Unicode white space from either end of UTF-8 text,
 * writes doubles as plain decimals or as JSON writes them, and renders Json values in a diagnostic
 * notation. transcript_text trims each segment through trim_unicode, which steps over whole UTF-8
 * sequences with continuation and decodes them with code_point. diagnostic_notation recurses into
 * arrays and objects and hands floats to json_float_text. No state is shared between calls.
 */
#include "ai/transcript.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include "lib/json_decode.h"

namespace tavimor::ai {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// A UTF-8 continuation byte has its top two bits set to 10, so it is one of 0x80 to 0xBF.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the sequence text[begin, end).
char32_t code_point(std::string_view text, std::size_t begin, std::size_t end) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const std::size_t n = end - begin;
    if (n == 1) return b(begin);
    // The lead byte keeps 7 - n payload bits, so the mask is 0x1F for n=2, 0x0F for n=3 and 0x07
    // for n=4; for C3 A9 this gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = b(begin) & (0xFF >> (n + 1));
    for (std::size_t k = begin + 1; k < end; ++k) cp = (cp << 6) | (b(k) & 0x3F);
    return cp;
}

// Whole minutes or seconds as the unsigned number they are written with:
// negative (and NaN) saturate to 0, huge values to the largest.
std::uint64_t saturating_u64(double v) {
    // Written as !(v > 0) so that NaN, for which every comparison is false, also returns 0.
    if (!(v > 0)) return 0;
    // 2^64 and above cannot be converted to uint64_t without undefined behaviour.
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

std::string two_digits(std::uint64_t n) {
    std::string s = std::to_string(n);
    // Pads only up to two digits, so minute 125 stays "125".
    return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Moves next past the continuation bytes to the end of the sequence that starts at begin.
        std::size_t next = begin + 1;
        while (next < text.size() && continuation(static_cast<unsigned char>(text[next]))) ++next;
        if (!is_white_space(code_point(text, begin, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && continuation(static_cast<unsigned char>(text[start]))) --start;
        if (!is_white_space(code_point(text, start, end))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string transcript_text(const std::vector<Segment>& segments) {
    std::string out;
    for (const auto& s : segments) {
        // For start 125.7, minutes is floor(2.095) = 2 and seconds is floor(5.7) = 5, giving
        // "[02:05] ". For start -3, floor(-0.05) = -1 and fmod gives -3, so both saturate to 0.
        const std::uint64_t minutes = saturating_u64(std::floor(s.start / 60.0));
        const std::uint64_t seconds = saturating_u64(std::floor(std::fmod(s.start, 60.0)));
        out += "[" + two_digits(minutes) + ":" + two_digits(seconds) + "] ";
        out += trim_unicode(s.text);
        out += '\n';
    }
    return out;
}

std::string plain_decimal(double value) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    // std::to_string prints six decimals, not the shortest form.
    if (ec != std::errc()) return std::to_string(value);
    return std::string(buf, end);
}

std::string json_float_text(double value) {
    if (!std::isfinite(value)) return "null";
    // The shortest digits that read back as `value`, and the decimal
    // exponent of the first one.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, ec == std::errc() ? end : buf);
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // For 1234.5 the text is "1.2345e+03": digits "12345", exponent 3, point 4 and last -1 select
    // the second branch, "1234.5". For 0.25, point is 0, giving "0.25"; 1e-7 has point -6 and
    // falls through to "1e-7".
    const int exponent = std::atoi(sci.c_str() + e + 1);
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    const int last = point - length;  // decimal exponent of the last digit
    std::string out;
    // A whole value with at most 16 integer digits gets ".0": 12 has digits "12" and last 0,
    // giving "12.0". 1e300, with point 301, goes to the exponent branches.
    if (last >= 0 && point <= 16) {
        out = digits + std::string(static_cast<std::size_t>(last), '0') + ".0";
    } else if (point > 0 && point <= 16) {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (length == 1) {
        out = digits + "e" + std::to_string(point - 1);
    } else {
        out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
    }
    return sign + out;
}

std::string diagnostic_notation(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        // A discarded value prints like null.
        case Json::value_t::discarded: return "Null";
        case Json::value_t::boolean: return std::string("Bool(") + (value.get<bool>() ? "true" : "false") + ")";
        case Json::value_t::number_unsigned: return "Number(" + std::to_string(value.get<std::uint64_t>()) + ")";
        case Json::value_t::number_integer: return "Number(" + std::to_string(value.get<std::int64_t>()) + ")";
        case Json::value_t::number_float: return "Number(" + json_float_text(value.get<double>()) + ")";
        case Json::value_t::string: return "String(" + json::debug_quoted(value.get<std::string>()) + ")";
        case Json::value_t::binary: return "Null";
        case Json::value_t::array: {
            std::string out = "Array [";
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ", ";
                first = false;
                out += diagnostic_notation(element);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            // std::map orders the keys by their bytes.
            std::map<std::string, const Json*> sorted;
            // The pointers stay valid because `value` is const and outlives `sorted`.
            for (auto it = value.begin(); it != value.end(); ++it) sorted[it.key()] = &it.value();
            std::string out = "Object {";
            bool first = true;
            for (const auto& [key, member] : sorted) {
                if (!first) out += ", ";
                first = false;
                out += json::debug_quoted(key) + ": " + diagnostic_notation(*member);
            }
            return out + "}";
        }
    }
    // Reached only for a type value outside the listed cases.
    return "Null";
}

}  // namespace tavimor::ai
