// The audio-tool commands against the real ffprobe and ffmpeg, on audio that
// the tests generate with espeak-ng, sox and ffmpeg in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <optional>
#include <string>
#include <vector>

#include "audio_tools/audio_tools.h"
#include "audio_tools/mp3_info.h"
#include "audio_tools/tool_failure.h"
#include "audio_tools/work_folder.h"
#include "lib/process.h"
#include "support/call.h"
#include "support/recording_app.h"

namespace fs = std::filesystem;
using namespace tavimor;
using namespace tavimor::audio_tools;
using tavimor::testing::RecordingApp;

namespace {

// mkdtemp replaces the trailing XXXXXX in place, so the pattern lives in a mutable std::string and
// its data() buffer is handed over. The folder is created with a unique name under the system temp
// directory, and its path is returned.
fs::path make_temp_dir(const std::string& label) {
    std::string pattern = (fs::temp_directory_path() / ("tavimor-" + label + "-XXXXXX")).string();
    const char* made = ::mkdtemp(pattern.data());
    // A gtest ASSERT cannot be used here because the function returns a value, and the Fixtures
    // constructor calls it. A failure is thrown instead, and gtest reports it as an exception from
    // the test.
    if (!made) throw std::runtime_error("mkdtemp failed");
    return fs::path(made);
}

// Runs a fixture tool and fails the test when it does not succeed.
void tool(const std::string& program, const std::vector<std::string>& args) {
    // The first check catches a program that could not be started at all. The second catches a run
    // that did not succeed, and shows the tool's standard error. An ASSERT inside a void helper
    // ends only the helper, and the failure stays recorded on the running test.
    auto ran = process::run(program, args);
    ASSERT_TRUE(ran) << program << ": " << ran.error();
    ASSERT_TRUE(ran->success()) << program << ": " << ran->stderr_text();
}

// One ffprobe value (e.g. "format=duration", "stream=codec_name").
std::string probe(const fs::path& file, const std::string& entry) {
    // -select_streams a:0 narrows stream entries to the first audio stream. With nokey=1 and
    // noprint_wrappers=1, the output is the bare value, such as "mp3" or "3.264000", followed by a
    // newline.
    auto ran = process::run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", entry, "-of",
                                        "default=noprint_wrappers=1:nokey=1", file.string()});
    // A start failure comes back as text in angle brackets, so an EXPECT_EQ against "mp3" fails
    // and shows the cause. probe_seconds would hand that text to std::stod, which throws.
    if (!ran) return "<" + ran.error() + ">";
    std::string text = ran->stdout_text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// std::stod throws on text that is no number, such as an error in angle brackets. gtest then fails
// the test with the exception.
double probe_seconds(const fs::path& file) { return std::stod(probe(file, "format=duration")); }
double probe_bit_rate(const fs::path& file) { return std::stod(probe(file, "format=bit_rate")); }

// The number of audio packets (coded frames) in the file; 0 when ffprobe
// cannot read it.
int audio_packets(const fs::path& file) {
    // -count_packets makes ffprobe read the whole stream and count it, so nb_read_packets is the
    // number of packets actually present, not a figure from the header.
    auto ran = process::run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
                                        "stream=nb_read_packets", "-of", "default=noprint_wrappers=1:nokey=1",
                                        file.string()});
    // A failed run counts as 0 packets, so the callers' EXPECT_GT(..., 10) fails for an unreadable
    // chunk as well as for an empty one.
    if (!ran || !ran->success()) return 0;
    return std::atoi(ran->stdout_text().c_str());
}

// A run of loud samples in decoded audio, in seconds from the file's start.
struct Beep {
    double start;
    double length;
};

// The beeps in the file's audio as ffmpeg decodes it (mono, 48 kHz): runs of
// samples above a quarter of the beeps' amplitude, gaps under 5 ms bridged.
std::vector<Beep> find_beeps(const fs::path& file) {
    // The file is decoded to raw signed 16-bit little-endian mono at 48 kHz on standard output
    // ("-"). Every two bytes of stdout_bytes are then one sample.
    auto ran = process::run("ffmpeg", {"-v", "error", "-i", file.string(), "-f", "s16le", "-ac", "1", "-ar", "48000",
                                       "-"});
    // A single beep at -1 s is returned on failure, so both the count and the position checks of
    // the caller fail.
    if (!ran || !ran->success()) return {{-1, -1}};
    const std::string& pcm = ran->stdout_bytes;
    constexpr double kRate = 48000;
    std::vector<Beep> beeps;
    // first and last are the sample indices of the run being collected; -1 means no run is open.
    long first = -1, last = -1;
    // The condition i + 1 < size leaves out a trailing odd byte, so every read takes two whole
    // bytes.
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        std::int16_t sample;
        // memcpy reads the two bytes without an aligned or type-punned access. It takes them in
        // host byte order, which is what s16le means on a little-endian machine.
        std::memcpy(&sample, pcm.data() + i, 2);
        // The beeps are 0.5 of full scale, about 16,384. A quarter of that is about 4,096, rounded
        // down to 4000. Samples near the sine's zero crossings fall below the threshold and are
        // skipped without closing the run.
        if (std::abs(static_cast<int>(sample)) < 4000) continue;
        const long n = static_cast<long>(i / 2);
        // A gap is measured in samples: 240 samples are 5 ms at 48 kHz. Within a 1 kHz beep, the
        // quiet stretch around each zero crossing is far shorter than this, so one 50 ms beep
        // stays one run.
        if (first >= 0 && n - last > 240) {
            // The length runs from the first to the last loud sample. A 50 ms beep therefore
            // measures a little under 0.050 s.
            beeps.push_back({first / kRate, (last - first) / kRate});
            first = -1;
        }
        if (first < 0) first = n;
        last = n;
    }
    // A run still open when the audio ends is closed here. Without this, a beep at the very end of
    // a chunk would be lost.
    if (first >= 0) beeps.push_back({first / kRate, (last - first) / kRate});
    return beeps;
}

// The path chunk_audio gives chunk `index` of `input` in the work folder's
// subfolder `folder`.
fs::path chunk_path_for(const fs::path& folder, const fs::path& input, std::size_t index) {
    // Only a lowercase ".mp3" suffix is dropped. "rec.mp3" gives "rec_chunk_2.mp3", while
    // "call.mp4" keeps its extension and gives "call.mp4_chunk_2.mp3".
    std::string base = input.filename().string();
    if (base.size() >= 4 && base.substr(base.size() - 4) == ".mp3") base.resize(base.size() - 4);
    return folder / (base + "_chunk_" + std::to_string(index) + ".mp3");
}

// The file names of `chunks`, which must lie together in one new folder of
// the work folder.
std::vector<std::string> names_in_work_folder(const std::vector<std::string>& chunks) {
    // The grandparent check means each chunk lies in a subfolder directly below work_folder(). The
    // second check means all chunks share the first chunk's subfolder. With an empty list the loop
    // never runs, so chunks.front() is never reached.
    std::vector<std::string> names;
    for (const auto& chunk : chunks) {
        const fs::path path(chunk);
        EXPECT_EQ(path.parent_path().parent_path(), fs::path(work_folder())) << chunk;
        EXPECT_EQ(path.parent_path(), fs::path(chunks.front()).parent_path()) << chunk;
        names.push_back(path.filename().string());
    }
    return names;
}

// An environment variable set for the life of the object.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the caller's string must outlive the object. Every
    // caller here passes a literal.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The previous value is saved so the destructor can put it back. An empty optional means
        // the variable was unset and is removed again.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// `folder` made read-only, as a mounted stick or share is: by its mode, and
