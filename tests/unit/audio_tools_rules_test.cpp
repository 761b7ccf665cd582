// The text rules of the audio tools: extensions, output and chunk names, the
// probe's number, chunk counts, the printed duration, base64 and media types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio_tools/image_data_url.h"
#include "audio_tools/mp3_info.h"
#include "audio_tools/path_rules.h"

using namespace tavimor::audio_tools;

// The extension is the text after the last dot of the final name, kept in its case. A name whose
// only dot leads has none, "..hidden" splits after its second dot, and "name." gives an empty one.
// Trailing slashes and a final "." are skipped first, while a final ".." or a name that is not
// UTF-8 gives none.
TEST(AudioToolsRules, PathExtension) {
    struct Case {
        std::string path;
        std::optional<std::string> extension;
    };
    const Case cases[] = {
        {"/rec/meeting.mp3", "mp3"},
        {"talk.M4A", "M4A"},
        {"archive.tar.gz", "gz"},
        {"folder.d/README", std::nullopt},
        {"/home/u/.hidden", std::nullopt},
        {"/home/u/..hidden", "hidden"},
        {"/home/u/.config.json", "json"},
        {"name.", ""},
        {"/", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"a/b.txt/..", std::nullopt},
        {"a/b.txt/", "txt"},
        {"a/b.txt//.", "txt"},
        {"a/caf\xc3\xa9.Png", "Png"},
        {"a/bad\xff.png", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.extension) << "path: " << c.path;
}

// Only a final name ending in "wav", in any case and with text before the dot, gets "mp3" in its
// place, and earlier parts of the path stay as they are. Unlike path_extension, a trailing slash
// refuses the path, and ".wav" alone counts as a hidden name with no extension.
TEST(AudioToolsRules, Mp3OutputPath) {
    struct Case {
        std::string wav;
        std::optional<std::string> mp3;
    };
    const Case cases[] = {
        {"/rec/x.wav", "/rec/x.mp3"},
        {"/rec/Take 2.WAV", "/rec/Take 2.mp3"},
        {"/rec/mixed.WaV", "/rec/mixed.mp3"},
        {"/rec/b.wav.wav", "/rec/b.wav.mp3"},
        {"/takes.wav/rec.wav", "/takes.wav/rec.mp3"},
        {"relative.wav", "relative.mp3"},
        // Nothing to replace: the output would be the input itself.
        {"/rec/song.flac", std::nullopt},
        {"/rec/x.mp3", std::nullopt},
        {"/rec/wav", std::nullopt},
        {"/rec/.wav", std::nullopt},
        {"/takes.wav/rec", std::nullopt},
        {"/rec/x.wav/", std::nullopt},
        {"/rec/x.wave", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mp3_output_path(c.wav), c.mp3) << "path: " << c.wav;
}

// Only a lowercase ".mp3" ending is cut before "_chunk_<index>.mp3" is added. "talk.MP3" keeps its
// whole name, and ".mp3" alone is cut to nothing.
TEST(AudioToolsRules, ChunkPath) {
    struct Case {
        std::string input;
        std::uint64_t index;
        std::string chunk;
    };
    const Case cases[] = {
        {"/rec/rec.mp3", 0, "/rec/rec_chunk_0.mp3"},
        {"/rec/rec.mp3", 12, "/rec/rec_chunk_12.mp3"},
        {"/rec/talk.MP3", 0, "/rec/talk.MP3_chunk_0.mp3"},
        {"/rec/talk.m4a", 1, "/rec/talk.m4a_chunk_1.mp3"},
        {"/rec.mp3/noext", 0, "/rec.mp3/noext_chunk_0.mp3"},
        {".mp3", 0, "_chunk_0.mp3"},
    };
    for (const auto& c : cases) EXPECT_EQ(chunk_path(c.input, c.index), c.chunk) << "input: " << c.input;
}

// Surrounding whitespace and the newline are dropped before reading. A sign, a leading dot and an
// exponent are read, while units, inner spaces, hex, a doubled sign, inf and nan give no value.
TEST(AudioToolsRules, ParseSeconds) {
    struct Case {
        std::string text;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"1234.567000\n", 1234.567},
        {"  600\n", 600.0},
        {"0.000000\n", 0.0},
        {"+7.5", 7.5},
        {".5", 0.5},
        {"1e3", 1000.0},
        {"-2", -2.0},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"N/A\n", std::nullopt},
        {"12.5s", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"+-1", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_seconds(c.text), c.seconds) << "text: [" << c.text << "]";
}

// The count is duration / chunk_seconds rounded up: 1200.5 / 600 is about 2.0008, so 3, while 600
// / 600 is exactly 1. Zero, negative and NaN durations and a zero chunk length give 0, and 1e30 /
// 60 lies past the uint64 range, so it stops at its maximum.
TEST(AudioToolsRules, ChunkCount) {
    struct Case {
        double duration;
        std::uint64_t chunk_seconds;
        std::uint64_t count;
    };
    const Case cases[] = {
        {1200.0, 600, 2},
        {1200.5, 600, 3},
        {599.999, 600, 1},
        {600.0, 600, 1},
        {0.0, 600, 0},
        {-5.0, 600, 0},
        {0.001, 600, 1},
        {1e30, 60, std::numeric_limits<std::uint64_t>::max()},
        {100.0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chunk_count(c.duration, c.chunk_seconds), c.count) << c.duration << " / " << c.chunk_seconds;
    }
    EXPECT_EQ(chunk_count(std::nan(""), 600), 0u);
}

// Durations print in plain decimal with no exponent and no trailing zeros, using as many digits as
// the double needs. So 1.0 / 3.0 shows sixteen threes and 1e21 shows all twenty-two digits.
TEST(AudioToolsRules, DurationText) {
    struct Case {
        double seconds;
        std::string text;
    };
    const Case cases[] = {
        {1234.567, "1234.567"},
        {600.0, "600"},
        {1200.5, "1200.5"},
        {0.0, "0"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {123456789.125, "123456789.125"},
    };
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.seconds), c.text);
}

