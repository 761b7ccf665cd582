// The names of recordings made from outside text (a meeting's subject): cut
// so that every file the chain derives from the WAV file's stem still fits
// its folder. Pure except for file_name_limit, which asks the file system;
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavimor::recorder {

// The longest text the chain puts after a recording's stem: "_1000" of the
// last name claim_recording_path tries, then "_chunk_9999.mp3" of the last
// chunk chunk_audio cuts ("<stem>.wav" and "<stem>.mp3" are shorter).
std::size_t longest_derived_suffix();

// The longest file name, in bytes, that the file system of `folder` takes
// (pathconf's _PC_NAME_MAX); 255, the common limit, when it cannot be read.
// Blocks on the file system.
std::size_t file_name_limit(const std::string& folder);

// `stem` cut at a whole character so that it and longest_derived_suffix()
// together take at most `name_limit` bytes; unchanged when it fits.
std::string fitted_stem(std::string_view stem, std::size_t name_limit);

}  // namespace tavimor::recorder
