/*
 * Parses JSON text with a hand-written recursive-descent parser that caps nesting depth and value
 * count. Each failure is thrown as a ParseFailure and turned, at an entry point, into its cause
 * plus " at line L column C". The plain entry point returns only the value. The located one
 * rejects repeated keys and records each value's start and end offsets in document order. A decode
 * failure noted on the thread can then be mapped back to a position by walking the tree in that
 * same order.
 */
#include "lib/json_text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "lib/utf8.h"

namespace tavimor::json {
namespace {

// " at line L column C" for the byte offset `index`: lines count from 1,
// columns are the bytes before `index` on its line.
std::string position_text(std::string_view text, std::size_t index) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < index && k < text.size(); ++k) {
        if (text[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

// Thrown so that a failure deep inside nested values unwinds the whole parse at once; index is the
// byte offset to report.
struct ParseFailure {
    std::string cause;
    std::size_t index;
};

class Parser {
public:
    // depth_left_ starts one above max_depth because enter() fails when its decrement reaches
    // zero. With max_depth 2 it starts at 3, two nested containers bring it to 1, and a third
    // reaches 0 and fails.
    Parser(std::string_view text, bool typed, const Limits& limits)
        : s_(text), typed_(typed), depth_left_(limits.max_depth + 1), values_left_(limits.max_values) {}

    Json document() {
        Json v = value();
        skip_ws();
        // Only whitespace may follow the top-level value; for "1 2" the offset stops at the '2'
        // and the failure is reported one past it, at column 3.
        if (i_ < s_.size()) peek_fail("trailing characters");
        return v;
    }

    std::vector<std::pair<std::size_t, std::size_t>> take_spans() { return std::move(spans_); }

private:
    // Failures at the current offset, or one past the byte looked at.
    [[noreturn]] void fail(std::string cause) { throw ParseFailure{std::move(cause), i_}; }
    // The offset is clamped to the text's size, so a failure at the end never points past it.
    [[noreturn]] void peek_fail(std::string cause) {
        throw ParseFailure{std::move(cause), i_ < s_.size() ? i_ + 1 : s_.size()};
    }

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }

    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    Json value() {
        skip_ws();
        if (at_end()) peek_fail("EOF while parsing a value");
        // Containers and member values count against the budget, but object keys do not. With
        // max_values 3, "[1,2,3]" fails on its third element as "more than 3 values".
        if (values_left_ == 0) fail("more than " + std::to_string(values_read_) + " values");
        --values_left_;
        ++values_read_;
        // The slot is reserved before any children are parsed, so spans lie in pre-order with each
        // container ahead of its contents, the order find_value counts in.
        std::size_t slot = 0;
        if (typed_) {
            slot = spans_.size();
            spans_.emplace_back(i_, i_);
        }
        Json v;
        switch (peek()) {
            case 'n': ident("null"); v = nullptr; break;
            case 't': ident("true"); v = true; break;
            case 'f': ident("false"); v = false; break;
            case '"': ++i_; v = string(); break;
            case '[': v = array(); break;
            case '{': v = object(); break;
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    v = number();
                } else {
                    peek_fail("expected value");
                }
        }
        // The end offset is one past the value's last byte; for a string, that is just after the
        // closing quote.
        if (typed_) spans_[slot].second = i_;
        return v;
    }

    void ident(std::string_view word) {
        // The switch already matched the first letter; "nul" at the end of the text fails with
        // EOF, and "nulx" fails with "expected ident".
        ++i_;
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (at_end()) fail("EOF while parsing a value");
            const char c = s_[i_++];
            if (c != word[k]) fail("expected ident");
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    Json number() {
        const std::size_t begin = i_;
        const bool negative = peek() == '-';
        if (negative) ++i_;
        if (at_end()) fail("EOF while parsing a value");
        const char first = s_[i_++];
        // A leading zero must stand alone, so "01" fails at the '1'; "-x" fails as an invalid
        // number.
        if (first == '0') {
            if (!at_end() && is_digit(peek())) peek_fail("invalid number");
        } else if (is_digit(first)) {
            while (!at_end() && is_digit(peek())) ++i_;
        } else {
            fail("invalid number");
        }
        bool integral = true;
        if (!at_end() && peek() == '.') {
            integral = false;
            ++i_;
            // A point needs a digit after it: "1." at the end fails with EOF, and "1.e5" fails as
            // an invalid number.
            if (at_end()) peek_fail("EOF while parsing a value");
            if (!is_digit(peek())) peek_fail("invalid number");
            while (!at_end() && is_digit(peek())) ++i_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++i_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
            if (at_end()) fail("EOF while parsing a value");
            if (!is_digit(s_[i_++])) fail("invalid number");
            while (!at_end() && is_digit(peek())) ++i_;
        }
        const char* from = s_.data() + begin;
        const char* to = s_.data() + i_;
        // Integers are read whole, minus sign included: int64 when negative, uint64 otherwise. One
        // that fits neither falls through to the double reading.
        if (integral) {
            if (negative) {
                std::int64_t n = 0;
                if (auto r = std::from_chars(from, to, n); r.ec == std::errc() && r.ptr == to) return n;
            } else {
                std::uint64_t n = 0;
                if (auto r = std::from_chars(from, to, n); r.ec == std::errc() && r.ptr == to) return n;
            }
            // Beyond 64 bits: read as a float, as JSON readers commonly do.
        }
        double d = 0;
        auto r = std::from_chars(from, to, d);
        // from_chars reports both too-large and too-small magnitudes as out of range, and
        // overflows() tells them apart. So "1e400" fails, while "1e-400" reads as 0.0 and
        // "-1e-400" as -0.0.
        if (r.ec == std::errc::result_out_of_range) {
            if (overflows(from, to)) fail("number out of range");
            return negative ? -0.0 : 0.0;
        }
        return d;
    }

    // Whether a decimal text that from_chars found out of range is too large
    // (rather than too small): its decimal exponent is positive.
    static bool overflows(const char* from, const char* to) {
        // For "123.4e2", three integer digits plus exponent 2 sum to 5, so the value is too large.
        // For "0.001e-400", the two zeros after the point give -2, and adding -400 gives -402, so
        // the value is too small.
        long digits_before_point = 0;
        bool seen_nonzero = false, after_point = false;
        long leading_fraction_zeros = 0;
        const char* p = from;
        if (*p == '-') ++p;
        for (; p < to && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                after_point = true;
                continue;
            }
            if (!after_point) {
                if (seen_nonzero || *p != '0') ++digits_before_point;
            } else if (!seen_nonzero && digits_before_point == 0 && *p == '0') {
                ++leading_fraction_zeros;
            }
            if (*p != '0') seen_nonzero = true;
        }
        long exponent = 0;
        if (p < to) {
            ++p;
            bool neg = false;
            if (*p == '+' || *p == '-') neg = (*p++ == '-');
            for (; p < to; ++p) {
                // The exponent stops growing at a million, so a very long digit run cannot
                // overflow the long.
                if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
            }
            if (neg) exponent = -exponent;
        }
        // Integer digits count from the first nonzero one; when there are none, the zeros right
        // after the point count negatively.
        const long magnitude = digits_before_point > 0 ? digits_before_point : -leading_fraction_zeros;
        return magnitude + exponent > 0;
    }

    unsigned hex4() {
        if (s_.size() - i_ < 4) {
            i_ = s_.size();
            fail("EOF while parsing a string");
        }
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else fail("invalid escape");
        }
        return v;
    }

    // Encodes one code point in one to four UTF-8 bytes; 0xE9 gives 0xC3 0xA9. Callers pass at
    // most 0x10FFFF: four hex digits, or a combined surrogate pair.
    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // After the opening quote; consumes the closing one.
    std::string string() {
        std::string out;
        for (;;) {
            // Takes the longest run of bytes up to a quote, a backslash or a control byte. These
            // stops are ASCII and never occur inside a well-formed multibyte sequence, so checking
            // each run as UTF-8 on its own never splits a character.
            std::size_t run = i_;
            while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' &&
                   static_cast<unsigned char>(s_[run]) >= 0x20)
                ++run;
            const std::string_view chunk = s_.substr(i_, run - i_);
            if (!utf8::is_valid(chunk)) {
                i_ = run;
                fail("invalid unicode code point");
            }
            out.append(chunk);
            i_ = run;
            if (at_end()) fail("EOF while parsing a string");
            const char c = s_[i_++];
            if (c == '"') return out;
            // Any other stop is a raw byte below 0x20, which JSON does not allow inside a string.
            if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (at_end()) fail("EOF while parsing a string");
            switch (s_[i_++]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (s_.size() - i_ < 2 || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                            fail("unexpected end of hex escape");
                        }
                        i_ += 2;
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: fail("invalid escape");
            }
        }
    }

