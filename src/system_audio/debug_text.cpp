/*
 * Produces log forms of texts by handing each to the JSON library's debug quoting and wrapping
 * lists in brackets.
 */
#include "system_audio/debug_text.h"

#include "lib/json_decode.h"

namespace tavimor::system_audio {

std::string debug_quote(std::string_view text) { return json::debug_quoted(std::string(text)); }

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A separator goes before every entry except the first.
        if (i) out += ", ";
        out += debug_quote(items[i]);
    }
    out += "]";
    return out;
}

}  // namespace tavimor::system_audio
