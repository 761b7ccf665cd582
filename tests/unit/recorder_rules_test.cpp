// The recorder's pure rules: the file-name sanitiser, the choice of an input
// configuration, and where the file goes.
#include <gtest/gtest.h>

#include <filesystem>

#include "recorder/recording.h"

namespace tavimor::recorder {
namespace {

TEST(RecorderRules, SanitizeRecordingName) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"Team/Sync: Q3", "Team_Sync_ Q3"},
        {"Übergabe 2", "Übergabe 2"},
        {"a.b", "a_b"},
        {"", ""},
        {"日本語-会議_1", "日本語-会議_1"},
        {"Встреча №5", "Встреча _5"},
        {"x\ty\nz", "x_y_z"},
        {"..\\..\\etc", "______etc"},
        {"emoji 😀!", "emoji __"},
        {"Ⅻ ½ ٣", "Ⅻ ½ ٣"},  // letter numbers, other numbers and other scripts' digits stay
        {"\xff\xfe", "__"},     // bytes that are not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_recording_name(c.in), c.out) << c.in;
}

TEST(RecorderRules, ChooseInputConfig) {
    using R = SupportedInputConfigRange;
    auto r = [](std::uint16_t ch, std::uint32_t lo, std::uint32_t hi, SampleFormat f = SampleFormat::F32) {
        R range;
        range.channels = ch;
        range.min_sample_rate = lo;
        range.max_sample_rate = hi;
        range.sample_format = f;
        return range;
    };
    struct Case {
        const char* name;
        std::vector<R> ranges;
        InputConfig expected;
    };
    const std::vector<Case> cases = {
        {"a range offering 44,100 and 48,000 Hz is used at 48,000", {r(2, 44100, 48000)}, {48000, 2, SampleFormat::F32}},
        {"the first range containing 48,000 wins",
         {r(1, 8000, 22050), r(1, 8000, 96000, SampleFormat::I16), r(8, 8000, 192000)},
         {48000, 1, SampleFormat::I16}},
        {"48,000 at either end counts", {r(4, 48000, 48000, SampleFormat::U16)}, {48000, 4, SampleFormat::U16}},
        {"below 48,000: the most channels at their highest rate",
         {r(1, 8000, 44100), r(2, 8000, 32000, SampleFormat::I16), r(1, 8000, 16000)},
         {32000, 2, SampleFormat::I16}},
        {"among equally many channels the last wins",
         {r(2, 8000, 44100), r(2, 8000, 22050, SampleFormat::U16)},
         {22050, 2, SampleFormat::U16}},
        {"above 48,000 only: the highest rate of the widest range", {r(2, 88200, 96000), r(1, 96000, 192000)},
         {96000, 2, SampleFormat::F32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = choose_input_config(c.ranges);
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(chosen->sample_rate, c.expected.sample_rate);
        EXPECT_EQ(chosen->channels, c.expected.channels);
        EXPECT_EQ(chosen->sample_format, c.expected.sample_format);
    }
    auto none = choose_input_config({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No supported input configurations found");
}

TEST(RecorderRules, RecordingPath) {
    const std::string tmp = std::filesystem::temp_directory_path().string();
    struct Case {
        std::optional<std::string> folder;
        std::optional<std::string> name;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"/data/rec", "Team/Sync: Q3", "/data/rec/Team_Sync_ Q3.wav"},
        {"/data/rec/", "a.b", "/data/rec/a_b.wav"},
        {" rel", "x", " rel/x.wav"},  // a leading blank is kept: a relative folder
        {"/data/rec", "", "/data/rec/.wav"},
        {"   ", "x", (std::filesystem::path(tmp) / "x.wav").string()},
        {std::nullopt, "x", (std::filesystem::path(tmp) / "x.wav").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(recording_path_for(c.folder, c.name), c.path);
}

}  // namespace
}  // namespace tavimor::recorder