// Four zero bytes are one full group plus one byte, so "AAAA" followed by "AA==". The bytes 0xFB
// 0xFF 0xBF split into the 6-bit groups 62, 63, 62, 63, which are the values written as '+' and
// '/'.
TEST(AudioToolsRules, Base64) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // RFC 4648, section 10, plus bytes that use "+" and "/".
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
}

// Only the file name's last extension decides, compared in any case. Anything but jpg, jpeg, svg
// and gif falls back to PNG, including no extension, a hidden ".jpg" and a dotted directory.
TEST(AudioToolsRules, ImageMediaType) {
    struct Case {
        std::string path;
        std::string type;
    };
    const Case cases[] = {
        {"/img/Logo.JPG", "image/jpeg"},
        {"/img/photo.jpeg", "image/jpeg"},
        {"/img/icon.SVG", "image/svg+xml"},
        {"/img/anim.gif", "image/gif"},
        {"/img/logo.png", "image/png"},
        {"/img/logo.webp", "image/png"},
        {"/img/logo", "image/png"},
        {"/img/.jpg", "image/png"},
        {"/img/logo.jpg.txt", "image/png"},
        {"/img.jpg/logo", "image/png"},
    };
    for (const auto& c : cases) EXPECT_EQ(image_media_type(c.path), c.type) << c.path;
}

// ---- MP3 figures from the first frame -------------------------------------------

namespace {

// The first two frames of an MPEG-1 layer III stream at 48 kHz, mono,
// 64 kbit/s (192-byte frames), as ffmpeg writes them: an Info header with
// every field after the side information, a LAME tag with the encoder delay,
// then the next frame's header.
struct InfoFrame {
    unsigned char header[4] = {0xFF, 0xFB, 0x54, 0xC0};
    std::string tag = "Info";
    std::uint32_t frames = 2556;
    std::string encoder = "Lavc59.37";
    std::uint32_t delay = 576, padding = 1536;
    bool crc = false;

    // Lays out the header, then two zero CRC bytes when crc is set, then 17 zero bytes, then the
    // tag at offset 21 (23 with the CRC), followed by big-endian words. The three encoder names
    // the tests use are nine bytes each, so the delay bytes always sit at the same offset.
    std::string bytes() const {
        std::string out(reinterpret_cast<const char*>(header), 4);
        if (crc) out += std::string(2, '\0');
        out += std::string(17, '\0') + tag;
        const auto u32 = [&](std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
        };
        u32(0x0F);
        u32(frames);
        u32(frames * 192);
        out += std::string(100, '\0');
        u32(0);
        out += encoder + std::string(12, '\0');
        // Delay and padding are packed as two 12-bit numbers in three bytes: 576 and 1536 give
        // 0x24, 0x06, 0x00.
        out += static_cast<char>(delay >> 4);
        out += static_cast<char>(((delay & 15) << 4) | (padding >> 8));
        out += static_cast<char>(padding & 0xFF);
        // Pads the first frame to 192 bytes so that the copied header which follows sits exactly
        // where the next frame starts.
        out.resize(192, '\0');
        return out + std::string(reinterpret_cast<const char*>(header), 4);
    }
};

}  // namespace