// for root (whom the mode does not stop) by the file system's immutable
// flag. False when neither stops a new file there.
bool make_read_only(const fs::path& folder) {
    // Mode 0555 takes write permission from everyone. It does not stop root, so for root the
    // immutable flag is tried as well.
    fs::permissions(folder, fs::perms(0555));
    // The result of chattr is ignored because the probe file below decides whether the folder
    // really refuses new files.
    if (::geteuid() == 0) (void)process::run("chattr", {"+i", folder.string()});
    const fs::path probe_file = folder / ".probe";
    // O_EXCL together with O_CREAT makes the call fail instead of opening a file that already
    // exists, so only a real creation counts.
    const int fd = ::open(probe_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A refused creation means the folder is read-only for this process, and true is returned.
    if (fd < 0) return true;
    ::close(fd);
    // The probe file is removed so the folder's contents stay as the test laid them out.
    fs::remove(probe_file);
    return false;
}

void make_writable(const fs::path& folder) {
    // The immutable flag is cleared before the mode because an immutable folder refuses chmod even
    // for root. TearDown's remove_all needs both cleared.
    if (::geteuid() == 0) (void)process::run("chattr", {"-i", folder.string()});
    // The error_code overload keeps a failure here from throwing during cleanup.
    std::error_code ec;
    fs::permissions(folder, fs::perms(0755), ec);
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    // directory_iterator gives no defined order, so the names are sorted before they are compared
    // with a fixed list.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_bytes(const fs::path& file) {
    // Binary mode keeps the bytes unchanged. A missing file gives an empty string, because the
    // stream fails and the iterator range is empty.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    // The temporary stream truncates or creates the file, and it closes the file at the end of
    // this statement. The tests rely on this to plant a "stale" MP3 over an earlier one.
    std::ofstream(file, std::ios::binary) << bytes;
}

// Replaces PATH for the lifetime of the guard.
class PathGuard {
public:
    // PathGuard is used by the tests that need bare tool names to be unfindable. PATH is pointed
    // at a folder without the tools, and the destructor restores or unsets it.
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
    // A function-local static is built on the first call and destroyed at process exit. Its
    // destructor then deletes every generated fixture.
    static Fixtures& get() {
        static Fixtures instance;
        return instance;
    }
    ~Fixtures() { fs::remove_all(dir_); }

    // espeak-ng speech, about 3 s, and its MP3 and AAC encodings.
    const fs::path& speech_wav() {
        // espeak-ng -w writes the spoken sentence to a WAV file. make() runs this only when
        // "speech.wav" is not yet in the cache.
        return make("speech.wav", [](const fs::path& out) {
            tool("espeak-ng", {"-w", out.string(), "Good morning. This is the weekly budget meeting."});
        });
    }
    // encode() asks for speech_wav() first, so requesting the MP3 also generates the WAV if it is
    // missing.
    const fs::path& speech_mp3() { return encode(speech_wav(), "speech.mp3", {"-b:a", "64k"}); }
    const fs::path& speech_m4a() { return encode(speech_wav(), "speech.m4a", {"-c:a", "aac"}); }
    double speech_seconds() {
        // sox --i -D prints the duration in seconds. This runs sox on every call; a failed run
        // gives -1 so the EXPECT_NEAR checks fail.
        auto seconds = process::run("sox", {"--i", "-D", speech_wav().string()});
        return seconds && seconds->success() ? std::stod(seconds->stdout_text()) : -1;
    }
    // Silence of exactly 1,200 s and 1,200.5 s (8 kHz, so sample counts are whole).
    const fs::path& wav_1200() { return silence("long_1200.wav", "1200"); }
    // At 8 kHz, 1200.5 s is 9,604,000 samples. With 10-minute chunks, this gives 600 + 600 + 0.5
    // s.
    const fs::path& wav_1200_5() { return silence("long_1200_5.wav", "1200.5"); }
    // 130 s of tone as MP3 at 128 kbit/s and as AAC in MP4.
    const fs::path& tone_wav() {
        return make("tone.wav", [](const fs::path& out) {
            // This is a 300 Hz sine, 16 kHz mono, 130 s long. Cut into 1-minute chunks, it gives
            // 60 + 60 + 10 s.
            tool("sox", {"-n", "-r", "16000", "-c", "1", out.string(), "synth", "130", "sine", "300"});
        });
    }
    // At 128 kbit/s, copied MP3 chunks can be told apart from re-encoded ones, which come out at
    // 64 kbit/s.
    const fs::path& tone_mp3() { return encode(tone_wav(), "tone.mp3", {"-b:a", "128k"}); }
    const fs::path& tone_m4a() { return encode(tone_wav(), "tone.m4a", {"-c:a", "aac"}); }
    // Exactly 120 s of tone at 48 kHz: convert_to_mp3 makes it 120.024 s (the
    // encoder's padding frame).
    const fs::path& tone_120_wav() {
        return make("tone_120.wav", [](const fs::path& out) {
            tool("sox", {"-n", "-r", "48000", "-c", "1", out.string(), "synth", "120", "sine", "440"});
        });
    }
    // A 130 s video whose sound (AAC) stops after 61 s.
    const fs::path& short_sound_video() {
        return make("short_sound.mp4", [](const fs::path& out) {
            // There are two lavfi inputs: a 130 s test picture at 5 frames per second and a 61 s
            // sine. Without -shortest, ffmpeg writes the longer length for the file, so the
            // container outlasts its sound.
            tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=130", "-f",
                            "lavfi", "-i", "sine=f=440:r=48000:d=61", "-c:v", "mpeg4", "-c:a", "aac", "-y",
                            out.string()});
        });
    }
    // 150 s at 48 kHz, silent but for 50 ms beeps at 0.04 s and 59.91 s of
    // every minute: one just before and one just after each minute's cut.
    const fs::path& beeps_wav() {
        return make("beeps.wav", [](const fs::path& out) {
            // Each between() is 1 within its 50 ms window of the minute, and the backslashes
            // escape commas inside the filter graph. Over 150 s the beeps fall at 0.04, 59.91,
            // 60.04, 119.91 and 120.04 s.
            tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                            R"(aevalsrc='if(between(mod(t\,60)\,59.91\,59.96)+between(mod(t\,60)\,0.04\,0.09)\,0.5*sin(2*PI*1000*t)\,0)':s=48000:d=150)",
                            "-y", out.string()});
        });
    }
    // The LAME encoder is named explicitly for this fixture.
    const fs::path& beeps_mp3() { return encode(beeps_wav(), "beeps.mp3", {"-codec:a", "libmp3lame", "-b:a", "64k"}); }
    const fs::path& beeps_m4a() { return encode(beeps_wav(), "beeps.m4a", {"-c:a", "aac"}); }
    // 65 s of tone in the containers that meeting and screen recorders
    // write, with a small video beside the sound where they carry one; and a
    // screen capture without sound.
    const fs::path& tone_in(const std::string& name, std::vector<std::string> video, std::vector<std::string> codec) {
        // The lambda captures video and codec by reference. This holds because make() calls it
        // before tone_in returns. Files are cached by name alone, so a second call with the same
        // name and other codecs returns the first file.
        return make(name, [&](const fs::path& out) {
            std::vector<std::string> args = {"-v", "error"};
            // Without video arguments, only the sound input is given, and the result is audio
            // only, as with "tone.opus".
            if (!video.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", "color=size=16x16:rate=1:duration=65"});
            args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000:duration=65"});
            args.insert(args.end(), video.begin(), video.end());
            args.insert(args.end(), codec.begin(), codec.end());
            args.insert(args.end(), {"-y", out.string()});
            tool("ffmpeg", args);
        });
    }
    const fs::path& silent_screencast_webm() {
        return make("silent.webm", [](const fs::path& out) {
            // This input has only a video stream, so the file holds no audio to measure or cut.
            tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=2:duration=5", "-c:v",
                            "libvpx", "-y", out.string()});
        });
    }
    // An MP4 audio file without samples: ffprobe reports a duration of 0.
    const fs::path& empty_m4a() {
        return make("empty.m4a", [](const fs::path& out) {
            // anullsrc with -t 0 writes an MP4 audio stream without a single sample, so ffprobe
            // reports a duration of 0.
            tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "0", "-y",
                            out.string()});
        });
    }

private:
    // The constructor is private, so get() makes the only instance, and all generated files share
    // one temp folder.
    Fixtures() : dir_(make_temp_dir("audio-fixtures")) {}

    template <class Make>
    const fs::path& make(const std::string& name, Make how) {
        auto it = made_.find(name);
        if (it != made_.end()) return it->second;
        const fs::path out = dir_ / name;
        how(out);
        // emplace returns an iterator to the new node, and the reference is handed out. std::map
        // nodes never move on later insertions, so references held by callers stay valid.
        return made_.emplace(name, out).first->second;
    }
    // codec is taken by value and read by reference inside the lambda. make() runs the lambda
    // before encode returns.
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
            // sox -n reads from its null input, and "trim 0 <seconds>" cuts it to exactly that
            // length. The result is 16-bit mono silence at 8 kHz.
            tool("sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", out.string(), "trim", "0", seconds});
        });
    }

    // dir_ is the temp folder of this process's fixtures, removed in the destructor.
    fs::path dir_;
    // made_ is keyed by file name, which is also the name under dir_.
    std::map<std::string, fs::path> made_;
};

