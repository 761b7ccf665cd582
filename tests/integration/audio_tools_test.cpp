// The audio-tool commands against the real ffprobe and ffmpeg, on audio that
// the tests generate with espeak-ng, sox and ffmpeg in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <optional>
#include <string>
#include <vector>

#include "audio_tools/audio_tools.h"
#include "lib/process.h"
#include "support/call.h"
#include "support/recording_app.h"

namespace fs = std::filesystem;
using namespace tavimor;
using namespace tavimor::audio_tools;
using tavimor::testing::RecordingApp;

namespace {

fs::path make_temp_dir(const std::string& label) {
    std::string pattern = (fs::temp_directory_path() / ("tavimor-" + label + "-XXXXXX")).string();
    const char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    return fs::path(made);
}

// Runs a fixture tool and fails the test when it does not succeed.
void tool(const std::string& program, const std::vector<std::string>& args) {
    auto ran = process::run(program, args);
    ASSERT_TRUE(ran) << program << ": " << ran.error();
    ASSERT_TRUE(ran->success()) << program << ": " << ran->stderr_text();
}

// One ffprobe value (e.g. "format=duration", "stream=codec_name").
std::string probe(const fs::path& file, const std::string& entry) {
    auto ran = process::run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", entry, "-of",
                                        "default=noprint_wrappers=1:nokey=1", file.string()});
    if (!ran) return "<" + ran.error() + ">";
    std::string text = ran->stdout_text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

double probe_seconds(const fs::path& file) { return std::stod(probe(file, "format=duration")); }
double probe_bit_rate(const fs::path& file) { return std::stod(probe(file, "format=bit_rate")); }

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Replaces PATH for the lifetime of the guard.
class PathGuard {
public:
    explicit PathGuard(const std::string& value) {
        if (const char* old = std::getenv("PATH")) old_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~PathGuard() {
        if (old_) ::setenv("PATH", old_->c_str(), 1);
        else ::unsetenv("PATH");
    }

private:
    std::optional<std::string> old_;
};

// Audio shared by the tests of one process, each file generated on first use
// (ctest runs every test case in a process of its own).
class Fixtures {
public:
    static Fixtures& get() {
        static Fixtures instance;
        return instance;
    }
    ~Fixtures() { fs::remove_all(dir_); }

    // espeak-ng speech, about 3 s, and its MP3 and AAC encodings.
    const fs::path& speech_wav() {
        return make("speech.wav", [](const fs::path& out) {
            tool("espeak-ng", {"-w", out.string(), "Good morning. This is the weekly budget meeting."});
        });
    }
    const fs::path& speech_mp3() { return encode(speech_wav(), "speech.mp3", {"-b:a", "64k"}); }
    const fs::path& speech_m4a() { return encode(speech_wav(), "speech.m4a", {"-c:a", "aac"}); }
    double speech_seconds() {
        auto seconds = process::run("sox", {"--i", "-D", speech_wav().string()});
        return seconds && seconds->success() ? std::stod(seconds->stdout_text()) : -1;
    }
    // Silence of exactly 1,200 s and 1,200.5 s (8 kHz, so sample counts are whole).
    const fs::path& wav_1200() { return silence("long_1200.wav", "1200"); }
    const fs::path& wav_1200_5() { return silence("long_1200_5.wav", "1200.5"); }
    // 130 s of tone as MP3 at 128 kbit/s and as AAC in MP4.
    const fs::path& tone_wav() {
        return make("tone.wav", [](const fs::path& out) {
            tool("sox", {"-n", "-r", "16000", "-c", "1", out.string(), "synth", "130", "sine", "300"});
        });
    }
    const fs::path& tone_mp3() { return encode(tone_wav(), "tone.mp3", {"-b:a", "128k"}); }
    const fs::path& tone_m4a() { return encode(tone_wav(), "tone.m4a", {"-c:a", "aac"}); }
    // An MP4 audio file without samples: ffprobe reports a duration of 0.
    const fs::path& empty_m4a() {
        return make("empty.m4a", [](const fs::path& out) {
            tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "0", "-y",
                            out.string()});
        });
    }

