/*
 * Renders a JSON sample as the text of a TypeScript type, recursing through arrays and objects and
 * quoting object keys that are not identifiers.
 */
#include "lib/answer_type.h"

namespace tavimor::detail {
namespace {

// A member's name as TypeScript writes it: bare when it is an identifier,
// else quoted.
std::string member_name(const std::string& key) {
    // Only ASCII letters, '_' and '$' may start a name, and digits may follow, so "max_len" stays
    // bare while "2nd", "a-b" or any non-ASCII key is quoted through the JSON dump.
    const auto identifier_char = [](char c, bool first) {
        return c == '_' || c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
    };
    bool identifier = !key.empty();
    for (std::size_t i = 0; i < key.size() && identifier; ++i) identifier = identifier_char(key[i], i == 0);
    return identifier ? key : Json(key).dump();
}

}  // namespace

std::string sample_type_text(const Json& sample) {
    switch (sample.type()) {
        case Json::value_t::string: return "string";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "number";
        case Json::value_t::array: {
            if (sample.empty()) return "unknown[]";
            // Only the first element is typed. An element type that contains " | " is wrapped in
            // parentheses so that "[]" applies to the whole union.
            const std::string element = sample_type_text(sample.front());
            return (element.find(" | ") == std::string::npos ? element : "(" + element + ")") + "[]";
        }
        case Json::value_t::object: {
            std::string members;
            for (const auto& [key, value] : sample.items()) {
                // E.g. {"a":1,"b-c":"x"} gives "{ a: number; \"b-c\": string; }", and an empty
                // object gives "{ }".
                members += " " + member_name(key) + ": " + sample_type_text(value) + ";";
            }
            return "{" + members + " }";
        }
        case Json::value_t::null: return "null";
        default: return "unknown";
    }
}

}  // namespace tavimor::detail
