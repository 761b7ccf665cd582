// The text rules of the audio tools: extensions, output and chunk names, the
// probe's number, chunk counts, the printed duration, base64 and media types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "audio_tools/image_data_url.h"
#include "audio_tools/path_rules.h"

using namespace tavimor::audio_tools;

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