private:
    Fixtures() : dir_(make_temp_dir("audio-fixtures")) {}

    template <class Make>
    const fs::path& make(const std::string& name, Make how) {
        auto it = made_.find(name);
        if (it != made_.end()) return it->second;
        const fs::path out = dir_ / name;
        how(out);
        return made_.emplace(name, out).first->second;
    }
    const fs::path& encode(const fs::path& source, const std::string& name, std::vector<std::string> codec) {
        return make(name, [&](const fs::path& out) {
            std::vector<std::string> args = {"-v", "error", "-i", source.string()};
            args.insert(args.end(), codec.begin(), codec.end());
            args.insert(args.end(), {"-y", out.string()});
            tool("ffmpeg", args);
        });
    }
    const fs::path& silence(const std::string& name, const std::string& seconds) {
        return make(name, [&](const fs::path& out) {
            tool("sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", out.string(), "trim", "0", seconds});
        });
    }

    fs::path dir_;
    std::map<std::string, fs::path> made_;
};

class AudioTools : public ::testing::Test {
protected:
    Fixtures& fixtures = Fixtures::get();

    void SetUp() override { work = make_temp_dir("audio-work"); }
    void TearDown() override { fs::remove_all(work); }

    // A copy of a fixture under a new name in `folder` (created when missing).
    fs::path copy_as(const fs::path& fixture, const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        fs::copy_file(fixture, folder / name, fs::copy_options::overwrite_existing);
        return folder / name;
    }

    std::vector<std::string> chunk_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work)) {
            if (entry.path().filename().string().find("_chunk_") != std::string::npos)
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path work;
    RecordingApp app;
};

// ---- get_audio_metadata -----------------------------------------------------

TEST_F(AudioTools, MetadataOfGeneratedAudio) {
    struct Case {
        fs::path source;
        std::string name;
        std::string format;
        double tolerance;  // lossy encoders pad the start and the end
    };
    const Case cases[] = {
        {fixtures.speech_wav(), "speech.wav", "wav", 0.001},
        {fixtures.speech_mp3(), "speech.mp3", "mp3", 0.15},
        {fixtures.speech_m4a(), "speech.m4a", "m4a", 0.15},
        {fixtures.speech_m4a(), "Speech.M4A", "M4A", 0.15},
    };
    for (const auto& c : cases) {
        const fs::path file = copy_as(c.source, work, c.name);
        RecordingApp log;
        auto metadata = get_audio_metadata(log, file.string());
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_NEAR(metadata->duration, fixtures.speech_seconds(), c.tolerance) << c.name;
        EXPECT_GT(metadata->duration, 1.0) << c.name;
        EXPECT_EQ(metadata->size, fs::file_size(file)) << c.name;
        EXPECT_EQ(metadata->format, c.format);
        EXPECT_EQ(log.log_lines(), std::vector<std::string>{"INFO Getting metadata for: " + file.string()});
    }
}

TEST_F(AudioTools, MetadataOfFilesThatAreNoMedia) {
    struct Case {
        std::string name;
        std::string content;
        std::string format;
    };
    const Case cases[] = {
        {"notes.txt", "hello, world\n", "txt"},
        {"README", "plain text", "unknown"},
        {".hidden", "dot file", "unknown"},
        {"fake.M4A", "not really audio", "M4A"},
        {"blank.wav", "", "wav"},
        {"ends-with-dot.", "x", ""},
    };
    for (const auto& c : cases) {
        write_bytes(work / c.name, c.content);
        auto metadata = get_audio_metadata(app, (work / c.name).string());
        ASSERT_TRUE(metadata) << c.name << ": " << metadata.error();
        EXPECT_EQ(metadata->duration, 0.0) << c.name;
        EXPECT_EQ(metadata->size, c.content.size()) << c.name;
        EXPECT_EQ(metadata->format, c.format) << c.name;
    }
}

TEST_F(AudioTools, MetadataOfAMissingFile) {
    const std::string missing = (work / "gone.mp3").string();
    auto metadata = get_audio_metadata(app, missing);
    ASSERT_FALSE(metadata);
    EXPECT_EQ(metadata.error(), "File not found: " + missing);
    EXPECT_EQ(app.log_lines(), std::vector<std::string>{"INFO Getting metadata for: " + missing});
}

TEST_F(AudioTools, MetadataThroughTheRegistryKeepsTheKeyOrder) {
    const fs::path file = copy_as(fixtures.speech_wav(), work, "speech.wav");
    AppState state;
    auto answer = tavimor::testing::call(app, state, "get_audio_metadata", {{"filePath", file.string()}});
    ASSERT_TRUE(answer.handled);
    ASSERT_TRUE(answer.reply.ok) << answer.reply.error;
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.reply.value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"duration", "size", "format"}));
    EXPECT_TRUE(answer.reply.value["duration"].is_number_float());
    EXPECT_EQ(answer.reply.value["size"].get<std::uint64_t>(), fs::file_size(file));
    EXPECT_EQ(answer.reply.value["format"], "wav");
}