class AudioTools : public ::testing::Test {
protected:
    // Every test object takes the same process-wide Fixtures, so the fixture files generated by
    // one test are reused by the next.
    Fixtures& fixtures = Fixtures::get();

    void SetUp() override {
        // Each test gets a fresh folder, so names from an earlier test cannot collide.
        work = make_temp_dir("audio-work");
        // XDG_CACHE_HOME points into the test's own folder, and names_in(work) later lists this
        // "cache" entry beside the input. TearDown's remove_all deletes it with the rest.
        cache_home.emplace("XDG_CACHE_HOME", (work / "cache").string());
        // Tool output lines are collected in tool_log. The lambda captures this, so the sink must
        // be cleared before the fixture object goes away.
        set_tool_output_log([this](const std::string& line) { tool_log.push_back(line); });
    }
    void TearDown() override {
        // The sink is cleared first so no tool output reaches a fixture that is being torn down.
        // The variable is then restored, and only after that are the files deleted.
        set_tool_output_log(nullptr);
        cache_home.reset();
        fs::remove_all(work);
    }

    // A copy of a fixture under a new name in `folder` (created when missing).
    fs::path copy_as(const fs::path& fixture, const fs::path& folder, const std::string& name) {
        // create_directories does nothing when the folder exists. overwrite_existing lets loops
        // copy over the same name again.
        fs::create_directories(folder);
        fs::copy_file(fixture, folder / name, fs::copy_options::overwrite_existing);
        return folder / name;
    }

    // The chunk files anywhere in the test's folder, the work folder included.
    std::vector<std::string> chunk_files() const {
        std::vector<std::string> names;
        // The whole test folder is searched, the cache folder included, so chunks are found
        // wherever chunk_audio put them. The names are sorted for a stable comparison.
        for (const auto& entry : fs::recursive_directory_iterator(work)) {
            if (entry.path().filename().string().find("_chunk_") != std::string::npos)
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The files of the work folder, as paths below it.
    std::vector<std::string> work_folder_files() const {
        std::vector<std::string> files;
        std::error_code ec;
        // The error_code form leaves the list empty when the work folder does not exist yet, which
        // the tests read as "nothing left".
        for (auto it = fs::recursive_directory_iterator(work_folder(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // The paths are made relative to the work folder, so a failure message shows the job
            // subfolder and file name.
            files.push_back(fs::relative(it->path(), work_folder()).string());
        }
        return files;
    }

    fs::path work;
    std::optional<ScopedEnv> cache_home;
    std::vector<std::string> tool_log;  // what the tools' outputs wrote to the log
    // The shared log of the tests that do not make a RecordingApp of their own for each case.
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
    // "Speech.M4A" expects "M4A": the format is the extension as written, with its case kept.
    const Case cases[] = {
        {fixtures.speech_wav(), "speech.wav", "wav", 0.001},
        {fixtures.speech_mp3(), "speech.mp3", "mp3", 0.15},
        {fixtures.speech_m4a(), "speech.m4a", "m4a", 0.15},
        {fixtures.speech_m4a(), "Speech.M4A", "M4A", 0.15},
    };
    for (const auto& c : cases) {
        // The fixture is copied under the case's name because the reported format comes from the
        // file name, not from the content.
        const fs::path file = copy_as(c.source, work, c.name);
        // A fresh log for each case lets the check below expect exactly one line.
        RecordingApp log;
        auto metadata = get_audio_metadata(log, file.string());
        ASSERT_TRUE(metadata) << metadata.error();
        // The reference length comes from sox on the WAV. Lossy copies may differ by their encoder
        // padding, up to the case's tolerance.
        EXPECT_NEAR(metadata->duration, fixtures.speech_seconds(), c.tolerance) << c.name;
        EXPECT_GT(metadata->duration, 1.0) << c.name;
        // The size is the file's byte count on disk, whatever its format.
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
    // The format is the text after the last dot. "README" has no dot, and ".hidden" has only a
    // leading dot, so both give "unknown". "ends-with-dot." gives an empty format. None of these
    // is an error.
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
        // A file that is not media is not refused. It comes back with duration 0 and its real
        // size; only a missing file is an error.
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
    // For a missing file, the error names the path, and only the opening log line is written.
    EXPECT_EQ(metadata.error(), "File not found: " + missing);
    EXPECT_EQ(app.log_lines(), std::vector<std::string>{"INFO Getting metadata for: " + missing});
}

TEST_F(AudioTools, MetadataThroughTheRegistryKeepsTheKeyOrder) {
    const fs::path file = copy_as(fixtures.speech_wav(), work, "speech.wav");
    // This goes through the command registry under the key "filePath", the way a caller outside
    // the library reaches the command.
    auto answer = tavimor::testing::call(app, "get_audio_metadata", {{"filePath", file.string()}});
    ASSERT_TRUE(answer.handled);
    ASSERT_TRUE(answer.reply.ok()) << answer.reply.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.reply.value().items()) keys.push_back(key);
    // The reply keeps the keys in the order duration, size, format, not sorted by name.
    EXPECT_EQ(keys, (std::vector<std::string>{"duration", "size", "format"}));
    // The duration is a floating-point JSON number even for a whole value.
    EXPECT_TRUE(answer.reply.value()["duration"].is_number_float());
    EXPECT_EQ(answer.reply.value()["size"].get<std::uint64_t>(), fs::file_size(file));
    EXPECT_EQ(answer.reply.value()["format"], "wav");
}

// ---- convert_to_mp3 ---------------------------------------------------------

TEST_F(AudioTools, ConvertsWavBesideItsInput) {
    struct Case {
        std::string folder;
        std::string name;
        std::string mp3;
    };
    // "x.WAV" shows that the extension is matched without regard to case. In "takes.wav", only the
    // file name's suffix is replaced, never a folder's. "b.wav.wav" shows that only the last
    // suffix is replaced. The quotes and "$HOME" show that the path reaches ffmpeg without any
    // shell expanding it.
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
        // A fresh log for each case, so the two expected lines are the whole log.
        RecordingApp log;
        auto mp3 = convert_to_mp3(log, wav.string());
        ASSERT_TRUE(mp3) << c.name << ": " << mp3.error();
        // The MP3 lies beside the WAV, in the same folder, under the name with ".mp3".
        EXPECT_EQ(*mp3, (folder / c.mp3).string());
        EXPECT_EQ(probe(*mp3, "stream=codec_name"), "mp3");
        // 64 kbit/s within ±3 kbit/s, so the target rate is applied whatever the input.
        EXPECT_NEAR(probe_bit_rate(*mp3), 64000, 3000) << c.name;
        EXPECT_NEAR(probe_seconds(*mp3), fixtures.speech_seconds(), 0.15);
        // The conversion reads the WAV and leaves it byte for byte as it was.
        EXPECT_EQ(read_bytes(wav), read_bytes(fixtures.speech_wav())) << "the WAV file is left as it was";
        EXPECT_EQ(log.log_lines(), (std::vector<std::string>{"INFO Converting to MP3: " + wav.string(),
                                                             "SUCCESS MP3 created: " + *mp3}));
    }
}

TEST_F(AudioTools, ConversionFailureNamesTheCauseInOneSentence) {
    const fs::path wav = work / "broken.wav";
    write_bytes(wav, "this is not a RIFF file");
    auto mp3 = convert_to_mp3(app, wav.string());
    ASSERT_FALSE(mp3);
    // The user's error is one sentence: a prefix, a cause, and the path.
    EXPECT_EQ(mp3.error(), "MP3 conversion failed: The file's format is not supported or the file is damaged: " +
                               wav.string());
    EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"INFO Converting to MP3: " + wav.string(),
                                                         "ERROR " + mp3.error()}));
    // ffmpeg's own words are in the log file, line by line.
    ASSERT_FALSE(tool_log.empty());
    // The tool log opens with a header line naming the input. ffmpeg's own lines follow, each
    // indented by two spaces.
    EXPECT_EQ(tool_log.front(), "ffmpeg failed to convert " + wav.string() + " to MP3:");
    EXPECT_NE(std::find(tool_log.begin(), tool_log.end(),
                        "  file:" + wav.string() + ": Invalid data found when processing input"),
              tool_log.end());
    // A failed conversion does not change the input.
    EXPECT_EQ(read_bytes(wav), "this is not a RIFF file");
}

