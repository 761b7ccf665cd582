/*
 * Works out how many bytes a recording's stem may take. The longest suffix the chain appends is
 * measured once, the folder's name limit is asked of the file system, and fitted_stem takes one
 * from the other and cuts the stem at a character boundary.
 */
#include "recorder/recording_names.h"

#include <unistd.h>

#include "audio_tools/audio_tools.h"
#include "lib/utf8.h"
#include "recorder/recording.h"

namespace tavimor::recorder {

std::size_t longest_derived_suffix() {
    // This is computed at the first call only. A static local is initialised once, even with
    // concurrent callers.
    static const std::size_t bytes = ("_" + std::to_string(kRecordingNameTries)).size() +
                                     ("_chunk_" + std::to_string(audio_tools::kMaxChunks - 1) + ".mp3").size();
    return bytes;
}

std::size_t file_name_limit(const std::string& folder) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

std::string fitted_stem(std::string_view stem, std::size_t name_limit) {
    // A limit no longer than the suffix gives a room of 0, and so an empty stem, instead of
    // wrapping the unsigned subtraction.
    const std::size_t room = name_limit > longest_derived_suffix() ? name_limit - longest_derived_suffix() : 0;
    return std::string(utf8::prefix_bytes(stem, room));
}

}  // namespace tavimor::recorder