// ---- convert_to_mp3 ---------------------------------------------------------

TEST_F(AudioTools, ConvertsWavBesideItsInput) {
    struct Case {
        std::string folder;
        std::string name;
        std::string mp3;
    };
    const Case cases[] = {
        {"", "x.WAV", "x.mp3"},
        {"takes.wav", "rec.wav", "rec.mp3"},
        {"", "b.wav.wav", "b.wav.mp3"},
        {"it's a \"folder\" $HOME", "Take 2.wav", "Take 2.mp3"},
    };
    for (const auto& c : cases) {
        const fs::path folder = work / c.folder;
        const fs::path wav = copy_as(fixtures.speech_wav(), folder, c.name);
        // A stale MP3 from an earlier run is overwritten.
        write_bytes(folder / c.mp3, "stale");
        RecordingApp log;
        auto mp3 = convert_to_mp3(log, wav.string());
        ASSERT_TRUE(mp3) << c.name << ": " << mp3.error();
        EXPECT_EQ(*mp3, (folder / c.mp3).string());
        EXPECT_EQ(probe(*mp3, "stream=codec_name"), "mp3");
        EXPECT_NEAR(probe_bit_rate(*mp3), 64000, 3000) << c.name;
        EXPECT_NEAR(probe_seconds(*mp3), fixtures.speech_seconds(), 0.15);
        EXPECT_EQ(read_bytes(wav), read_bytes(fixtures.speech_wav())) << "the WAV file is left as it was";
        EXPECT_EQ(log.log_lines(), (std::vector<std::string>{"INFO Converting to MP3: " + wav.string(),
                                                             "SUCCESS MP3 created: " + *mp3}));
    }
}

TEST_F(AudioTools, ConversionFailureReportsFfmpegsMessage) {
    const fs::path wav = work / "broken.wav";
    write_bytes(wav, "this is not a RIFF file");
    auto mp3 = convert_to_mp3(app, wav.string());
    ASSERT_FALSE(mp3);
    EXPECT_EQ(mp3.error().rfind("MP3 conversion failed: ", 0), 0u) << mp3.error();
    EXPECT_NE(mp3.error().find("Invalid data found when processing input"), std::string::npos) << mp3.error();
    EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"INFO Converting to MP3: " + wav.string(),
                                                         "ERROR " + mp3.error()}));
    EXPECT_EQ(read_bytes(wav), "this is not a RIFF file");
}

TEST_F(AudioTools, ConversionRefusesAPathThatIsNoWav) {
    // Nothing in the name would be replaced: the output would be the input.
    for (const std::string name : {"song.flac", "voice.mp3", "wav"}) {
        const fs::path input = copy_as(fixtures.speech_mp3(), work, name);
        RecordingApp log;
        auto mp3 = convert_to_mp3(log, input.string());
        ASSERT_FALSE(mp3) << name;
        EXPECT_NE(mp3.error().find(input.string()), std::string::npos) << mp3.error();
        EXPECT_EQ(read_bytes(input), read_bytes(fixtures.speech_mp3())) << name;
        EXPECT_EQ(log.log_lines(), std::vector<std::string>{"INFO Converting to MP3: " + input.string()});
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 3);
}

// ---- chunk_audio ------------------------------------------------------------

TEST_F(AudioTools, ChunkCountsAtTheBoundaries) {
    struct Case {
        fs::path source;
        std::string duration_text;
        std::vector<double> chunk_seconds;
    };
    const Case cases[] = {
        {fixtures.wav_1200(), "1200", {600, 600}},
        {fixtures.wav_1200_5(), "1200.5", {600, 600, 0.5}},
    };
    for (const auto& c : cases) {
        const fs::path input = copy_as(c.source, work, "meeting.wav");
        RecordingApp log;
        auto chunks = chunk_audio(log, input.string(), 10);
        ASSERT_TRUE(chunks) << chunks.error();
        const std::string n = std::to_string(c.chunk_seconds.size());
        ASSERT_EQ(chunks->size(), c.chunk_seconds.size());
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            EXPECT_EQ((*chunks)[i], input.string() + "_chunk_" + std::to_string(i) + ".mp3");
            // The WAV input is re-encoded: MP3 at 64 kbit/s.
            EXPECT_EQ(probe((*chunks)[i], "stream=codec_name"), "mp3");
            EXPECT_NEAR(probe_seconds((*chunks)[i]), c.chunk_seconds[i], 0.2) << (*chunks)[i];
        }
        EXPECT_NEAR(probe_bit_rate((*chunks)[0]), 64000, 3000);
        EXPECT_EQ(log.log_lines(),
                  (std::vector<std::string>{"INFO Chunking audio: " + input.string() + " (10min chunks)",
                                            "INFO Total duration: " + c.duration_text + "s, creating " + n + " chunks",
                                            "SUCCESS Created " + n + " chunks"}));
        EXPECT_EQ(read_bytes(input), read_bytes(c.source));
        for (const auto& chunk : *chunks) fs::remove(chunk);
    }
}