    void enter() {
        if (--depth_left_ == 0) fail("recursion limit exceeded");
    }

    // Before an element or member: false at the closing byte; otherwise
    // steps over the comma that follows the previous one.
    bool another(bool first, char close, const char* eof_cause, const char* comma_cause) {
        // For "[1,]", the comma is stepped over and the ']' after it is a trailing comma; for "[1
        // 2]", the missing comma fails at the '2'.
        skip_ws();
        if (at_end()) peek_fail(eof_cause);
        if (peek() == close) return false;
        if (!first) {
            if (peek() != ',') peek_fail(comma_cause);
            ++i_;
            skip_ws();
            if (at_end()) peek_fail("EOF while parsing a value");
            if (peek() == close) peek_fail("trailing comma");
        }
        return true;
    }

    Json array() {
        enter();
        ++i_;
        Json out = Json::array();
        for (bool first = true; another(first, ']', "EOF while parsing a list", "expected `,` or `]`"); first = false) {
            out.push_back(value());
        }
        ++i_;
        // Nesting depth is given back once the container closes, so siblings do not add up.
        ++depth_left_;
        return out;
    }

    // The members are gathered first and the object is built from them at
    // once: inserting into the order-keeping object one by one searches its
    // members each time, which is quadratic in their number.
    Json object() {
        enter();
        ++i_;
        std::vector<std::pair<std::string, Json>> members;
        // Position of each key in `members`; filled once linear search of the
        // members would cost more than the index.
        std::unordered_map<std::string, std::size_t> index;
        // Below 16 members, keys are found by linear scan. At 16, the index is built once from all
        // members and then kept in step with every new key.
        constexpr std::size_t kIndexFrom = 16;
        for (bool first = true; another(first, '}', "EOF while parsing an object", "expected `,` or `}`");
             first = false) {
            if (peek() != '"') peek_fail("key must be a string");
            ++i_;
            std::string key = string();
            skip_ws();
            std::size_t earlier = members.size();
            if (members.size() < kIndexFrom) {
                for (std::size_t k = 0; k < members.size(); ++k) {
                    if (members[k].first == key) earlier = k;
                }
            } else {
                if (index.empty()) {
                    for (std::size_t k = 0; k < members.size(); ++k) index.emplace(members[k].first, k);
                }
                if (auto it = index.find(key); it != index.end()) earlier = it->second;
            }
            // Located parsing refuses a repeated key and reports it after the key and its
            // whitespace; plain parsing lets the new value replace the old one.
            if (typed_ && earlier != members.size()) fail("duplicate field `" + key + "`");
            if (at_end()) peek_fail("EOF while parsing an object");
            if (peek() != ':') peek_fail("expected `:`");
            ++i_;
            Json member = value();
            // A replaced member keeps the place of its first occurrence.
            if (earlier != members.size()) {
                members[earlier].second = std::move(member);  // a repeated key keeps its last value
            } else {
                if (!index.empty()) index.emplace(key, members.size());
                members.emplace_back(std::move(key), std::move(member));
            }
        }
        ++i_;
        ++depth_left_;
        Json out = Json::object();
        // The order-keeping map is a vector of members: append to it directly.
        auto& storage = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        storage.reserve(members.size());
        for (auto& [key, member] : members) storage.emplace_back(std::move(key), std::move(member));
        return out;
    }

