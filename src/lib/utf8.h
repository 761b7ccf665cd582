// UTF-8 helpers shared by the modules that handle outside text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavimor::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, as lossy
// decoders do (one replacement per maximal invalid subpart).
std::string lossy(std::string_view text);

// The longest prefix of at most `max_chars` code points of valid UTF-8 text.
std::string_view prefix_chars(std::string_view text, std::size_t max_chars);

// The longest prefix of at most `max_bytes` bytes that ends at a character
// boundary: a character the bound would cut is left out whole, one that fits
// is kept. Ill-formed text is cut at most three bytes before the bound.
std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace tavimor::utf8