// Whatever fails, the user reads one sentence that names the cause, never
// ffmpeg's whole output; the output goes to the log file.
TEST_F(AudioTools, ToolFailuresReachTheUserAsOneSentence) {
    const fs::path video = work / "silent film.mp4";
    // A one-second test picture with no audio stream, so the conversion finds no audio.
    tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=d=1:s=64x48", "-y", video.string()});
    const fs::path notes = work / "notes.wav";
    write_bytes(notes, "plain text, no audio");
    const fs::path locked = work / "locked";
    const fs::path recording = copy_as(fixtures.speech_wav(), locked, "take.wav");
    // read_only may be false when neither the mode nor the immutable flag stops root. The folder
    // case is then left out, and the test is skipped at the end.
    const bool read_only = make_read_only(locked);
    struct Case {
        std::string name;
        std::function<Result<std::string>()> run;
        std::string error;
    };
    std::vector<Case> cases = {
        {"no audio", [&] { return convert_import_to_mp3(app, video.string()); },
         "MP3 conversion failed: The file holds no audio: " + video.string()},
        {"no media", [&] { return convert_import_to_mp3(app, notes.string()); },
         "MP3 conversion failed: The file's format is not supported or the file is damaged: " + notes.string()},
        {"missing", [&] { return convert_import_to_mp3(app, (work / "gone.wav").string()); },
         "MP3 conversion failed: File not found: " + (work / "gone.wav").string()},
    };
    if (read_only) {
        // Root is stopped by the immutable flag, which the system reports as "Operation not
        // permitted". Other users are stopped by the mode, which gives "Permission denied".
        cases.push_back({"a folder that cannot be written", [&] { return convert_to_mp3(app, recording.string()); },
                         "MP3 conversion failed: Cannot write to the folder " + locked.string() + ": " +
                             (::geteuid() == 0 ? "Operation not permitted" : "Permission denied")});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tool log is cleared for each case, so the size check below counts only this case's
        // output.
        tool_log.clear();
        auto answer = c.run();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        // More than one line: the header plus at least one line of the tool's own output.
        EXPECT_GT(tool_log.size(), 1u) << "the tool's output is logged";
    }
    EXPECT_TRUE(work_folder_files().empty()) << "a failed conversion leaves nothing in the work folder";
    // Writing is restored before any skip, so TearDown can delete the folder. GTEST_SKIP comes
    // last, so the other cases still run and count.
    make_writable(locked);
    if (!read_only) GTEST_SKIP() << "no folder here stops a new file (root without an immutable flag)";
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
    // Exactly the three copies: the refused conversions made no MP3 and left nothing else in the
    // test folder.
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
        // The third argument is the chunk length in minutes; here 10 minutes is 600 s.
        auto chunks = chunk_audio(log, input.string(), 10);
        ASSERT_TRUE(chunks) << chunks.error();
        const std::string n = std::to_string(c.chunk_seconds.size());
        ASSERT_EQ(chunks->size(), c.chunk_seconds.size());
        const auto names = names_in_work_folder(*chunks);
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            // A WAV keeps its extension in the chunk name, since only ".mp3" is dropped:
            // "meeting.wav_chunk_0.mp3".
            EXPECT_EQ(names[i], "meeting.wav_chunk_" + std::to_string(i) + ".mp3");
            // The WAV input is re-encoded: MP3 at 64 kbit/s.
            EXPECT_EQ(probe((*chunks)[i], "stream=codec_name"), "mp3");
            EXPECT_NEAR(probe_seconds((*chunks)[i]), c.chunk_seconds[i], 0.2) << (*chunks)[i];
        }
        EXPECT_NEAR(probe_bit_rate((*chunks)[0]), 64000, 3000);
        // The total is printed without decimals when it is whole ("1200") and with them otherwise
        // ("1200.5").
        EXPECT_EQ(log.log_lines(),
                  (std::vector<std::string>{"INFO Chunking audio: " + input.string() + " (10min chunks)",
                                            "INFO Total duration: " + c.duration_text + "s, creating " + n + " chunks",
                                            "SUCCESS Created " + n + " chunks"}));
        EXPECT_EQ(read_bytes(input), read_bytes(c.source));
        // The chunks are removed before the next case, which copies over the same input name.
        for (const auto& chunk : *chunks) fs::remove(chunk);
    }
}

TEST_F(AudioTools, ChunkingAnEmptyRecordingGivesNoChunks) {
    const fs::path input = copy_as(fixtures.empty_m4a(), work, "empty.m4a");
    auto chunks = chunk_audio(app, input.string(), 10);
    ASSERT_TRUE(chunks) << chunks.error();
    // Zero duration gives zero chunks, and the call still succeeds with the usual three log lines.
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
    // The tone is 130 s long, so with 1-minute chunks each case gives three chunks. "talk.MP3"
    // keeps its uppercase extension because only lowercase ".mp3" is dropped.
    const Case cases[] = {
        {fixtures.tone_mp3(), "rec.mp3", {"rec_chunk_0.mp3", "rec_chunk_1.mp3", "rec_chunk_2.mp3"}, 128000},
        {fixtures.tone_mp3(), "talk.MP3", {"talk.MP3_chunk_0.mp3", "talk.MP3_chunk_1.mp3", "talk.MP3_chunk_2.mp3"},
         128000},
        // "%" stays itself, though ffmpeg's output patterns give it a meaning.
        {fixtures.tone_mp3(), "100%d %% sure.mp3",
         {"100%d %% sure_chunk_0.mp3", "100%d %% sure_chunk_1.mp3", "100%d %% sure_chunk_2.mp3"}, 128000},
        {fixtures.tone_m4a(), "talk.m4a", {"talk.m4a_chunk_0.mp3", "talk.m4a_chunk_1.mp3", "talk.m4a_chunk_2.mp3"},
         64000},
    };
    for (const auto& c : cases) {
        const fs::path input = copy_as(c.source, work, c.name);
        RecordingApp log;
        auto chunks = chunk_audio(log, input.string(), 1);
        ASSERT_TRUE(chunks) << c.name << ": " << chunks.error();
        ASSERT_EQ(chunks->size(), c.chunk_names.size()) << c.name;
        // Every source is the 130 s tone, so the chunks last 60, 60 and 10 s.
        const double expected_seconds[] = {60, 60, 10};
        EXPECT_EQ(names_in_work_folder(*chunks), c.chunk_names);
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            EXPECT_EQ(probe((*chunks)[i], "stream=codec_name"), "mp3") << (*chunks)[i];
            EXPECT_NEAR(probe_seconds((*chunks)[i]), expected_seconds[i], 0.2) << (*chunks)[i];
            // The tolerance is 6% of the rate: ±7,680 bit/s at 128k and ±3,840 at 64k.
            EXPECT_NEAR(probe_bit_rate((*chunks)[i]), c.bit_rate, c.bit_rate * 0.06) << (*chunks)[i];
        }
        const auto lines = log.log_lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "INFO Chunking audio: " + input.string() + " (1min chunks)");
        // The total is matched by pattern because lossy encoding pads the 130 s, so it may print
        // with decimals.
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(INFO Total duration: 130(\.\d+)?s, creating 3 chunks)")))
            << lines[1];
        EXPECT_EQ(lines[2], "SUCCESS Created 3 chunks");
        EXPECT_EQ(read_bytes(input), read_bytes(c.source)) << "the input is left as it was";
    }
}

// WebM, Matroska, QuickTime and Ogg Opus files are measured and cut like any
// other: ffprobe finds their sound, ffmpeg turns it into MP3 chunks; a capture
// without sound has nothing to cut.
TEST_F(AudioTools, RecorderContainersAreMeasuredAndCut) {
    struct Case {
        fs::path source;
        std::string name;
    };
    // Each source is 65 s of tone in a recorder's container. The video codec, or none for Opus,
    // and the audio codec are chosen per case.
    const Case cases[] = {
        {fixtures.tone_in("tone.webm", {"-c:v", "libvpx"}, {"-c:a", "libopus"}), "Screencast.webm"},
        {fixtures.tone_in("tone.mkv", {"-c:v", "libvpx"}, {"-c:a", "libvorbis"}), "call.mkv"},
        {fixtures.tone_in("tone.mov", {"-c:v", "mpeg4"}, {"-c:a", "aac"}), "call.MOV"},
        {fixtures.tone_in("tone.opus", {}, {"-c:a", "libopus"}), "voice note.opus"},
    };
    for (const auto& c : cases) {
        const fs::path input = copy_as(c.source, work, c.name);
        auto metadata = get_audio_metadata(app, input.string());
        ASSERT_TRUE(metadata) << c.name << ": " << metadata.error();
        EXPECT_NEAR(metadata->duration, 65, 0.2) << c.name;
        auto chunks = chunk_audio(app, input.string(), 1);
        ASSERT_TRUE(chunks) << c.name << ": " << chunks.error();
        // 65 s in 1-minute chunks gives 60 + 5 s.
        ASSERT_EQ(chunks->size(), 2u) << c.name;
        const double expected_seconds[] = {60, 5};
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            EXPECT_EQ(probe((*chunks)[i], "stream=codec_name"), "mp3") << (*chunks)[i];
            EXPECT_NEAR(probe_seconds((*chunks)[i]), expected_seconds[i], 0.2) << (*chunks)[i];
        }
    }
    const fs::path silent = copy_as(fixtures.silent_screencast_webm(), work, "silent.webm");
    auto chunks = chunk_audio(app, silent.string(), 1);
    ASSERT_TRUE(chunks) << chunks.error();
    // A capture without sound is no error; it simply gives no chunks.
    EXPECT_TRUE(chunks->empty());
}

