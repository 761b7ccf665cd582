/*
 * Formats JSON values for the decoder's error texts: a kind tag for every value, the value itself
 * for scalars, Rust-style float text and debug quoting of strings. Both error builders also
 * record, on the calling thread, which value failed and whether to point at its start. A text
 * reader can then attach a line and column to the message.
 */
#include "lib/json_decode.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tavimor::json {
namespace {

// Debug-style quoting of a text: quotes, backslashes and control characters
// escaped, everything else as it stands.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Bytes are read as unsigned so that bytes of 0x80 and above compare as large values and pass
    // through unchanged, keeping UTF-8 text as it is.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    // Without a format argument, to_chars gives the shortest text that reads back to the same
    // double, and it picks exponent form when that is shorter.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, end);
    // Fixed notation in the shortest form, as Rust prints floats.
    if (text.find('e') != std::string::npos) {
        auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        if (fec == std::errc()) text.assign(buf, fend);
    }
    // A whole number such as 3 gains ".0" and prints "3.0".
    if (text.find('.') == std::string::npos && text.find("inf") == std::string::npos) text += ".0";
    return text;
}

std::string found_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        // Signed and unsigned storage both report "integer", so a message does not depend on how
        // the parser stored the number.
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_integer: return "integer";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: return "null";
    }
    return "null";
}

std::string describe_found(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + quoted(v.get<std::string>());
        default: return found_kind(v);
    }
}

std::string invalid_type(const Json& found, const std::string& wanted) {
    // Only a wrong-typed sequence or map is marked at_start, so its error points at its opening
    // bracket; every other error points past the value's end.
    note_failure(found, found.is_array() || found.is_object());
    return "invalid type: " + describe_found(found) + ", expected " + wanted;
}

std::string invalid_value(const Json& found, const std::string& wanted) {
    note_failure(found, false);
    return "invalid value: " + describe_found(found) + ", expected " + wanted;
}

std::string debug_quoted(const std::string& text) { return quoted(text); }

FailureSite& failure_site() {
    // thread_local gives each thread its own site, so concurrent decodes cannot overwrite each
    // other's failure.
    thread_local FailureSite site;
    return site;
}

}  // namespace tavimor::json