    std::string_view s_;
    bool typed_;
    std::size_t i_ = 0;
    int depth_left_;
    std::size_t values_left_;
    std::size_t values_read_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// Finds `target` in document order; `k` counts the values passed.
bool find_value(const Json& v, const Json* target, std::size_t& k) {
    // The root counts as 0, and each value is counted before its children, matching the pre-order
    // in which value() reserves spans. On a match, k is therefore the value's span index. The
    // match is by address, so target must point into this very tree.
    if (&v == target) return true;
    ++k;
    if (v.is_array() || v.is_object()) {
        for (const auto& child : v) {
            if (find_value(child, target, k)) return true;
        }
    }
    return false;
}

}  // namespace

Result<Json> parse_text(std::string_view text, const Limits& limits) {
    try {
        Parser parser(text, false, limits);
        return parser.document();
    } catch (const ParseFailure& f) {
        // The failure's offset becomes a line and column against the same text.
        return Err(f.cause + position_text(text, f.index));
    }
}

namespace detail {

LocatedValue::LocatedValue(std::string_view text, Json value, std::vector<std::pair<std::size_t, std::size_t>> spans)
    : text_(text), value_(std::move(value)), spans_(std::move(spans)) {}

std::string LocatedValue::locate(const std::string& cause) const {
    // The site is this thread's latest noted failure, so locate must run on the decoding thread
    // before another failure overwrites it.
    const FailureSite site = failure_site();
    std::size_t k = 0;
    // When no site is noted, or the noted value is not in this tree, the position falls back to
    // the end of the text. at_start picks the value's first byte; otherwise the position is one
    // past its last byte.
    if (site.value && find_value(value_, site.value, k) && k < spans_.size()) {
        return cause + position_text(text_, site.at_start ? spans_[k].first : spans_[k].second);
    }
    return cause + position_text(text_, text_.size());
}

Result<LocatedValue> parse_located(std::string_view text) {
    try {
        Parser parser(text, true, Limits{});
        Json value = parser.document();
        return LocatedValue(text, std::move(value), parser.take_spans());
    } catch (const ParseFailure& f) {
        return Err(f.cause + position_text(text, f.index));
    }
}

}  // namespace detail
}  // namespace tavimor::json