TEST_F(AudioTools, ChunkingStopsAtTheFirstFailedChunkAndRemovesTheChunksBefore) {
    const fs::path input = copy_as(fixtures.tone_mp3(), work, "rec.mp3");
    // The real ffmpeg, after a folder was put where chunk 1 goes: ffmpeg
    // cannot write it.
    const fs::path tools = work / "blocking-tools";
    fs::create_directories(tools);
    // The wrapper finds its last argument, which is the output pattern, and strips a "file:"
    // prefix. It puts a folder named rec_chunk_1.mp3 beside the pattern, so ffmpeg cannot open
    // segment 1, and then runs the real ffmpeg with the same arguments.
    write_bytes(tools / "ffmpeg",
                "#!/bin/sh\nfor last; do :; done\nfolder=$(dirname \"${last#file:}\")\n"
                "mkdir \"$folder/rec_chunk_1.mp3\"\nexec /usr/bin/ffmpeg \"$@\"\n");
    // The wrapper must be executable, or chunk_audio could not start it.
    fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
    // The wrapper's folder is searched first, then /usr/bin/. This way ffmpeg resolves to the
    // wrapper while any other tool resolves to the real one.
    auto chunks = chunk_audio(app, input.string(), 1, {tools.string() + "/", "/usr/bin/"});
    ASSERT_FALSE(chunks);
    // One sentence that names the cause.
    EXPECT_TRUE(std::regex_match(chunks.error(),
                                 std::regex("Chunk 1 failed: Failed to open segment 'file:" + work_folder() +
                                            "/job-[^/]+/rec_chunk_1\\.mp3': Is a directory")))
        << chunks.error();
    // Chunk 0 was made and is gone with its folder; nothing is beside the input.
    EXPECT_TRUE(work_folder_files().empty());
    // The test folder holds only what was there before, plus the cache folder. Nothing was written
    // beside the input.
    EXPECT_EQ(names_in(work), (std::vector<std::string>{"blocking-tools", "cache", "rec.mp3"}));
    EXPECT_FALSE(tool_log.empty());
    const auto lines = app.log_lines();
    // Only the opening line and the total duration were logged. A failed chunk adds no SUCCESS
    // line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("INFO Total duration: ", 0), 0u);
}

// A file in a folder that cannot be written (a stick, a share) converts and
// cuts all the same: everything made for the service is in the work folder,
// nothing beside the file, and remove_work_files takes it all away.
TEST_F(AudioTools, ImportsFromAReadOnlyFolderWriteOnlyToTheWorkFolder) {
    const fs::path stick = work / "stick";
    const fs::path wav = copy_as(fixtures.wav_1200(), stick, "Long Meeting.wav");
    const bool read_only = make_read_only(stick);
    RecordingApp log;
    // The import conversion writes its MP3 into a subfolder of the work folder, not beside the
    // read-only WAV.
    auto mp3 = convert_import_to_mp3(log, wav.string());
    ASSERT_TRUE(mp3) << mp3.error();
    EXPECT_EQ(names_in_work_folder({*mp3}), std::vector<std::string>{"Long Meeting.mp3"});
    EXPECT_NEAR(probe_seconds(*mp3), 1200, 0.2);
    // The 1200 s MP3 in 10-minute chunks gives exactly two.
    auto chunks = chunk_audio(log, *mp3, 10);
    ASSERT_TRUE(chunks) << chunks.error();
    EXPECT_EQ(names_in_work_folder(*chunks), (std::vector<std::string>{"Long Meeting_chunk_0.mp3", "Long Meeting_chunk_1.mp3"}));
    // The chunks lie in their own subfolder, apart from the MP3's, since each call works in a new
    // one.
    EXPECT_NE(fs::path(chunks->front()).parent_path(), fs::path(*mp3).parent_path());
    // The stick still holds only its WAV.
    EXPECT_EQ(names_in(stick), std::vector<std::string>{"Long Meeting.wav"});
    make_writable(stick);

    // Only files of the work folder's own subfolders are removed.
    std::ofstream(work / "mine.mp3") << "the user's";
    // The three paths are: a file in the test folder, a path that starts with the work folder but
    // climbs out with "..", and one that climbs out of the MP3's subfolder. Each is refused, so
    // the check goes by where a path leads, not by how it starts.
    const std::string outside[] = {(work / "mine.mp3").string(), work_folder() + "/../mine.mp3",
                                   fs::path(*mp3).parent_path().string() + "/../../work/x.mp3"};
    for (const auto& path : outside) {
        auto refused = remove_work_files({path});
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error(), "Not a file of the work folder: " + path);
    }
    EXPECT_TRUE(fs::exists(work / "mine.mp3"));
    std::vector<std::string> made = *chunks;
    made.push_back(*mp3);
    // The count is the files removed: two chunks and the MP3.
    auto removed = remove_work_files(made);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, 3u);
    EXPECT_TRUE(work_folder_files().empty()) << "the files and their folders are gone";
    // Removing the same list again succeeds and counts 0, because files that are already gone are
    // no failure.
    EXPECT_EQ(*remove_work_files(made), 0u) << "what is gone already is no failure";
    if (!read_only) GTEST_SKIP() << "no folder here stops a new file (root without an immutable flag)";
}

// A chain that never ended (the app was killed while it ran) leaves its job
// folder behind: the next job removes it once it is a day old, and leaves
// a younger job (another chain may still use it) and whatever else lies in
// the work folder.
TEST_F(AudioTools, TheNextJobRemovesWhatAChainThatNeverEndedLeftADayAgo) {
    const fs::path root(work_folder());
    // The folder's time is set after its files are made. Creating a file in a folder updates the
    // folder's write time, which would make it young again.
    const auto make_job = [&](const std::string& name, std::chrono::hours age) {
        fs::create_directories(root / name / "inner");
        std::ofstream(root / name / "Meeting_chunk_0.mp3") << "chunk";
        std::ofstream(root / name / "inner" / "part.mp3") << "part";
        fs::last_write_time(root / name, fs::file_time_type::clock::now() - age);
    };
    // 25 hours is past a day, and 23 hours is not. The first job must go and the second must stay.
    make_job("job-abandoned", std::chrono::hours(25));
    make_job("job-running", std::chrono::hours(23));
    // The folder is 48 hours old but not named like a job, so the sweep leaves it.
    fs::create_directories(root / "keep-me");
    fs::last_write_time(root / "keep-me", fs::file_time_type::clock::now() - std::chrono::hours(48));
    fs::create_directories(work / "old-target");
    std::ofstream(work / "old-target" / "target.mp3") << "the user's";
    fs::last_write_time(work / "old-target", fs::file_time_type::clock::now() - std::chrono::hours(48));
    // The link is named like a job and points at an old folder outside the work folder. Neither
    // the link nor the target's file may be removed.
    fs::create_directory_symlink(work / "old-target", root / "job-link");

    // Making a new subfolder is what runs the sweep of old jobs.
    auto made = make_work_subfolder();
    ASSERT_TRUE(made) << made.error();
    EXPECT_FALSE(fs::exists(root / "job-abandoned"));
    EXPECT_TRUE(fs::exists(root / "job-running" / "inner" / "part.mp3"));
    EXPECT_TRUE(fs::exists(root / "keep-me"));
    EXPECT_TRUE(fs::is_symlink(root / "job-link")) << "a link is no job folder of ours";
    EXPECT_TRUE(fs::exists(work / "old-target" / "target.mp3"));
    EXPECT_TRUE(fs::is_directory(*made));
}

