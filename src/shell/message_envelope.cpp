/*
 * Reads the top-level key and id of a JSON object in a single pass with a cursor, without building
 * any value. members walks name/value pairs, skip_value steps over each value, and only the values
 * of key and id are decoded; any unexpected character ends the scan with what was found so far.
 */
#include "shell/message_envelope.h"

#include <charconv>

namespace tavimor::shell {
namespace {

class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    MessageEnvelope members() {
        MessageEnvelope out;
        skip_ws();
        // Text that does not open with an object yields an envelope with neither member.
        if (!take('{')) return out;
        for (;;) {
            skip_ws();
            if (!take('"')) return out;
            const std::size_t name_begin = i_;
            if (!skip_string()) return out;
            // i_ stands just past the closing quote, so the name excludes both quotes; escapes in
            // a name stay raw and so never match "key" or "id".
            const std::string_view name = s_.substr(name_begin, i_ - 1 - name_begin);
            skip_ws();
            if (!take(':')) return out;
            skip_ws();
            const std::size_t value_begin = i_;
            if (!skip_value()) return out;
            const std::string_view value = s_.substr(value_begin, i_ - value_begin);
            // A later member of the same name overwrites an earlier one, including with nullopt
            // when its value cannot be used.
            if (name == "key") {
                out.key = plain_string(value);
            } else if (name == "id") {
                out.id = integer(value);
            }
            skip_ws();
            if (take(',')) continue;
            // A missing comma ends the scan whether or not the object closes, so the text after it
            // is never looked at.
            return out;  // '}' or something that ends the scan
        }
    }

private:
    bool at_end() const { return i_ >= s_.size(); }

    bool take(char c) {
        if (at_end() || s_[i_] != c) return false;
        ++i_;
        return true;
    }

    void skip_ws() {
        while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    // After the opening quote; true after the closing one.
    bool skip_string() {
        while (!at_end()) {
            const char c = s_[i_++];
            if (c == '"') return true;
            // The character after a backslash is skipped unchecked, so an escaped quote does not
            // end the string.
            if (c == '\\') {
                if (at_end()) return false;
                ++i_;
            }
        }
        return false;
    }

    // One value of any kind. Arrays and objects are stepped over by counting
    // brackets: their content is not checked, only strings are respected.
    bool skip_value() {
        if (at_end()) return false;
        const char c = s_[i_];
        if (c == '"') {
            ++i_;
            return skip_string();
        }
        if (c == '[' || c == '{') {
            // depth starts at 0 and the opening bracket is counted on the first pass, so [1,[2]]
            // ends at its final ]. Both bracket kinds share one counter.
            std::size_t depth = 0;
            while (!at_end()) {
                const char d = s_[i_++];
                if (d == '"') {
                    if (!skip_string()) return false;
                } else if (d == '[' || d == '{') {
                    ++depth;
                } else if (d == ']' || d == '}') {
                    if (--depth == 0) return true;
                }
            }
            return false;
        }
        // A number or a literal: up to the next separator.
        const std::size_t begin = i_;
        while (!at_end() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && s_[i_] != ' ' && s_[i_] != '\t' &&
               s_[i_] != '\n' && s_[i_] != '\r')
            ++i_;
        // An empty run, e.g. a comma where a value should be, is no value and ends the scan.
        return i_ > begin;
    }

    static std::optional<std::string> plain_string(std::string_view value) {
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
        const std::string_view inner = value.substr(1, value.size() - 2);
        // Any backslash refuses the value instead of decoding it.
        if (inner.find('\\') != std::string_view::npos) return std::nullopt;
        return std::string(inner);
    }

    static std::optional<std::int64_t> integer(std::string_view value) {
        std::int64_t n = 0;
        const char* end = value.data() + value.size();
        auto r = std::from_chars(value.data(), end, n);
        // The whole token must be consumed: 12.5 stops at the dot, and a number beyond 64 bits
        // reports out of range; both give none.
        if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
        return n;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

MessageEnvelope read_envelope(std::string_view text) { return Scanner(text).members(); }

}  // namespace tavimor::shell