TEST_F(AudioTools, ChunkingAnEmptyRecordingGivesNoChunks) {
    const fs::path input = copy_as(fixtures.empty_m4a(), work, "empty.m4a");
    auto chunks = chunk_audio(app, input.string(), 10);
    ASSERT_TRUE(chunks) << chunks.error();
    EXPECT_TRUE(chunks->empty());
    EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"INFO Chunking audio: " + input.string() + " (10min chunks)",
                                                         "INFO Total duration: 0s, creating 0 chunks",
                                                         "SUCCESS Created 0 chunks"}));
    EXPECT_TRUE(chunk_files().empty());
}

TEST_F(AudioTools, ChunkNamesAndCodecs) {
    struct Case {
        fs::path source;
        std::string name;
        std::vector<std::string> chunk_names;
        double bit_rate;  // MP3 audio is copied unchanged; other audio is re-encoded
    };
    const Case cases[] = {
        {fixtures.tone_mp3(), "rec.mp3", {"rec_chunk_0.mp3", "rec_chunk_1.mp3", "rec_chunk_2.mp3"}, 128000},
        {fixtures.tone_mp3(), "talk.MP3", {"talk.MP3_chunk_0.mp3", "talk.MP3_chunk_1.mp3", "talk.MP3_chunk_2.mp3"},
         128000},
        {fixtures.tone_m4a(), "talk.m4a", {"talk.m4a_chunk_0.mp3", "talk.m4a_chunk_1.mp3", "talk.m4a_chunk_2.mp3"},
         64000},
    };
    for (const auto& c : cases) {
        const fs::path input = copy_as(c.source, work, c.name);
        RecordingApp log;
        auto chunks = chunk_audio(log, input.string(), 1);
        ASSERT_TRUE(chunks) << c.name << ": " << chunks.error();
        ASSERT_EQ(chunks->size(), c.chunk_names.size()) << c.name;
        const double expected_seconds[] = {60, 60, 10};
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            EXPECT_EQ((*chunks)[i], (work / c.chunk_names[i]).string());
            EXPECT_EQ(probe((*chunks)[i], "stream=codec_name"), "mp3") << (*chunks)[i];
            EXPECT_NEAR(probe_seconds((*chunks)[i]), expected_seconds[i], 0.2) << (*chunks)[i];
            EXPECT_NEAR(probe_bit_rate((*chunks)[i]), c.bit_rate, c.bit_rate * 0.06) << (*chunks)[i];
        }
        const auto lines = log.log_lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "INFO Chunking audio: " + input.string() + " (1min chunks)");
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(INFO Total duration: 130(\.\d+)?s, creating 3 chunks)")))
            << lines[1];
        EXPECT_EQ(lines[2], "SUCCESS Created 3 chunks");
        EXPECT_EQ(read_bytes(input), read_bytes(c.source)) << "the input is left as it was";
    }
}

TEST_F(AudioTools, ChunkingStopsAtTheFirstFailedChunk) {
    const fs::path input = copy_as(fixtures.tone_mp3(), work, "rec.mp3");
    // A folder where chunk 1 should go: ffmpeg cannot write it.
    fs::create_directory(work / "rec_chunk_1.mp3");
    auto chunks = chunk_audio(app, input.string(), 1);
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error().rfind("Chunk 1 failed: ", 0), 0u) << chunks.error();
    EXPECT_NE(chunks.error().find("rec_chunk_1.mp3"), std::string::npos) << chunks.error();
    // The chunk before stays; the chunk after is not attempted.
    EXPECT_EQ(probe(work / "rec_chunk_0.mp3", "stream=codec_name"), "mp3");
    EXPECT_FALSE(fs::exists(work / "rec_chunk_2.mp3"));
    const auto lines = app.log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("INFO Total duration: ", 0), 0u);
}