// Chunks of a file whose name fills the file system's limit still fit: the
// name is cut at a whole character.
TEST_F(AudioTools, ChunksOfAFileWithTheLongestNameFit) {
    std::string name;
    while (name.size() + 3 + 4 <= 255) name += "\xE6\x97\xA5";
    name += ".mp3";
    const fs::path input = copy_as(fixtures.tone_mp3(), work, name);
    auto chunks = chunk_audio(app, input.string(), 1);
    ASSERT_TRUE(chunks) << chunks.error();
    ASSERT_EQ(chunks->size(), 3u);
    for (const auto& chunk : names_in_work_folder(*chunks)) {
        // Each chunk name fits the 255-byte limit of a file name.
        EXPECT_LE(chunk.size(), 255u);
        EXPECT_TRUE(chunk.ends_with("_chunk_0.mp3") || chunk.ends_with("_chunk_1.mp3") || chunk.ends_with("_chunk_2.mp3"));
        // The name still starts with a whole copy of the 3-byte sequence, so the cut falls between
        // copies, not inside one.
        EXPECT_EQ(chunk.rfind("\xE6\x97\xA5", 0), 0u);
    }
}

TEST_F(AudioTools, ChunkingRefusals) {
    struct Case {
        std::string input;
        std::uint32_t minutes;
        std::string error;
    };
    const fs::path notes = work / "notes.txt";
    write_bytes(notes, "not audio");
    // The missing file is reported with ffprobe's cause. Text is reported as an unsupported or
    // damaged file, and 0 minutes is refused before any tool runs.
    const Case cases[] = {
        // chunk_audio makes no existence test of its own: the probe prints nothing.
        {(work / "missing.mp3").string(), 10, "Failed to read the file: File not found: " + (work / "missing.mp3").string()},
        {notes.string(), 10,
         "Failed to read the file: The file's format is not supported or the file is damaged: " + notes.string()},
        {fixtures.tone_mp3().string(), 0, "Chunk length must be at least 1 minute"},
    };
    for (const auto& c : cases) {
        RecordingApp log;
        auto chunks = chunk_audio(log, c.input, c.minutes);
        ASSERT_FALSE(chunks) << c.input;
        EXPECT_EQ(chunks.error(), c.error);
        // Each refusal logs only the opening line, with the minutes as given, 0 included.
        EXPECT_EQ(log.log_lines(), std::vector<std::string>{"INFO Chunking audio: " + c.input + " (" +
                                                            std::to_string(c.minutes) + "min chunks)"});
    }
    // No refusal leaves a chunk anywhere in the test folder.
    EXPECT_TRUE(chunk_files().empty());
}

TEST_F(AudioTools, LongChunkLengthsDoNotWrapAround) {
    // 71,582,789 minutes are 4,294,967,340 s, just past the 32-bit range; a
    // wrapped length of 44 s would cut the 130 s file into 3 chunks.
    const fs::path input = copy_as(fixtures.tone_mp3(), work, "rec.mp3");
    // 4294967295 is the largest 32-bit unsigned value. Both lengths are far longer than the 130 s
    // file, so the answer must be one whole chunk.
    for (std::uint32_t minutes : {71582789u, 4294967295u}) {
        RecordingApp log;
        // The registry passes chunkMinutes as a u32. Values up to the 32-bit maximum reach
        // chunk_audio unchanged.
        auto answer = tavimor::testing::call(log, "chunk_audio",
                                             {{"filePath", input.string()}, {"chunkMinutes", minutes}});
        ASSERT_TRUE(answer.reply.ok()) << answer.reply.error();
        const auto chunks = answer.reply.value().get<std::vector<std::string>>();
        EXPECT_EQ(names_in_work_folder(chunks), std::vector<std::string>{"rec_chunk_0.mp3"});
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_NEAR(probe_seconds(chunks[0]), 130, 0.2);
    }
}

TEST_F(AudioTools, RegistryRejectsMistypedArgumentsBeforeAnyToolRuns) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const std::string path = fixtures.tone_mp3().string();
    // A string, a negative number, a fraction, a missing key and a number in place of a path are
    // each refused by the argument parsing. The message names the key and the command.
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
        auto answer = tavimor::testing::call(log, c.command, c.args);
        ASSERT_TRUE(answer.handled);
        EXPECT_FALSE(answer.reply.ok());
        EXPECT_EQ(answer.reply.error(), c.error);
        // No log event at all: the command body never ran, so not even its opening line was
        // written.
        EXPECT_TRUE(log.events().empty()) << "the body did not run";
    }
}

TEST_F(AudioTools, EveryChunkAnsweredHoldsAudio) {
    // 120.000 s become 120.024 s in MP3, and a video may outlast its sound:
    // a count from the container's duration answers a last chunk without a
    // single audio frame.
    RecordingApp convert;
    // The 120 s tone converted to MP3 becomes 120.024 s, one padding frame longer.
    auto mp3 = convert_to_mp3(convert, copy_as(fixtures.tone_120_wav(), work, "two-minutes.wav").string());
    ASSERT_TRUE(mp3) << mp3.error();
    struct Case {
        fs::path input;
        std::string duration_pattern;  // the audio stream's own duration
        std::vector<double> chunk_seconds;
    };
    // Counting from the lengths, 120.024 s in 1-minute chunks would make a third chunk of 0.024 s.
    // The 130 s video with 61 s of sound would give three chunks, although the sound fills only
    // two (60 + 1 s).
    const Case cases[] = {
        {*mp3, R"(120\.024)", {60, 60}},
        {copy_as(fixtures.short_sound_video(), work, "call.mp4"), R"(61(\.\d+)?)", {60, 1}},
    };
    for (const auto& c : cases) {
        RecordingApp log;
        auto chunks = chunk_audio(log, c.input.string(), 1);
        ASSERT_TRUE(chunks) << c.input << ": " << chunks.error();
        ASSERT_EQ(chunks->size(), c.chunk_seconds.size()) << c.input;
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            // More than 10 packets, so every chunk holds real coded audio, not just a container.
            EXPECT_GT(audio_packets((*chunks)[i]), 10) << (*chunks)[i];
            EXPECT_NEAR(probe_seconds((*chunks)[i]), c.chunk_seconds[i], 0.2) << (*chunks)[i];
        }
        const std::string n = std::to_string(c.chunk_seconds.size());
        const auto lines = log.log_lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(std::regex_match(lines[1], std::regex("INFO Total duration: " + c.duration_pattern +
                                                          "s, creating " + n + " chunks")))
            << lines[1];
        EXPECT_EQ(lines[2], "SUCCESS Created " + n + " chunks");
        const fs::path folder = fs::path(chunks->front()).parent_path();
        // The file for the next index, the one a count from the container would have made, does
        // not exist.
        EXPECT_FALSE(fs::exists(chunk_path_for(folder, c.input, c.chunk_seconds.size())))
            << "no empty chunk is left behind";
    }
}

TEST_F(AudioTools, Mp3FiguresFromTheFirstFrameAreFfprobes) {
    // What chunk_audio reads from an MP3's first frame in place of starting
    // ffprobe must be what ffprobe reports for the same file.
    struct Case {
        std::string name;
        std::vector<std::string> encoding;
        bool read_from_the_frame;
    };
    const std::string big_comment(100000, 'c');  // an ID3v2 tag far larger than the bytes read after it
    // The first eight cases cover common rates, channel counts, a variable bit rate and a large
    // tag before the first frame; each must be read from the frame. Without the Xing or Info
    // header (-write_xing 0), or for AAC or PCM, nothing is read, and the caller has to ask
    // ffprobe.
    const Case cases[] = {
        {"48k-mono-64k.mp3", {"-ar", "48000", "-ac", "1", "-b:a", "64k"}, true},
        {"44k-stereo-128k.mp3", {"-ar", "44100", "-ac", "2", "-b:a", "128k"}, true},
        {"32k-mono-320k.mp3", {"-ar", "32000", "-ac", "1", "-b:a", "320k"}, true},
        {"22k-stereo-48k.mp3", {"-ar", "22050", "-ac", "2", "-b:a", "48k"}, true},
        {"16k-mono-vbr.mp3", {"-ar", "16000", "-ac", "1", "-q:a", "5"}, true},
        {"8k-mono-16k.mp3", {"-ar", "8000", "-ac", "1", "-b:a", "16k"}, true},
        {"tagged.mp3", {"-ar", "48000", "-ac", "1", "-b:a", "64k", "-metadata", "comment=" + big_comment}, true},
        {"no-info-header.mp3", {"-ar", "48000", "-ac", "1", "-b:a", "64k", "-write_xing", "0"}, false},
        {"aac.m4a", {"-c:a", "aac"}, false},
        {"pcm.wav", {}, false},
    };
    for (const auto& c : cases) {
        const fs::path out = work / c.name;
        // A 7.3 s sine at 48 kHz is the source for each case; the case's arguments choose the
        // encoding.
        std::vector<std::string> args = {"-v", "error", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=7.3"};
        args.insert(args.end(), c.encoding.begin(), c.encoding.end());
        args.insert(args.end(), {"-y", out.string()});
        tool("ffmpeg", args);
        const auto info = read_mp3_info(out.string());
        ASSERT_EQ(info.has_value(), c.read_from_the_frame) << c.name;
        if (!info) continue;
        // The duration and start must match ffprobe's stream values within a microsecond.
        EXPECT_NEAR(info->duration, std::stod(probe(out, "stream=duration")), 1e-6) << c.name;
        EXPECT_NEAR(info->start, std::stod(probe(out, "stream=start_time")), 1e-6) << c.name;
        // -read_intervals "%+#1" reads only the first packet. Its duration_time is the length of
        // one frame, compared with the frame length read by read_mp3_info.
        auto first_packet = process::run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-read_intervals",
                                                     "%+#1", "-show_entries", "packet=duration_time", "-of",
                                                     "default=noprint_wrappers=1:nokey=1", out.string()});
        ASSERT_TRUE(first_packet && first_packet->success()) << c.name;
        EXPECT_NEAR(info->frame, std::stod(first_packet->stdout_text()), 1e-6) << c.name;
    }
    // A missing file gives no figures, not an error.
    EXPECT_FALSE(read_mp3_info((work / "missing.mp3").string()));
}

