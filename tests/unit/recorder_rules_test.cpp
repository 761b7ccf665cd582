// The recorder's rules: the file-name sanitiser, the choice of an input
// configuration, where the file goes, and the claim of a name no other file
// has.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recorder/recording.h"
#include "unit/recorder_wav.h"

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

TEST(RecorderRules, ClaimRecordingPathTakesTheFirstNameNoFileHas) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;
        std::string claimed;
    };
    const std::vector<Case> cases = {
        {"free", {}, "meet.wav"},
        {"the WAV exists", {"meet.wav"}, "meet_2.wav"},
        {"only the MP3 of an earlier recording is left", {"meet.mp3"}, "meet_2.wav"},
        {"a gap is used", {"meet.wav", "meet_3.wav"}, "meet_2.wav"},
        {"WAV and MP3 of several", {"meet.wav", "meet.mp3", "meet_2.mp3", "meet_3.wav"}, "meet_4.wav"},
        {"other names do not count", {"meeting.wav", "meet_2.wav.bak"}, "meet.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavimor::testing::TempDir dir;
        for (const auto& file : c.existing) std::ofstream(dir.path() / file) << "earlier recording";
        auto claimed = claim_recording_path((dir.path() / "meet.wav").string());
        ASSERT_TRUE(claimed) << claimed.error();
        EXPECT_EQ(*claimed, (dir.path() / c.claimed).string());
        EXPECT_TRUE(std::filesystem::exists(*claimed));  // taken at once, empty
        EXPECT_EQ(std::filesystem::file_size(*claimed), 0u);
        for (const auto& file : c.existing) EXPECT_EQ(std::filesystem::file_size(dir.path() / file), 17u) << file;
        // The name is taken now: the same wish gets the next one.
        auto next = claim_recording_path((dir.path() / "meet.wav").string());
        ASSERT_TRUE(next);
        EXPECT_NE(*next, *claimed);
    }
}

TEST(RecorderRules, ClaimRecordingPathFailures) {
    tavimor::testing::TempDir dir;
    for (const char* file : {"a.wav", "a_2.wav", "a_3.mp3"}) std::ofstream(dir.path() / file) << "x";
    auto full = claim_recording_path((dir.path() / "a.wav").string(), 3);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "No free file name for " + (dir.path() / "a.wav").string());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a_4.wav"));

    auto missing = claim_recording_path((dir.path() / "no" / "a.wav").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavimor::recorder