TEST(AudioToolsRules, Mp3FiguresFromTheInfoFrame) {
    const auto info = parse_mp3_info(InfoFrame{}.bytes());
    ASSERT_TRUE(info);
    // 2556 frames of 1152 samples at 48000 Hz make 61.344 seconds. The start adds 529 samples to
    // the tagged delay of 576, and one frame lasts 1152 / 48000 = 0.024 seconds.
    EXPECT_DOUBLE_EQ(info->duration, 2556 * 1152 / 48000.0);
    EXPECT_DOUBLE_EQ(info->start, (576 + 529) / 48000.0);
    EXPECT_DOUBLE_EQ(info->frame, 0.024);

    InfoFrame xing;
    xing.tag = "Xing";
    xing.encoder = "LAME3.100";
    EXPECT_TRUE(parse_mp3_info(xing.bytes()));
    // With a CRC the Info header stands two bytes later.
    InfoFrame crc;
    crc.crc = true;
    crc.header[1] = 0xFA;
    EXPECT_TRUE(parse_mp3_info(crc.bytes()));
}

TEST(AudioToolsRules, Mp3FramesWithoutUsableFiguresAreLeftToTheProbe) {
    struct Case {
        const char* what;
        InfoFrame frame;
    };
    std::vector<Case> cases(8);
    cases[0] = {"no frame count yet", {}};
    cases[0].frame.frames = 0;
    cases[1] = {"unknown encoder", {}};
    cases[1].frame.encoder = "FhG-enc99";
    cases[2] = {"no Info header", {}};
    cases[2].frame.tag = "Data";
    cases[3] = {"layer II", {}};
    cases[3].frame.header[1] = 0xFD;
    cases[4] = {"reserved sample rate", {}};
    cases[4].frame.header[2] = 0x5C;
    cases[5] = {"free bit rate", {}};
    cases[5].frame.header[2] = 0x04;
    cases[6] = {"reserved version", {}};
    cases[6].frame.header[1] = 0xEB;
    cases[7] = {"no sync", {}};
    cases[7].frame.header[0] = 0xFE;
    for (const auto& c : cases) EXPECT_FALSE(parse_mp3_info(c.frame.bytes())) << c.what;

    // Every cut short of the next frame's header, and a next frame of
    // another stream.
    const std::string whole = InfoFrame{}.bytes();
    // Every prefix of the 196 bytes fails, so the parser needs the whole first frame and the next
    // frame's header.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        EXPECT_FALSE(parse_mp3_info(std::string_view(whole).substr(0, length))) << length;
    }
    std::string other = whole;
    // Byte 194 is the second header's third byte. After the change that header no longer matches
    // the first, and the stream is refused.
    other[192 + 2] = 0x50;  // 44.1 kHz
    EXPECT_FALSE(parse_mp3_info(other));
}

// The size is 10 plus a number stored as four 7-bit digits, plus another 10 when the footer flag
// is set. For example, 0x00 0x01 0x7F 0x7F is 16384 + 16256 + 127 = 32767, so the result is 32777.
// Fewer than ten bytes, or no "ID3" at the start, gives 0.
TEST(AudioToolsRules, Id3v2TagSize) {
    struct Case {
        std::string head;
        std::uint64_t size;
    };
    const Case cases[] = {
        {std::string("ID3\x04\x00\x00\x00\x00\x00\x23", 10), 45},
        {std::string("ID3\x03\x00\x00\x00\x01\x7F\x7F", 10), 10 + (1u << 14) + (0x7Fu << 7) + 0x7F},
        {std::string("ID3\x04\x00\x10\x00\x00\x00\x00", 10), 20},  // with a footer
        {std::string("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10), 10 + ((1u << 28) - 1)},
        {std::string("ID3\x04\x00\x00", 7), 0},
        {std::string("\xFF\xFB\x54\xC0\x00\x00\x00\x00\x00\x00", 10), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(id3v2_tag_size(c.head), c.size) << c.size;
}
