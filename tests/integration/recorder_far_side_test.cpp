// The far side against the microphone through hiccups of the sound server:
// a recording on a server of the test's own (PulseAudio, or PipeWire with
// TAVIMOR_SOUND_SERVER=pipewire) while one thread plays a beep a second into
// the microphone and, in step with it, one into the speakers (over a quiet
// tone that keeps every buffer in the file), and the server's processes are
// stopped for 0.4 s now and then (SIGSTOP/SIGCONT, a scheduling hiccup on a
// busy desktop). Every beep pair found in the file gives the far side's
// offset from the microphone at that moment of the recording; plain
// recordings of the two, made next to the app's, give the offset at which
// the server delivered them, which the file is held against.
//
// TAVIMOR_FAR_SIDE_MINUTES sets the length of each recording (default: about
// half a minute per capture mode) and TAVIMOR_FAR_SIDE_MODE ("whole" or
// "apps") one capture mode alone; bench/run far_side runs it for many
// minutes and prints the offset at 1, 10 and 60 minutes.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include "integration/private_rig.h"
#include "integration/recorder_pulse_support.h"
#include "support/call.h"
#include "support/recording_app.h"

namespace tavimor::recorder {
namespace {

using namespace std::chrono_literals;
using namespace tavimor::testing;

constexpr std::uint32_t kRate = 48000;
constexpr int kMicBeep = 1000, kSpeakerBeep = 3000, kBed = 400;
constexpr double kStallSeconds = 0.4;
// Beeps start half a second into each second of the players' time line.
constexpr double kBeepAt = 0.5, kBeepLength = 0.2;
constexpr const char* kMicFeedIdentifier = "org.tavimor.test.microphone-feed";

// Plays `seconds` of beeps into two sinks in step, from one thread: both
// streams have the same buffering and are written 10 ms at a time in turn,
// so each plays when the other does, within a write. The sound is made as it
// is written, so any length costs the same memory.
class TwinBeeps {
public:
    explicit TwinBeeps(double seconds) : thread_([this, seconds] { ok_ = play(seconds); }) {}
    ~TwinBeeps() { wait(); }
    bool wait() {
        if (thread_.joinable()) thread_.join();
        return ok_;
    }
    // When the first write went out: the players' time line starts here.
    std::chrono::steady_clock::time_point started() const { return started_.load(); }

private:
    bool play(double seconds) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
        const pa_buffer_attr attr = ahead_by_100ms(spec);
        int error = 0;
        // The microphone's feed is a client of its own identifier, which the
        // per-application recording leaves out: it stands in for a device,
        // and its beep must not reach the file through the far side as well
        // (libpulse takes PULSE_PROP_* into a client's properties when the
        // client is made).
        ::setenv("PULSE_PROP_application.id", kMicFeedIdentifier, 1);
        pa_simple* mic = pa_simple_new(nullptr, "twin beeps", PA_STREAM_PLAYBACK, "mic_feed", "microphone", &spec,
                                       nullptr, &attr, &error);
        ::unsetenv("PULSE_PROP_application.id");
        pa_simple* speakers = pa_simple_new(nullptr, "twin beeps", PA_STREAM_PLAYBACK, "tavimor_test_sink", "speakers",
                                            &spec, nullptr, &attr, &error);
        bool ok = mic && speakers;
        constexpr std::size_t kChunk = kRate / 100;  // frames
        const auto frames = static_cast<std::size_t>(seconds * kRate);
        std::vector<float> a(2 * kChunk), b(2 * kChunk);
        started_ = std::chrono::steady_clock::now();
        for (std::size_t at = 0; ok && at < frames; at += kChunk) {
            for (std::size_t i = 0; i < kChunk; ++i) {
                const double t = static_cast<double>(at + i) / kRate;
                const double in_second = t - std::floor(t);
                const bool beep = in_second >= kBeepAt && in_second < kBeepAt + kBeepLength;
                const double phase = 2 * std::numbers::pi * (in_second - kBeepAt);
                a[2 * i] = a[2 * i + 1] = beep ? static_cast<float>(0.5 * std::sin(kMicBeep * phase)) : 0.0f;
                const double bed = 0.05 * std::sin(2 * std::numbers::pi * kBed * t);
                b[2 * i] = b[2 * i + 1] =
                    static_cast<float>(bed + (beep ? 0.5 * std::sin(kSpeakerBeep * phase) : 0.0));
            }
            ok = pa_simple_write(mic, a.data(), a.size() * sizeof(float), &error) == 0 &&
                 pa_simple_write(speakers, b.data(), b.size() * sizeof(float), &error) == 0;
        }
        if (ok) ok = pa_simple_drain(mic, &error) == 0 && pa_simple_drain(speakers, &error) == 0;
        if (mic) pa_simple_free(mic);
        if (speakers) pa_simple_free(speakers);
        return ok;
    }