TEST_F(AudioTools, CuttingRunsFfmpegOncePerFile) {
    // ffmpeg behind a wrapper that counts its runs: one pass over the input,
    // whatever the number of chunks.
    const fs::path tools = work / "counting-tools";
    fs::create_directories(tools);
    const fs::path runs = work / "ffmpeg-runs";
    for (const std::string name : {"ffmpeg", "ffprobe"}) {
        // Each wrapper appends its own name to the runs file and then replaces itself with the
        // real tool of the same name, so the file lists the runs in order.
        write_bytes(tools / name, "#!/bin/sh\necho " + name + " >> '" + runs.string() + "'\nexec /usr/bin/" + name +
                                      " \"$@\"\n");
        fs::permissions(tools / name, fs::perms::owner_all);
    }
    // An MP3 that counts its frames is measured without ffprobe.
    const std::pair<fs::path, std::string> sources[] = {{fixtures.tone_mp3(), "ffmpeg\n"},
                                                        {fixtures.tone_m4a(), "ffprobe\nffmpeg\n"}};
    for (const auto& [source, expected_runs] : sources) {
        // The runs file is removed before each source, so it lists only this source's runs.
        fs::remove(runs);
        const fs::path input = copy_as(source, work, "rec" + source.extension().string());
        // Only the wrapper folder is given, so both tools are found there and every run is
        // counted.
        auto chunks = chunk_audio(app, input.string(), 1, {tools.string() + "/"});
        ASSERT_TRUE(chunks) << chunks.error();
        EXPECT_EQ(chunks->size(), 3u);
        EXPECT_EQ(read_bytes(runs), expected_runs) << source;
    }
}

TEST_F(AudioTools, BeepsEitherSideOfEveryCutSurviveInTheirChunks) {
    // A decoder that drops audio at a chunk's start (an encoder delay taken
    // over from the source) loses the beep just after the cut. Cutting an MP3
    // by copy may spoil at most the chunk's first frame (24 ms): the beeps
    // keep 40 of their 50 ms. Undropped decoder delay may move them later.
    struct Case {
        fs::path source;
        std::string name;
    };
    const Case cases[] = {{fixtures.beeps_mp3(), "beeps.mp3"}, {fixtures.beeps_m4a(), "beeps.m4a"}};
    // Cutting the beeps every minute gives: chunk 0 with 0.04 and 59.91 s, chunk 1 with 60.04 and
    // 119.91 s (that is 0.04 and 59.91 again), and chunk 2 with 120.04 s (0.04). The next beep, at
    // 179.91 s, lies past the 150 s end.
    const std::vector<std::vector<double>> expected = {{0.04, 59.91}, {0.04, 59.91}, {0.04}};
    for (const auto& c : cases) {
        const fs::path input = copy_as(c.source, work, c.name);
        auto chunks = chunk_audio(app, input.string(), 1);
        ASSERT_TRUE(chunks) << chunks.error();
        ASSERT_EQ(chunks->size(), expected.size()) << c.name;
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            const auto beeps = find_beeps((*chunks)[i]);
            ASSERT_EQ(beeps.size(), expected[i].size()) << (*chunks)[i];
            for (std::size_t b = 0; b < beeps.size(); ++b) {
                // A beep may start at most 5 ms early or 50 ms late. It must keep between 40 and
                // 55 ms of its 50 ms.
                EXPECT_GE(beeps[b].start, expected[i][b] - 0.005) << (*chunks)[i] << " beep " << b;
                EXPECT_LE(beeps[b].start, expected[i][b] + 0.05) << (*chunks)[i] << " beep " << b;
                EXPECT_GE(beeps[b].length, 0.040) << (*chunks)[i] << " beep " << b;
                EXPECT_LE(beeps[b].length, 0.055) << (*chunks)[i] << " beep " << b;
            }
        }
    }
}

TEST_F(AudioTools, RelativePathsThatLookLikeOptionsOrProtocolsAreFiles) {
    // Run from the files' folder, so the paths are relative: "-rec.mp3" would
    // be an option, "pipe:1.mp3" standard output.
    const fs::path previous = fs::current_path();
    // The working directory is changed so the bare names below are relative paths; it is restored
    // after the last call.
    fs::current_path(work);
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"-rec.mp3", {"-rec_chunk_0.mp3", "-rec_chunk_1.mp3", "-rec_chunk_2.mp3"}},
        {"pipe:1.mp3", {"pipe:1_chunk_0.mp3", "pipe:1_chunk_1.mp3", "pipe:1_chunk_2.mp3"}},
    };
    for (const auto& c : cases) {
        // Copying into "." puts the file in the test folder under the odd name.
        copy_as(fixtures.tone_mp3(), ".", c.name);
        auto metadata = get_audio_metadata(app, c.name);
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_NEAR(metadata->duration, 130, 0.2) << c.name;
        auto chunks = chunk_audio(app, c.name, 1);
        ASSERT_TRUE(chunks) << c.name << ": " << chunks.error();
        EXPECT_EQ(names_in_work_folder(*chunks), c.chunks);
        // Real audio packets in every chunk mean that "pipe:1" was written to as a file, not as
        // standard output.
        for (const auto& chunk : *chunks) EXPECT_GT(audio_packets(chunk), 10) << chunk;
    }
    copy_as(fixtures.speech_wav(), ".", "-take.wav");
    auto mp3 = convert_to_mp3(app, "-take.wav");
    fs::current_path(previous);
    ASSERT_TRUE(mp3) << mp3.error();
    // The result is relative too, like its input: "-take.mp3" in the current folder.
    EXPECT_EQ(*mp3, "-take.mp3");
    EXPECT_EQ(probe(work / "-take.mp3", "stream=codec_name"), "mp3");
}

TEST_F(AudioTools, PathsWithANulByteAreRefusedBeforeAnyFileIsTouched) {
    // Cut at the NUL, each path names an existing file: the WAV would be
    // converted onto itself, the others measured, cut or read.
    const fs::path wav = copy_as(fixtures.speech_wav(), work, "victim.wav");
    const fs::path mp3 = copy_as(fixtures.tone_mp3(), work, "victim.mp3");
    const std::string nul(1, '\0');
    struct Case {
        std::string command;
        Json args;
        std::string path;
    };
    const std::string wav_path = wav.string() + nul + ".wav";
    // Cut at the NUL byte, this path names the existing MP3. The "/x.mp3" after it only makes the
    // full text look like another file.
    const std::string mp3_path = mp3.string() + nul + "/x.mp3";
    const Case cases[] = {
        {"convert_to_mp3", {{"wavPath", wav_path}}, wav_path},
        {"get_audio_metadata", {{"filePath", mp3_path}}, mp3_path},
        {"chunk_audio", {{"filePath", mp3_path}, {"chunkMinutes", 1}}, mp3_path},
        {"read_image_as_base64", {{"filePath", mp3_path}}, mp3_path},
    };
    for (const auto& c : cases) {
        RecordingApp log;
        auto answer = tavimor::testing::call(log, c.command, c.args);
        ASSERT_TRUE(answer.handled);
        EXPECT_FALSE(answer.reply.ok()) << c.command;
        std::string shown = c.path;
        // The expected message shows the NUL byte as the two characters backslash and zero.
        shown.replace(shown.find('\0'), 1, "\\0");
        EXPECT_EQ(answer.reply.error(), "Path contains a NUL byte: " + shown) << c.command;
        // The refusal comes after the opening log line but before any work.
        EXPECT_EQ(log.log_lines().size(), 1u) << c.command << ": only the opening line";
    }
    EXPECT_EQ(read_bytes(wav), read_bytes(fixtures.speech_wav()));
    EXPECT_EQ(read_bytes(mp3), read_bytes(fixtures.tone_mp3()));
    // The test folder still holds only the two copies: nothing was converted, cut or created.
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);
}