TEST_F(AudioTools, ChunkingRefusals) {
    struct Case {
        std::string input;
        std::uint32_t minutes;
        std::string error;
    };
    const fs::path notes = work / "notes.txt";
    write_bytes(notes, "not audio");
    const Case cases[] = {
        // chunk_audio makes no existence test of its own: the probe prints nothing.
        {(work / "missing.mp3").string(), 10, "Failed to parse duration"},
        {notes.string(), 10, "Failed to parse duration"},
        {fixtures.tone_mp3().string(), 0, "Chunk length must be at least 1 minute"},
    };
    for (const auto& c : cases) {
        RecordingApp log;
        auto chunks = chunk_audio(log, c.input, c.minutes);
        ASSERT_FALSE(chunks) << c.input;
        EXPECT_EQ(chunks.error(), c.error);
        EXPECT_EQ(log.log_lines(), std::vector<std::string>{"INFO Chunking audio: " + c.input + " (" +
                                                            std::to_string(c.minutes) + "min chunks)"});
    }
    EXPECT_TRUE(chunk_files().empty());
}

TEST_F(AudioTools, LongChunkLengthsDoNotWrapAround) {
    // 71,582,789 minutes are 4,294,967,340 s, just past the 32-bit range; a
    // wrapped length of 44 s would cut the 130 s file into 3 chunks.
    const fs::path input = copy_as(fixtures.tone_mp3(), work, "rec.mp3");
    AppState state;
    for (std::uint32_t minutes : {71582789u, 4294967295u}) {
        RecordingApp log;
        auto answer = tavimor::testing::call(log, state, "chunk_audio",
                                             {{"filePath", input.string()}, {"chunkMinutes", minutes}});
        ASSERT_TRUE(answer.reply.ok) << answer.reply.error;
        EXPECT_EQ(answer.reply.value, Json::array({(work / "rec_chunk_0.mp3").string()}));
        EXPECT_NEAR(probe_seconds(work / "rec_chunk_0.mp3"), 130, 0.2);
    }
}

TEST_F(AudioTools, RegistryRejectsMistypedArgumentsBeforeAnyToolRuns) {
    AppState state;
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const std::string path = fixtures.tone_mp3().string();
    const Case cases[] = {
        {"chunk_audio", {{"filePath", path}, {"chunkMinutes", "10"}},
         "invalid args `chunkMinutes` for command `chunk_audio`: invalid type: string \"10\", expected u32"},
        {"chunk_audio", {{"filePath", path}, {"chunkMinutes", -1}},
         "invalid args `chunkMinutes` for command `chunk_audio`: invalid value: integer `-1`, expected u32"},
        {"chunk_audio", {{"filePath", path}, {"chunkMinutes", 10.5}},
         "invalid args `chunkMinutes` for command `chunk_audio`: invalid type: floating point `10.5`, expected u32"},
        {"convert_to_mp3", Json::object(),
         "invalid args `wavPath` for command `convert_to_mp3`: command convert_to_mp3 missing required key wavPath"},
        {"read_image_as_base64", {{"filePath", 7}},
         "invalid args `filePath` for command `read_image_as_base64`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        RecordingApp log;
        auto answer = tavimor::testing::call(log, state, c.command, c.args);
        ASSERT_TRUE(answer.handled);
        EXPECT_FALSE(answer.reply.ok);
        EXPECT_EQ(answer.reply.error, c.error);
        EXPECT_TRUE(log.events().empty()) << "the body did not run";
    }
}

// ---- finding the tools --------------------------------------------------------

TEST_F(AudioTools, ResolveBinaryPathTakesTheFirstFolderThatHoldsTheName) {
    const fs::path first = work / "first";
    const fs::path second = work / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    const std::vector<std::string> folders = {first.string() + "/", second.string() + "/"};

    EXPECT_EQ(resolve_binary_path("ffprobe", folders), "ffprobe");
    write_bytes(second / "ffprobe", "");
    EXPECT_EQ(resolve_binary_path("ffprobe", folders), (second / "ffprobe").string());
    // A dangling link does not count; the file type is not looked at.
    fs::create_symlink(work / "nowhere", first / "ffprobe");
    EXPECT_EQ(resolve_binary_path("ffprobe", folders), (second / "ffprobe").string());
    fs::remove(first / "ffprobe");
    fs::create_directory(first / "ffprobe");
    EXPECT_EQ(resolve_binary_path("ffprobe", folders), (first / "ffprobe").string());
    // Evaluated on every call: nothing is cached.
    fs::remove(first / "ffprobe");
    EXPECT_EQ(resolve_binary_path("ffprobe", folders), (second / "ffprobe").string());
}

TEST_F(AudioTools, ToolsMissingFromEveryFolderAndThePath) {
    const fs::path empty = work / "no-tools";
    fs::create_directories(empty);
    const std::vector<std::string> folders = {empty.string() + "/"};
    const fs::path wav = copy_as(fixtures.speech_wav(), work, "x.wav");
    const std::string missing = "No such file or directory (os error 2)";
    PathGuard path(empty.string());

    auto mp3 = convert_to_mp3(app, wav.string(), folders);
    ASSERT_FALSE(mp3);
    EXPECT_EQ(mp3.error(), "Failed to execute ffmpeg at 'ffmpeg': " + missing);
    EXPECT_FALSE(fs::exists(work / "x.mp3"));

    auto metadata = get_audio_metadata(app, wav.string(), folders);
    ASSERT_FALSE(metadata);
    EXPECT_EQ(metadata.error(), "Failed to execute ffprobe at 'ffprobe': " + missing);

    auto chunks = chunk_audio(app, wav.string(), 10, folders);
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error(), "Failed to get duration with 'ffprobe': " + missing);

    // Only the opening line of each command was sent.
    EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"INFO Converting to MP3: " + wav.string(),
                                                         "INFO Getting metadata for: " + wav.string(),
                                                         "INFO Chunking audio: " + wav.string() + " (10min chunks)"}));
}

