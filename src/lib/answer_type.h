// The TypeScript type of what a command answers on the wire, read from its
// body's return type, for the command table the build writes (the page's
// `Commands` map states every answer, and its test compares the two).
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "lib/json.h"
#include "lib/json_decode.h"
#include "lib/result.h"

namespace tavimor::detail {

// The type of a JSON value as TypeScript writes it: "string", "number",
// "boolean", "null", `{ key: type; ... }` for an object (a key that is no
// identifier quoted), the first element's type + "[]" for an array
// ("unknown[]" when it is empty). Pure.
std::string sample_type_text(const Json& sample);

// The answer's type for a value of type T: "string", "number", "boolean";
// "unknown" for JSON passed on as it came (a secret or null, say); "T[]" for
// a list; a record as the members its to_json writes for a
// value-initialised record (so it cannot drift from what is sent; an
// optional member, null there, shows as "null", an empty list member as
// "unknown[]").
template <class T>
std::string answer_type_text() {
    if constexpr (std::is_same_v<T, Unit>) {
        return "null";
    } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || std::is_same_v<T, Json>) {
        return json::type_text<T>();  // as an argument of the type reads
    } else if constexpr (json::IsVector<T>::value) {
        const std::string element = answer_type_text<typename T::value_type>();
        return (element.find(" | ") == std::string::npos ? element : "(" + element + ")") + "[]";
    } else {
        return sample_type_text(Json(T{}));
    }
}

// The answer's type for a body that returns R: a Result<T>'s T, null for a
// Status, "unknown" for a Reply (any JSON), else R itself (a body that
// cannot fail).
template <class R>
std::string outcome_type_text() {
    using V = std::decay_t<R>;
    if constexpr (std::is_same_v<V, Status>) {
        return "null";
    } else if constexpr (requires(V v) { v.ok(); v.error(); v.value(); }) {
        return answer_type_text<std::decay_t<decltype(std::declval<V&>().value())>>();
    } else {
        return answer_type_text<V>();
    }
}

}  // namespace tavimor::detail