    std::atomic<std::chrono::steady_clock::time_point> started_{};
    bool ok_ = false;
    std::thread thread_;
};

// The processes of the rig's server that a hiccup stops: pulseaudio, or
// pipewire and pipewire-pulse (not the session manager).
std::vector<pid_t> server_processes(pid_t protocol_server) {
    std::vector<pid_t> out{protocol_server};
    if (!on_pipewire()) return out;
    pid_t parent = 0;
    {
        std::ifstream stat("/proc/" + std::to_string(protocol_server) + "/stat");
        std::string pid, comm, state;
        stat >> pid >> comm >> state >> parent;
    }
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string pid, comm, state;
        pid_t ppid = 0;
        if (!(stat >> pid >> comm >> state >> ppid)) continue;
        if (ppid == parent && comm == "(pipewire)") out.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return out;
}

// Finds where beeps of given frequencies begin in a stream of one channel
// fed in any pieces: the first 5 ms step whose level over 10 ms passes 0.1
// after at least 0.1 s below it, in seconds of the stream.
class OnsetFinder {
public:
    OnsetFinder(std::uint32_t rate, std::vector<int> frequencies)
        : rate_(rate), step_(rate / 200), window_(2 * step_), frequencies_(std::move(frequencies)),
          quiet_(frequencies_.size(), 1.0), onsets_(frequencies_.size()) {}

