// Reading JSON text: the whole text must be one JSON value (white space
// around it allowed). Failures are described like "expected value at line 1
// column 1" or "missing field `id` at line 1 column 9": the cause, then the
// line (from 1) and the column (bytes into that line) where it was found.
//
// parse_text reads a generic value, in which a repeated key keeps its last
// value. decode_text reads a typed value with json::Decode (records declared
// with RecordDecoder); there a key that occurs twice in one object is the
// failure "duplicate field `k`". Nesting deeper than 127 levels is refused,
// before anything recursive touches the value. Reading takes time linear in
// the text's size (objects with many members included).
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/json_decode.h"
#include "lib/result.h"

namespace tavimor::json {

// Bounds of one read. A text beyond them fails with "recursion limit
// exceeded" or "more than N values" at the offset where the bound was passed.
struct Limits {
    int max_depth = 127;  // arrays and objects nested in each other
    // Values in the whole text (every element and member counted, the outer
    // value included).
    std::size_t max_values = static_cast<std::size_t>(-1);
};

Result<Json> parse_text(std::string_view text, const Limits& limits = {});

namespace detail {

// A text parsed for typed decoding: keys unique per object, and the start and
// end offset of every value kept in document order.
class LocatedValue {
public:
    LocatedValue(std::string_view text, Json value, std::vector<std::pair<std::size_t, std::size_t>> spans);
    const Json& value() const { return value_; }
    // `cause` followed by " at line L column C" for the value named by this
    // thread's failure site (the end of the text when it names none of ours).
    std::string locate(const std::string& cause) const;

private:
    std::string_view text_;
    Json value_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

Result<LocatedValue> parse_located(std::string_view text);

}  // namespace detail

template <class T>
Result<T> decode_text(std::string_view text) {
    auto parsed = detail::parse_located(text);
    if (!parsed) return err(parsed);
    failure_site() = FailureSite{};
    auto decoded = Decode<T>::from(parsed->value());
    if (!decoded) return Err(parsed->locate(decoded.error()));
    return decoded;
}

}  // namespace tavimor::json
