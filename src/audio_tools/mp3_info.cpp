#include "audio_tools/mp3_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tavimor::audio_tools {

namespace {

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// One MPEG audio layer III frame header.
struct FrameHeader {
    int version = 0;        // 1 for MPEG-1, 2 for MPEG-2, 25 for MPEG-2.5
    bool crc = false;       // a 16-bit CRC follows the header
    bool mono = false;
    std::uint32_t sample_rate = 0;
    std::uint32_t samples = 0;  // per frame
    std::size_t length = 0;     // of the whole frame in bytes
};

std::optional<FrameHeader> read_frame_header(std::string_view bytes, std::size_t at) {
    if (at + 4 > bytes.size()) return std::nullopt;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return std::nullopt;
    const int version_bits = (b(1) >> 3) & 3;
    const int layer_bits = (b(1) >> 1) & 3;
    const int bitrate_index = b(2) >> 4;
    const int rate_index = (b(2) >> 2) & 3;
    if (version_bits == 1 || layer_bits != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) {
        return std::nullopt;
    }
    static constexpr std::array<std::uint32_t, 15> kMpeg1Kbps = {0,   32,  40,  48,  56,  64,  80, 96,
                                                                 112, 128, 160, 192, 224, 256, 320};
    static constexpr std::array<std::uint32_t, 15> kMpeg2Kbps = {0,  8,  16, 24,  32,  40,  48, 56,
                                                                 64, 80, 96, 112, 128, 144, 160};
    static constexpr std::array<std::uint32_t, 3> kMpeg1Rates = {44100, 48000, 32000};
    FrameHeader header;
    header.version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
    header.crc = (b(1) & 1) == 0;
    header.mono = (b(3) >> 6) == 3;
    const std::uint32_t divisor = header.version == 1 ? 1 : header.version == 2 ? 2 : 4;
    header.sample_rate = kMpeg1Rates[static_cast<std::size_t>(rate_index)] / divisor;
    header.samples = header.version == 1 ? 1152 : 576;
    const std::uint32_t kbps =
        (header.version == 1 ? kMpeg1Kbps : kMpeg2Kbps)[static_cast<std::size_t>(bitrate_index)];
    const std::uint32_t padding = (b(2) >> 1) & 1;
    header.length = header.samples / 8 * kbps * 1000 / header.sample_rate + padding;
    return header;
}

}  // namespace

std::uint64_t id3v2_tag_size(std::string_view head) {
    if (head.size() < 10 || head.substr(0, 3) != "ID3") return 0;
    std::uint64_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(head[i]) & 0x7F);
    const bool footer = (static_cast<unsigned char>(head[5]) & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

std::optional<Mp3Info> parse_mp3_info(std::string_view frames) {
    const auto first = read_frame_header(frames, 0);
    if (!first) return std::nullopt;
    // The Info header stands right after the side information.
    const std::size_t side = first->version == 1 ? (first->mono ? 17 : 32) : (first->mono ? 9 : 17);
    std::size_t at = 4 + (first->crc ? 2 : 0) + side;
    if (at + 8 > first->length || at + 8 > frames.size()) return std::nullopt;
    const std::string_view tag = frames.substr(at, 4);
    if (tag != "Info" && tag != "Xing") return std::nullopt;
    const std::uint32_t flags = read_u32(frames, at + 4);
    at += 8;
    if ((flags & 1) == 0 || at + 4 > frames.size()) return std::nullopt;
    const std::uint32_t frame_count = read_u32(frames, at);
    if (frame_count == 0) return std::nullopt;  // an encoder that never came back to count
    at += 4;
    if (flags & 2) at += 4;    // byte count
    if (flags & 4) at += 100;  // seek table
    if (flags & 8) at += 4;    // quality
    // The LAME tag: a 9-byte encoder name, then at offset 21 the encoder
    // delay and padding in 12 bits each. ffmpeg honours the delay only for
    // these encoder names.
    if (at + 24 > first->length || at + 24 > frames.size()) return std::nullopt;
    const std::string_view encoder = frames.substr(at, 4);
    if (encoder != "LAME" && encoder != "Lavf" && encoder != "Lavc") return std::nullopt;
    const auto d = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(frames[at + i])); };
    const std::uint32_t delay = (d(21) << 4) | (d(22) >> 4);
    // Another frame of the same stream must follow: a lone header-shaped
    // pattern at the start of another kind of file is not an MP3.
    const auto next = read_frame_header(frames, first->length);
    if (!next || next->version != first->version || next->sample_rate != first->sample_rate) return std::nullopt;

    const double rate = first->sample_rate;
    Mp3Info info;
    info.frame = first->samples / rate;
    info.duration = static_cast<double>(frame_count) * first->samples / rate;
    // Decoders skip the encoder delay plus their own 528 + 1 samples.
    info.start = (delay + 529) / rate;
    return info;
}

std::optional<Mp3Info> read_mp3_info(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto read_at = [fd](std::uint64_t offset, std::size_t length) {
        std::string bytes(length, '\0');
        std::size_t have = 0;
        while (have < length) {
            const ssize_t got = ::pread(fd, bytes.data() + have, length - have, static_cast<off_t>(offset + have));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        bytes.resize(have);
        return bytes;
    };
    const std::uint64_t tag = id3v2_tag_size(read_at(0, 10));
    // The longest layer III frame is 1441 bytes (320 kbit/s at 32 kHz).
    const std::string frames = read_at(tag, 4096);
    ::close(fd);
    return parse_mp3_info(frames);
}

}  // namespace tavimor::audio_tools