    void feed(float sample) {
        latest_.push_back(sample);
        if (latest_.size() % step_ != 0) return;
        ++steps_;
        if (latest_.size() < window_) return;
        if (latest_.size() > window_) latest_.erase(latest_.begin(), latest_.begin() + static_cast<std::ptrdiff_t>(step_));
        const double from = static_cast<double>(steps_ * step_ - window_) / rate_;
        for (std::size_t f = 0; f < frequencies_.size(); ++f) {
            std::complex<double> sum;
            const double w = 2 * std::numbers::pi * frequencies_[f] / rate_;
            for (std::size_t i = 0; i < window_; ++i) sum += static_cast<double>(latest_[i]) * std::polar(1.0, -w * i);
            const bool loud = 2 * std::abs(sum) / window_ > 0.1;
            if (loud && quiet_[f] >= 0.1) onsets_[f].push_back(from);
            quiet_[f] = loud ? 0 : quiet_[f] + static_cast<double>(step_) / rate_;
        }
    }
    // Per frequency, in the order given.
    const std::vector<std::vector<double>>& onsets() const { return onsets_; }

private:
    std::uint32_t rate_;
    std::size_t step_, window_;
    std::vector<int> frequencies_;
    std::vector<float> latest_;
    std::size_t steps_ = 0;
    std::vector<double> quiet_;
    std::vector<std::vector<double>> onsets_;
};

// Where the beeps of `frequencies` begin in channel 1 of the 16-bit WAV file
// at `path`, read a block at a time (an hour's file is not held in memory).
void onsets_in_file(const fs::path& path, const std::vector<int>& frequencies, std::vector<std::vector<double>>& out) {
    out.assign(frequencies.size(), {});
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    in.read(riff, 12);
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    for (;;) {
        char id[4];
        std::uint32_t size = 0;
        if (!in.read(id, 4) || !in.read(reinterpret_cast<char*>(&size), 4)) return;
        if (std::string(id, 4) == "fmt ") {
            std::vector<char> fmt(size);
            in.read(fmt.data(), size);
            std::memcpy(&channels, fmt.data() + 2, 2);
            std::memcpy(&rate, fmt.data() + 4, 4);
        } else if (std::string(id, 4) == "data") {
            break;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    if (channels == 0 || rate < 200) return;
    OnsetFinder finder(rate, frequencies);
    std::vector<std::int16_t> block(static_cast<std::size_t>(rate / 100) * channels);
    while (in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * 2)))
        for (std::size_t i = 0; i < block.size(); i += channels) finder.feed(block[i] / 32768.0f);
    out = finder.onsets();
}

// A plain recording of one source next to the app's, by a client that reads
// 5 ms at a time: where a beep of `frequency` begins in its stream, and when
// the read that brought that moment returned. What the server delivered,
// to hold the app's file against.
class PlainRecording {
public:
    PlainRecording(std::string source, int frequency)
        : finder_(kRate, {frequency}), thread_([this, source] { record(source); }) {}
    ~PlainRecording() { stop(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Seconds into its stream, and steady-clock seconds of arrival; after stop.
    const std::vector<double>& onsets() const { return finder_.onsets()[0]; }
    const std::vector<double>& arrivals() const { return arrivals_; }
    bool ok() const { return ok_; }

private:
    void record(const std::string& source) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
        const pa_buffer_attr attr = pulse::record_buffer_attr(spec, 5);
        int error = 0;
        pa_simple* s = pa_simple_new(nullptr, "plain recording", PA_STREAM_RECORD, source.c_str(), "reference", &spec,
                                     nullptr, &attr, &error);
        ok_ = s != nullptr;
        std::vector<float> chunk(2 * kRate / 200);
        std::size_t frames = 0;
        while (s && !stopping_) {
            if (pa_simple_read(s, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
                ok_ = false;
                break;
            }
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            const std::size_t before = finder_.onsets()[0].size();
            for (std::size_t i = 0; i < chunk.size(); i += 2) finder_.feed(chunk[i]);
            frames += chunk.size() / 2;
            for (std::size_t k = before; k < finder_.onsets()[0].size(); ++k)
                arrivals_.push_back(now - (static_cast<double>(frames) / kRate - finder_.onsets()[0][k]));
        }
        if (s) pa_simple_free(s);
    }

    OnsetFinder finder_;
    std::vector<double> arrivals_;
    std::atomic<bool> stopping_{false};
    bool ok_ = false;
    std::thread thread_;
};

// One beep pair: the microphone's beep `index` (played `index` + kBeepAt
// seconds into the players' time line), `at` seconds into the file, the far
// side's `offset` seconds after it in the file, and `delivered` seconds after
// it as the server delivered them to plain clients (NaN where their pair was
// not found).
struct Pair {
    std::size_t index;
    double at;
    double offset;
    double delivered;
    // What the recording adds to the server's own offset.
    double own() const { return offset - delivered; }
};

struct FarSideRun {
    std::vector<Pair> pairs;
    std::vector<double> microphone;        // the microphone's beeps in the file
    std::vector<double> plain_microphone;  // and in the plain recording of it
    std::vector<double> stalls;            // when each hiccup began, on the players' time line (for messages)
    std::size_t played = 0;                // beeps played
};

// The onsets of `onsets` that are a beep's first (a hiccup may cut a beep in
// two: the player ran dry while the server stood still, so onsets closer
// than a beep's period are one beep), with their places in `onsets`.
std::vector<std::size_t> first_onsets(const std::vector<double>& onsets) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < onsets.size(); ++k)
        if (out.empty() || onsets[k] - onsets[out.back()] > 0.9) out.push_back(k);
    return out;
}

// The first of `sorted` in [from, to), or NaN.
double first_within(const std::vector<double>& sorted, double from, double to) {
    auto s = std::lower_bound(sorted.begin(), sorted.end(), from);
    return s != sorted.end() && *s < to ? *s : std::nan("");
}

// A recording of `seconds` with a hiccup every `stall_every` seconds from
// `first_stall` on, next to plain recordings of the microphone and of the
// speakers' monitor.
FarSideRun record_through_hiccups(const Json& excluded, double seconds, double first_stall, double stall_every) {
    FarSideRun run;
    PrivateRig rig;
    if (!rig.ready()) {
        ADD_FAILURE() << "the private sound server did not start:\n" << rig.failure();
        return run;
    }
    ServerSwitch to_rig(rig.server());
    const auto processes = server_processes(static_cast<pid_t>(std::stol(rig.server_pid())));
    RecordingApp app;
    TempDir dir;
    Json args{{"deviceId", "Test_Microphone"}, {"savePath", dir.path().string()}, {"customFilename", "far_side"},
              {"waitForSpeech", nullptr},      {"mode", "meeting"},               {"excludedApps", excluded}};
    auto started = call(app, "start_recording", args);
    if (!started.reply.ok()) {
        ADD_FAILURE() << started.reply.error();
        return run;
    }
    // A failure below ends the recording before `app`, to which it reports,
    // and the rig it records from are gone.
    struct StopOnFailure {
        RecordingApp& app;
        bool open = true;
        ~StopOnFailure() {
            if (open) (void)call(app, "stop_recording", Json::object());
        }
    } recording{app};
    // The recording's first audio, so that every beep played is in it.
    if (!app.wait_for("vad-event", 1, 20s)) {
        ADD_FAILURE() << "the recording took no audio";
        return run;
    }
    PlainRecording plain_mic("test_mic", kMicBeep), plain_speakers("tavimor_test_sink.monitor", kSpeakerBeep);
    {
        TwinBeeps beeps(seconds);
        while (beeps.started() == std::chrono::steady_clock::time_point{}) std::this_thread::sleep_for(1ms);
        for (double t = first_stall; t < seconds - 2; t += stall_every) {
            std::this_thread::sleep_until(beeps.started() + std::chrono::duration<double>(t));
            for (pid_t p : processes) ::kill(p, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::duration<double>(kStallSeconds));
            for (pid_t p : processes) ::kill(p, SIGCONT);
            run.stalls.push_back(t);
        }
        EXPECT_TRUE(beeps.wait()) << "a player failed";
    }
    std::this_thread::sleep_for(500ms);
    plain_mic.stop();
    plain_speakers.stop();
    EXPECT_TRUE(plain_mic.ok() && plain_speakers.ok()) << "a plain recording failed";
    auto stopped = call(app, "stop_recording", Json::object());
    recording.open = false;
    if (!stopped.reply.ok()) {
        ADD_FAILURE() << stopped.reply.error();
        return run;
    }
    std::vector<std::vector<double>> found;
    onsets_in_file(stopped.reply.value().get<std::string>(), {kMicBeep, kSpeakerBeep}, found);
    for (std::size_t k : first_onsets(found[0])) run.microphone.push_back(found[0][k]);
    std::vector<double> mic_arrivals;
    for (std::size_t k : first_onsets(plain_mic.onsets())) {
        run.plain_microphone.push_back(plain_mic.onsets()[k]);
        mic_arrivals.push_back(plain_mic.arrivals()[k]);
    }
    run.played = static_cast<std::size_t>(seconds);
    // The microphone's beeps in order are the beeps played (none is lost:
    // the test checks it), in the file and in the plain recording alike.
    for (std::size_t k = 0; k < run.microphone.size(); ++k) {
        const double m = run.microphone[k];
        const double s = first_within(found[1], m - 0.3, m + 0.7);
        if (std::isnan(s)) continue;
        double delivered = std::nan("");
        if (k < mic_arrivals.size())
            delivered = first_within(plain_speakers.arrivals(), mic_arrivals[k] - 0.3, mic_arrivals[k] + 0.7) -
                        mic_arrivals[k];
        run.pairs.push_back(Pair{k, m, s - m, delivered});
    }
    return run;
}

// Whether the server stood still between two of the microphone's beeps,
// `gap` seconds apart: the beeps are a second apart on the players' time
// line, and without a hiccup their onsets, each found on a 5 ms step, are a
// second apart within a step; more than a step and a half off is a hiccup.
bool stood_still(double gap) {
    return std::fabs(gap - 1.0) > 0.0075;
}

// Where the hiccups show: the microphone's beeps stand still with the
// server, so each one puts a beep more than a second after the one before,
// and PipeWire may drop some of the microphone's sound as it catches up,
// which puts one less than a second after it (seen: a stall of 0.4 s that
// left the gap at 0.975 s); in the file or in the plain recording (the
// players' own time line says little here: a null sink that renders in long
// periods holds its sound up to about two seconds). Answers the index of
// the beep just after each.
std::vector<std::size_t> hiccups_seen(const FarSideRun& run) {
    const auto off_step = [](const std::vector<double>& beeps, std::size_t k) {
        return k < beeps.size() && stood_still(beeps[k] - beeps[k - 1]);
    };
    std::vector<std::size_t> out;
    for (std::size_t k = 1; k < run.microphone.size(); ++k)
        if (off_step(run.microphone, k) || off_step(run.plain_microphone, k)) out.push_back(k);
    return out;
}

// The pairs but the two beeps around each hiccup (the one it cut, or that
// was on its way, and the first after it, which comes within a second of
// its end): from the next beep on the far side is in step.
std::vector<Pair> settled(const FarSideRun& run) {
    const auto hiccups = hiccups_seen(run);
    std::vector<Pair> out;
    for (const Pair& p : run.pairs) {
        const bool around = std::any_of(hiccups.begin(), hiccups.end(),
                                        [&](std::size_t k) { return p.index + 1 == k || p.index == k; });
        if (!around) out.push_back(p);
    }
    return out;
}

double minutes_asked(double fallback) {
    const char* v = std::getenv("TAVIMOR_FAR_SIDE_MINUTES");
    return v ? std::stod(v) : fallback;
}

struct Mode {
    const char* name;
    Json excluded;
};

// The far side is back within 50 ms of the microphone by the second beep
// after every hiccup (one to two seconds after it) and stays there; the
// microphone loses nothing. Both are held against what the server delivered:
// PipeWire renders each null sink on a clock of its own, so after a hiccup
// the two sinks may play the twin beeps tens of milliseconds apart, and it
// may drop some of the microphone's sound as it catches up (seen: up to
// 75 ms), which a plain recording of the microphone loses as well. So the
// file's beeps are held against plain recordings of the microphone and of
// the speakers' monitor, made next to the app's by clients that read 5 ms at
// a time and note when each read returned.
TEST(RecorderFarSide, IsBackInStepAfterEveryHiccupOfTheServer) {
    if (!have_sound_server()) GTEST_SKIP() << "needs scripts/with-services.sh";
    const double seconds = minutes_asked(0.45) * 60;
    const double stall_every = std::min(30.0, std::max(6.0, seconds / 4));
    const char* only = std::getenv("TAVIMOR_FAR_SIDE_MODE");  // "whole" or "apps": that capture mode alone
    for (const Mode& mode : {Mode{"whole output", nullptr}, Mode{"per application", Json::array({kMicFeedIdentifier})}}) {
        if (only && std::string(mode.name).find(only) == std::string::npos &&
            !(std::string(only) == "apps" && mode.excluded.is_array()))
            continue;
        SCOPED_TRACE(mode.name);
        const FarSideRun run = record_through_hiccups(mode.excluded, seconds, 5.0, stall_every);
        std::string pairs;
        char line[160];
        for (const Pair& p : run.pairs) {
            std::snprintf(line, sizeof line, "#%zu %.3f s: %.3f s (delivered %.3f s)\n", p.index, p.at, p.offset,
                          p.delivered);
            pairs += line;
        }
        SCOPED_TRACE("hiccups at " + ::testing::PrintToString(run.stalls) + " s of the players, beep pairs:\n" + pairs);
        // The microphone loses nothing: every beep is there, and each is as
        // far from the one before it as in the plain recording, as far as
        // onsets found to 5 ms each (four of them) can tell. Where the
        // server stood still, it may hand two clients of one source
        // different amounts as it catches up, which neither client can help
        // (seen: 20 ms on PipeWire on a loaded machine); the file is held to
        // the plain recording within 25 ms more there.
        constexpr double kOnsets = 0.0155, kCatchingUp = 0.025;
        EXPECT_EQ(run.microphone.size(), run.played);
        ASSERT_EQ(run.plain_microphone.size(), run.played) << "the plain recording of the microphone missed a beep";
        for (std::size_t k = 1; k < run.microphone.size(); ++k) {
            const double in_file = run.microphone[k] - run.microphone[k - 1];
            const double plain = run.plain_microphone[k] - run.plain_microphone[k - 1];
            EXPECT_NEAR(in_file, plain, stood_still(in_file) || stood_still(plain) ? kOnsets + kCatchingUp : kOnsets)
                << "beep #" << k << " at " << run.microphone[k] << " s";
        }
        ASSERT_GT(run.pairs.size(), run.played * 8 / 10)
            << "beep pairs found: " << run.pairs.size() << " of " << run.played;
        const auto steady = settled(run);
        ASSERT_FALSE(steady.empty());
        double worst = 0, worst_own = 0;
        for (const Pair& p : steady) {
            ASSERT_FALSE(std::isnan(p.delivered)) << "the plain recordings lost beep pair #" << p.index;
            worst = std::max(worst, std::fabs(p.offset));
            worst_own = std::max(worst_own, std::fabs(p.own()));
        }
        std::printf("%s: %zu hiccups (%zu seen); far side after the microphone: %.3f s at the start; from the second "
                    "beep after each hiccup on, worst %.3f s, of which %.3f s the recording's own\n",
                    mode.name, run.stalls.size(), hiccups_seen(run).size(), run.pairs.front().offset, worst, worst_own);
        for (double minute : {1.0, 10.0, 60.0}) {
            auto at = std::lower_bound(steady.begin(), steady.end(), minute * 60,
                                       [](const Pair& p, double t) { return p.at < t; });
            if (at != steady.end() && at->at < minute * 60 + 30)
                std::printf("%s: at %.0f min the far side is %.3f s after the microphone (%.3f s as delivered)\n",
                            mode.name, minute, at->offset, at->delivered);
        }
        // In step within 50 ms of what the server delivered, as far as four
        // onsets found to a 5 ms step each can tell, from a second after any
        // hiccup on: a busy machine stalls the server now and then by
        // itself, unseen, and one beep may then be late, but never the next
        // one too. Offsets are differences of onsets on a 5 ms grid, so a
        // 60 ms one may come out as 0.0600000000000005: compared to the
        // microsecond.
        constexpr double kInStep = 0.06;
        const auto late = [&](const Pair& p) { return std::round(std::fabs(p.own()) * 1e6) > kInStep * 1e6; };
        std::size_t late_once = 0;
        for (std::size_t k = 0; k < steady.size(); ++k) {
            if (!late(steady[k])) continue;
            ++late_once;
            const bool next_late =
                k + 1 < steady.size() && steady[k + 1].index == steady[k].index + 1 && late(steady[k + 1]);
            EXPECT_FALSE(next_late) << "late for two beeps in a row from beep #" << steady[k].index << " at "
                                    << steady[k].at << " s: " << steady[k].own() << " s, " << steady[k + 1].own()
                                    << " s beyond the server's own offset";
        }
        std::printf("%s: %zu of %zu beeps more than %.0f ms late, each for one beep\n", mode.name, late_once,
                    steady.size(), kInStep * 1000);
    }
}

}  // namespace
}  // namespace tavimor::recorder
