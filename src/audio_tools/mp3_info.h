// The length of an MP3 file read from its own first frame, without starting
// ffprobe: the Info (Xing) header that encoders such as LAME and ffmpeg write
// into the first frame counts the frames that follow, and its LAME tag gives
// the encoder delay that decoders skip. Cutting a recording needs only these
// figures, and starting ffprobe costs about as much as copying a long MP3.
// Pure parsing plus one bounded read; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavimor::audio_tools {

// An MP3 stream's figures in seconds, as ffprobe reports them for the same
// file: `duration` is the counted frames' length, `start` the skipped
// encoder and decoder delay, `frame` the length of one frame.
struct Mp3Info {
    double duration = 0;
    double start = 0;
    double frame = 0;
};

// The size of the ID3v2 tag that `head` (the file's first 10 bytes or more)
// begins with, header and footer included; 0 when it begins with none.
std::uint64_t id3v2_tag_size(std::string_view head);

// The figures from `frames`, the bytes from the first MPEG audio frame on
// (at least that frame and the next frame's header). None unless the first
// frame is a valid MPEG layer III header holding an Info or Xing header with
// a frame count and a LAME tag, and another frame of the same stream follows
// it: every other file is left to ffprobe.
std::optional<Mp3Info> parse_mp3_info(std::string_view frames);

// Reads the figures of the MP3 file at `path`: its ID3v2 tag is skipped and
// at most 4 KiB after it are read. None when the file cannot be read or
// parse_mp3_info finds no figures. Blocks on the file system.
std::optional<Mp3Info> read_mp3_info(const std::string& path);

}  // namespace tavimor::audio_tools
