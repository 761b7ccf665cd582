// The recorder's rules: the file-name sanitiser, the choice of an input
// configuration, where the file goes, and the claim of a name no other file
// has.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "audio_tools/audio_tools.h"
#include "lib/utf8.h"
#include "recorder/recording.h"
#include "recorder/recording_names.h"
#include "recorder/recordings_folder.h"
#include "unit/recorder_wav.h"

namespace tavimor::recorder {
namespace {

// Each case pairs a subject with its expected stem. Letters and digits of any script, blanks, "-"
// and "_" stay. Every other character becomes one "_", and so does every byte that is not valid
// UTF-8. So "..\\..\\etc" gives six underscores before "etc", and "emoji 😀!" turns the emoji and
// the "!" into two.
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
    // The input is streamed after the check so that a failure names its case.
    for (const auto& c : cases) EXPECT_EQ(sanitize_recording_name(c.in), c.out) << c.in;
}

TEST(RecorderRules, ChooseInputConfig) {
    using R = SupportedInputConfigRange;
    // Builds one supported range. The format defaults to F32, so most cases give only channels and
    // rates.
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
    // A range whose bounds include 48,000 is taken at 48,000, and the first such range wins
    // whatever its channel count. Below that, the 2-channel range at its maximum of 32,000 beats
    // the 1-channel ranges at 44,100. Above it, the 2-channel range at 96,000 beats the 1-channel
    // range at 192,000.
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
        // ASSERT stops the case before dereferencing an error result and prints the error text.
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(chosen->sample_rate, c.expected.sample_rate);
        EXPECT_EQ(chosen->channels, c.expected.channels);
        EXPECT_EQ(chosen->sample_format, c.expected.sample_format);
    }
    // An empty list is the one input expected to fail, and its message is matched exactly.
    auto none = choose_input_config({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No supported input configurations found");
}

// The environment variables of the default recordings folder, set for one
// test and put back after it.
class HomeForTest {
public:
    // Both variables are saved before either is changed, so the destructor can put each back as it
    // was.
    HomeForTest(const std::filesystem::path& home, const char* config_home) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // nullopt records an unset variable, apart from one set to an empty string, so
            // restoring unsets it rather than setting it to "".
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", home.c_str(), 1);
        // A null config_home unsets XDG_CONFIG_HOME, so the code under test must look under HOME.
        if (config_home) ::setenv("XDG_CONFIG_HOME", config_home, 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
    ~HomeForTest() {
        // Restores each saved variable, or unsets it if it had no value before.
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    // Pairs of variable name and former value, or none when it was unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(RecorderRules, RecordingPath) {
    // HOME points at an empty temporary folder and XDG_CONFIG_HOME is unset, so no user-dirs file
    // is found and the default is HOME/Documents/Tavimor AI.
    tavimor::testing::TempDir home;
    const HomeForTest env(home.path(), nullptr);
    const std::string tmp = (home.path() / "Documents" / "Tavimor AI").string();
    struct Case {
        std::optional<std::string> folder;
        std::optional<std::string> name;
        std::string path;
    };
    // Rules these cases pin down: a trailing slash on the folder is not doubled, and a leading
    // blank is kept. An empty name still gets ".wav". A folder of blanks only, or none, falls back
    // to the default folder.
    const std::vector<Case> cases = {
        {"/data/rec", "Team/Sync: Q3", "/data/rec/Team_Sync_ Q3.wav"},
        {"/data/rec/", "a.b", "/data/rec/a_b.wav"},
        {" rel", "x", " rel/x.wav"},  // a leading blank is kept: a relative folder
        {"/data/rec", "", "/data/rec/.wav"},
        {"   ", "x", (std::filesystem::path(tmp) / "x.wav").string()},
        {std::nullopt, "x", (std::filesystem::path(tmp) / "x.wav").string()},
    };
    // The result is the folder joined with the sanitised name plus ".wav".
    for (const auto& c : cases) EXPECT_EQ(recording_path_for(c.folder, c.name), c.path);
    // The default folder is made, so that the first recording can be claimed in it.
    EXPECT_TRUE(std::filesystem::is_directory(tmp));
}

// Without a folder in the settings, recordings go to "Tavimor AI" in the
// documents folder that user-dirs.dirs names, else in ~/Documents; never to
// the temporary folder, which many systems empty at every boot.
TEST(RecorderRules, DefaultRecordingsFolderFollowsTheUserDirectories) {
    tavimor::testing::TempDir home;
    const std::string h = home.path().string();
    struct Case {
        const char* name;
        std::string dirs;  // the user-dirs.dirs file; none when empty
        std::string documents;
    };
    // A quoted value beginning with $HOME is taken relative to HOME. An absolute value loses its
    // trailing slash. A value that is the home folder itself, an unquoted value, or a file without
    // XDG_DOCUMENTS_DIR all fall back to HOME/Documents.
    const std::vector<Case> cases = {
        {"no file", "", h + "/Documents"},
        {"relative to home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", h + "/Dokumente"},
        {"absolute", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
        {"set to the home folder: disabled", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", h + "/Documents"},
        {"not quoted", "XDG_DOCUMENTS_DIR=$HOME/Docs\n", h + "/Documents"},
        {"another variable only", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", h + "/Documents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both places a file can be read from are cleared each round, so no case sees the previous
        // one's file.
        std::filesystem::remove_all(home.path() / ".config");
        std::filesystem::remove_all(home.path() / "xdg");
        if (!c.dirs.empty()) {
            std::filesystem::create_directories(home.path() / "xdg");
            std::ofstream(home.path() / "xdg" / "user-dirs.dirs") << c.dirs;
        }
        // With an explicit config folder, the file is read from that folder.
        EXPECT_EQ(documents_folder(h, h + "/xdg"), c.documents);
        // Without XDG_CONFIG_HOME the file is read from HOME/.config.
        if (!c.dirs.empty()) {
            std::filesystem::create_directories(home.path() / ".config");
            std::filesystem::copy_file(home.path() / "xdg" / "user-dirs.dirs", home.path() / ".config" / "user-dirs.dirs");
        }
        // An empty config folder argument means the file is read from HOME/.config, and the result
        // must match.
        EXPECT_EQ(documents_folder(h, ""), c.documents);
    }
    // The environment is set only now, since default_recordings_folder takes no arguments. The
    // write below relies on the last case having left the xdg folder in place.
    const HomeForTest env(home.path(), (h + "/xdg").c_str());
    std::ofstream(home.path() / "xdg" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    EXPECT_EQ(default_recordings_folder(), h + "/Dokumente/Tavimor AI");
    EXPECT_TRUE(std::filesystem::is_directory(h + "/Dokumente/Tavimor AI"));
    const auto path = recording_path_for(std::nullopt, "Weekly");
    EXPECT_EQ(path, h + "/Dokumente/Tavimor AI/Weekly.wav");
    // The claim succeeds because default_recordings_folder created the folder.
    EXPECT_TRUE(claim_recording_path(path));
}

// A name made from a long subject is cut at a whole character so that every
// file the chain derives from it can be made in the folder: the WAV file of
// the last name tried and the last chunk cut from its MP3.
TEST(RecorderRules, NamesFromLongSubjectsFitTheFolder) {
    tavimor::testing::TempDir dir;
    // The folder's longest allowed file name in bytes. At least 100 is needed for the subjects
    // below to exercise cutting.
    const std::size_t limit = file_name_limit(dir.path().string());
    ASSERT_GE(limit, 100u);
    std::string cjk, mixed;
    // 120 three-byte characters, so a cut at an arbitrary byte count would usually split one.
    for (int i = 0; i < 120; ++i) cjk += "\xE4\xBC\x9A";                // 360 bytes
    for (int i = 0; i < 70; ++i) mixed += "a\xC3\xA9\xF0\x9F\x98\x80";  // "a", a two- and a four-byte character
    // A long ASCII subject, an all-multibyte one, one of mixed widths, and one near the limit.
    for (const std::string& subject : {std::string(300, 'x'), cjk, mixed, std::string(limit - 24, 'y')}) {
        SCOPED_TRACE(std::to_string(subject.size()) + " bytes");
        const auto path = recording_path_for(dir.path().string(), subject);
        const std::string name = std::filesystem::path(path).filename().string();
        ASSERT_TRUE(name.ends_with(".wav"));
        const std::string stem = name.substr(0, name.size() - 4);
        EXPECT_TRUE(tavimor::utf8::is_valid(stem)) << "cut inside a character";
        const std::string sanitized = sanitize_recording_name(subject);
        // The stem must be a prefix of the sanitised subject: it is only cut, never otherwise
        // changed.
        EXPECT_EQ(stem, sanitized.substr(0, stem.size()));
        // A whole-character cut can fall at most 3 bytes short of a byte budget, because a UTF-8
        // character has at most 4 bytes. So the stem may be shorter by at most 3 than either the
        // whole sanitised name or the room left by the longest suffix.
        EXPECT_GE(stem.size() + 3, std::min(sanitized.size(), limit - longest_derived_suffix()))
            << "cut shorter than needed";
        // The highest-numbered WAV name a claim can produce, since it tries suffixes up to
        // kRecordingNameTries.
        const std::string longest_wav = stem + "_" + std::to_string(kRecordingNameTries) + ".wav";
        const std::string longest_chunk = stem + "_" + std::to_string(kRecordingNameTries) + "_chunk_" +
                                          std::to_string(audio_tools::kMaxChunks - 1) + ".mp3";
        // Each file is actually created, so the file system itself confirms that the length fits.
        for (const auto& file : {name, longest_wav, longest_chunk}) {
            std::ofstream out(dir.path() / file);
            EXPECT_TRUE(out.good()) << file.size() << " bytes: " << file;
        }
        // The claim must still succeed even though the files made above now occupy the names.
        auto claimed = claim_recording_path(path);
        EXPECT_TRUE(claimed) << claimed.error();
        // The folder is emptied and remade so each subject starts without the previous subject's
        // files.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
    }
    // A subject that fits stays whole.
    EXPECT_EQ(recording_path_for(dir.path().string(), "Sync"), (dir.path() / "Sync.wav").string());
}

TEST(RecorderRules, ClaimRecordingPathTakesTheFirstNameNoFileHas) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;
        std::string claimed;
    };
    // An MP3 with the same stem blocks a name just as a WAV does, and the lowest free number is
    // taken even across a gap. Names that only share a prefix, or add an extension, do not block.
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
        // Each existing file gets 17 bytes, checked below to show that claiming never truncated
        // it.
        for (const auto& file : c.existing) std::ofstream(dir.path() / file) << "earlier recording";
        auto claimed = claim_recording_path((dir.path() / "meet.wav").string());
        ASSERT_TRUE(claimed) << claimed.error();
        EXPECT_EQ(*claimed, (dir.path() / c.claimed).string());
        // The claim creates the file empty at once, which is what lets the second claim below see
        // the name as taken.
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
    // With 3 tries the candidates are a.wav, a_2.wav and a_3.wav. The MP3 blocks a_3, so none is
    // free.
    for (const char* file : {"a.wav", "a_2.wav", "a_3.mp3"}) std::ofstream(dir.path() / file) << "x";
    auto full = claim_recording_path((dir.path() / "a.wav").string(), 3);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "No free file name for " + (dir.path() / "a.wav").string());
    // A failed claim creates no file past its last try.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a_4.wav"));

    // A missing folder fails with the operating system's error text instead of a "no free name"
    // message.
    auto missing = claim_recording_path((dir.path() / "no" / "a.wav").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavimor::recorder