// ---- finding the tools --------------------------------------------------------

TEST_F(AudioTools, ResolveBinaryPathTakesTheFirstFolderThatHoldsTheName) {
    const fs::path first = work / "first";
    const fs::path second = work / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    // The folder names end in "/" because the tool name is appended to them directly.
    const std::vector<std::string> folders = {first.string() + "/", second.string() + "/"};

    // When no folder holds the name, the bare name is returned and left to the PATH search when
    // the tool starts.
    EXPECT_EQ(resolve_binary_path("ffprobe", folders), "ffprobe");
    write_bytes(second / "ffprobe", "");
    EXPECT_EQ(resolve_binary_path("ffprobe", folders), (second / "ffprobe").string());
    // A dangling link does not count; the file type is not looked at.
    fs::create_symlink(work / "nowhere", first / "ffprobe");
    EXPECT_EQ(resolve_binary_path("ffprobe", folders), (second / "ffprobe").string());
    fs::remove(first / "ffprobe");
    // A folder named ffprobe counts, because only existence is checked, not whether it is a file.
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
    // PATH is pointed at the same empty folder, so the bare names that come back from the search
    // cannot be started either.
    PathGuard path(empty.string());

    auto mp3 = convert_to_mp3(app, wav.string(), folders);
    ASSERT_FALSE(mp3);
    // The message quotes the bare name, because no folder held ffmpeg. The system's cause follows
    // with its error number.
    EXPECT_EQ(mp3.error(), "Failed to execute ffmpeg at 'ffmpeg': " + missing);
    EXPECT_FALSE(fs::exists(work / "x.mp3"));

    auto metadata = get_audio_metadata(app, wav.string(), folders);
    ASSERT_FALSE(metadata);
    EXPECT_EQ(metadata.error(), "Failed to execute ffprobe at 'ffprobe': " + missing);

    auto chunks = chunk_audio(app, wav.string(), 10, folders);
    ASSERT_FALSE(chunks);
    // chunk_audio first measures the WAV with ffprobe, so its failure is reported as the duration
    // that could not be read.
    EXPECT_EQ(chunks.error(), "Failed to get duration with 'ffprobe': " + missing);

    // Only the opening line of each command was sent.
    EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"INFO Converting to MP3: " + wav.string(),
                                                         "INFO Getting metadata for: " + wav.string(),
                                                         "INFO Chunking audio: " + wav.string() + " (10min chunks)"}));
}

TEST_F(AudioTools, ChunkingWithFfprobeFoundButNoFfmpeg) {
    const fs::path tools = work / "only-ffprobe";
    fs::create_directories(tools);
    // ffprobe is reachable through a link, and ffmpeg is in neither the folder nor PATH, so the
    // length is found and the cutting fails.
    fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
    const fs::path input = copy_as(fixtures.tone_mp3(), work, "rec.mp3");
    PathGuard path(tools.string());
    auto chunks = chunk_audio(app, input.string(), 1, {tools.string() + "/"});
    ASSERT_FALSE(chunks);
    // The failure names the first chunk, 0, and the system's cause.
    EXPECT_EQ(chunks.error(), "Failed to create chunk 0 with 'ffmpeg': No such file or directory (os error 2)");
    EXPECT_TRUE(chunk_files().empty());
}

// ---- read_image_as_base64 -------------------------------------------------------

TEST_F(AudioTools, ImagesAsDataUrls) {
    const fs::path logo = work / "Logo.JPG";
    // One 8×8 red JPEG frame, written as MJPEG under an uppercase ".JPG" name.
    tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", "-f", "mjpeg", "-y",
                    logo.string()});
    // base64 -w0 writes the encoding on one line without wrapping, which is the reference for the
    // data URL.
    auto reference = process::run("base64", {"-w0", logo.string()});
    ASSERT_TRUE(reference && reference->success());

    struct Case {
        fs::path file;
        std::optional<std::string> content;  // written by the test unless none
        std::string url;
        std::string count;
    };
    // Unknown extensions such as ".bin", and no extension, give image/png. Extensions are matched
    // regardless of case. The count is the length of the base64 text: "abc" gives 4 characters,
    // "GIF89a" (6 bytes) gives 8, and "ab" gives 4 with one "=" of padding.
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
        // Cases without content use a file that already exists: the JPEG made above.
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
    // A folder with an image's name must fail to read with "Is a directory" (os error 21).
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
        // A failed read logs only the opening line.
        EXPECT_EQ(log.log_lines(), std::vector<std::string>{"INFO Reading image as base64: " + c.file.string()});
    }
}

// The peak of this process's resident memory since reset_peak_memory(), in
// bytes (VmHWM), and its resident memory now (VmRSS).
std::uint64_t memory_status(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A status line reads like "VmRSS:    1234 kB". std::stoull skips the spaces and stops at
        // " kB", and the kB value times 1024 gives bytes. A key that is missing gives 0.
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

void reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing "5" to clear_refs resets the process's peak resident size (VmHWM) to the present
    // size, so a later peak measures only what follows.
    clear << "5";
}

TEST_F(AudioTools, ImageFilesAreBoundedAndEncodedInPlace) {
    // A file of exactly the bound is read (its length is no multiple of 3, so
    // the base64 text ends in padding); one byte more is refused.
    std::string bytes(kMaxImageBytes, '\0');
    // The bytes vary with their index, so the content is not one repeated value.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    const fs::path fits = work / "logo.png";
    write_bytes(fits, bytes);
    auto reference = process::run("base64", {"-w0", fits.string()});
    ASSERT_TRUE(reference && reference->success());
    // base64 turns 10,485,760 bytes into 3,495,254 × 4 = 13,981,016 characters. With the
    // 22-character prefix, the URL has 13,981,038 characters.
    const std::size_t url_size = std::string("data:image/png;base64,").size() + reference->stdout_bytes.size();
    bytes.clear();
    // The test's own copy of the bytes is released before the baseline is taken.
    bytes.shrink_to_fit();

    // The answer is built once: the peak beyond what was resident before is
    // about one answer, not the file plus two copies of its base64 text.
    reset_peak_memory();
    // The baseline is the resident size right after the peak was reset.
    const std::uint64_t before = memory_status("VmRSS");
    {
        RecordingApp log;
        auto url = read_image_as_base64(log, fits.string());
        ASSERT_TRUE(url) << url.error();
        // The peak is read while the answer is still alive, so it includes the answer.
        const std::uint64_t peak = memory_status("VmHWM");
        ASSERT_GT(peak, 0u) << "the peak of resident memory could not be read";
        // The bound is 1.5 × 13,981,038 ≈ 20.97 MB. The file plus two copies of its text would be
        // 10,485,760 + 2 × 13,981,038 ≈ 38.4 MB, well above the bound.
        EXPECT_LT(static_cast<double>(peak - before), 1.5 * static_cast<double>(url_size));
        EXPECT_EQ(*url, "data:image/png;base64," + reference->stdout_text());
    }

    const fs::path too_large = work / "huge.png";
    {
        // The inner scope closes the stream, so the file is complete before it is read.
        std::ofstream out(too_large, std::ios::binary);
        // One byte more than the limit, so the size check refuses it.
        out << std::string(kMaxImageBytes + 1, 'x');
    }
    RecordingApp log;
    auto refused = read_image_as_base64(log, too_large.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to read file: the file is larger than 10485760 bytes (10 MiB), the limit "
                               "for an image");
    // The refusal logs only the opening line.
    EXPECT_EQ(log.log_lines(), std::vector<std::string>{"INFO Reading image as base64: " + too_large.string()});
}

}  // namespace
