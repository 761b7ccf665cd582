// The parts of read_image_as_base64 that work on texts alone. Pure
// functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tavimor::audio_tools {

// Base64 with the standard alphabet ("+", "/"), "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// The same, appended to `out`; padding only at the end of `bytes`, so a text
// encoded in pieces whose sizes (but the last) are multiples of 3 equals the
// whole text encoded at once.
void base64_append(std::string& out, std::string_view bytes);

// The media type for an image path, by its extension alone (lower-cased; no
// extension counts as "png"): "image/jpeg" for jpg and jpeg, "image/svg+xml"
// for svg, "image/gif" for gif, "image/png" for everything else.
std::string image_media_type(std::string_view path);

}  // namespace tavimor::audio_tools