TEST_F(AudioTools, ChunkingWithFfprobeFoundButNoFfmpeg) {
    const fs::path tools = work / "only-ffprobe";
    fs::create_directories(tools);
    fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
    const fs::path input = copy_as(fixtures.tone_mp3(), work, "rec.mp3");
    PathGuard path(tools.string());
    auto chunks = chunk_audio(app, input.string(), 1, {tools.string() + "/"});
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error(), "Failed to create chunk 0 with 'ffmpeg': No such file or directory (os error 2)");
    EXPECT_TRUE(chunk_files().empty());
}

// ---- read_image_as_base64 -------------------------------------------------------

TEST_F(AudioTools, ImagesAsDataUrls) {
    const fs::path logo = work / "Logo.JPG";
    tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", "-f", "mjpeg", "-y",
                    logo.string()});
    auto reference = process::run("base64", {"-w0", logo.string()});
    ASSERT_TRUE(reference && reference->success());

    struct Case {
        fs::path file;
        std::optional<std::string> content;  // written by the test unless none
        std::string url;
        std::string count;
    };
    const Case cases[] = {
        {work / "three.bin", "abc", "data:image/png;base64,YWJj", "4"},
        {work / "empty.png", "", "data:image/png;base64,", "0"},
        {work / "anim.GIF", "GIF89a", "data:image/gif;base64,R0lGODlh", "8"},
        {work / "icon.svg", "<svg/>", "data:image/svg+xml;base64,PHN2Zy8+", "8"},
        {work / "logo", "ab", "data:image/png;base64,YWI=", "4"},
        {logo, std::nullopt, "data:image/jpeg;base64," + reference->stdout_text(),
         std::to_string(reference->stdout_text().size())},
    };
    for (const auto& c : cases) {
        if (c.content) write_bytes(c.file, *c.content);
        RecordingApp log;
        auto url = read_image_as_base64(log, c.file.string());
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(*url, c.url);
        EXPECT_EQ(log.log_lines(),
                  (std::vector<std::string>{"INFO Reading image as base64: " + c.file.string(),
                                            "SUCCESS Image converted to base64 (" + c.count + " bytes)"}));
    }
}

TEST_F(AudioTools, UnreadableImages) {
    struct Case {
        fs::path file;
        std::string error;
    };
    fs::create_directories(work / "folder.png");
    const Case cases[] = {
        {work / "missing.png", "Failed to read file: No such file or directory (os error 2)"},
        {work / "folder.png", "Failed to read file: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        RecordingApp log;
        auto url = read_image_as_base64(log, c.file.string());
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error(), c.error);
        EXPECT_EQ(log.log_lines(), std::vector<std::string>{"INFO Reading image as base64: " + c.file.string()});
    }
}

}  // namespace
