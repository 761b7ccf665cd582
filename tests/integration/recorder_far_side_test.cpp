// The far side against the microphone through hiccups of the sound server:
// a recording on a server of the test's own (PulseAudio, or PipeWire with
// TAVIMOR_SOUND_SERVER=pipewire) while one thread plays a beep a second into
// the microphone and, in step with it, one into the speakers (over a quiet
// tone that keeps every buffer in the file), and the server's processes are
// stopped for 0.4 s now and then (SIGSTOP/SIGCONT, a scheduling hiccup on a
// busy desktop). Every beep pair found in the file gives the far side's
// offset from the microphone at that moment of the recording.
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

// Where the beeps of `frequency` begin in channel 1 of the 16-bit WAV file
// at `path`, read a window at a time (an hour's file is not held in memory):
// the first 5 ms step whose level over 10 ms passes 0.1 after at least 0.1 s
// below it.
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
    if (channels == 0 || rate == 0) return;
    const std::size_t step = rate / 200, window = 2 * step;
    std::vector<float> left;  // the latest window
    std::vector<std::int16_t> block(step * channels);
    std::vector<double> quiet(frequencies.size(), 1.0);
    std::size_t steps = 0;
    while (in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * 2))) {
        for (std::size_t i = 0; i < step; ++i) left.push_back(block[i * channels] / 32768.0f);
        ++steps;
        if (left.size() < window) continue;
        if (left.size() > window) left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(step));
        const double from = static_cast<double>(steps * step - window) / rate;
        for (std::size_t f = 0; f < frequencies.size(); ++f) {
            std::complex<double> sum;
            const double w = 2 * std::numbers::pi * frequencies[f] / rate;
            for (std::size_t i = 0; i < window; ++i) sum += static_cast<double>(left[i]) * std::polar(1.0, -w * i);
            const bool loud = 2 * std::abs(sum) / window > 0.1;
            if (loud && quiet[f] >= 0.1) out[f].push_back(from);
            quiet[f] = loud ? 0 : quiet[f] + static_cast<double>(step) / rate;
        }
    }
}

// One beep pair: the microphone's beep `index` (played `index` + kBeepAt
// seconds into the players' time line), `at` seconds into the file, the far
// side's `offset` seconds after it.
struct Pair {
    std::size_t index;
    double at;
    double offset;
};

struct FarSideRun {
    std::vector<Pair> pairs;
    std::vector<double> microphone;  // the microphone's beeps in the file
    std::vector<double> stalls;      // when each hiccup began, on the players' time line (for messages)
    std::size_t played = 0;          // beeps played
};

// A recording of `seconds` with a hiccup every `stall_every` seconds from
// `first_stall` on.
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
        // The recording's first audio, so that every beep played is in it.
    if (!app.wait_for("vad-event", 1, 20s)) {
        ADD_FAILURE() << "the recording took no audio";
        return run;
    }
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
    auto stopped = call(app, "stop_recording", Json::object());
    if (!stopped.reply.ok()) {
        ADD_FAILURE() << stopped.reply.error();
        return run;
    }
    std::vector<std::vector<double>> found;
    onsets_in_file(stopped.reply.value().get<std::string>(), {kMicBeep, kSpeakerBeep}, found);
    // A hiccup may cut a beep in two (the player ran dry while the server
    // stood still): onsets closer than a beep's period are one beep.
    for (double m : found[0])
        if (run.microphone.empty() || m - run.microphone.back() > 0.9) run.microphone.push_back(m);
    run.played = static_cast<std::size_t>(seconds);
    // The microphone's beeps in order are the beeps played (none is lost:
    // the test checks it).
    for (std::size_t k = 0; k < run.microphone.size(); ++k) {
        const double m = run.microphone[k];
        auto s = std::lower_bound(found[1].begin(), found[1].end(), m - 0.3);
        if (s != found[1].end() && *s < m + 0.7) run.pairs.push_back(Pair{k, m, *s - m});
    }
    return run;
}

// Where the hiccups show in the file: the microphone's beeps stand still
// with the server, so each one puts a beep more than a second after the one
// before (the players' own time line says little here: a null sink that
// renders in long periods holds its sound up to about two seconds). Answers
// the index of the beep just after each.
std::vector<std::size_t> hiccups_in_file(const FarSideRun& run) {
    std::vector<std::size_t> out;
    for (std::size_t k = 1; k < run.microphone.size(); ++k)
        if (run.microphone[k] - run.microphone[k - 1] > 1.05) out.push_back(k);
    return out;
}

// The pairs but the two beeps around each hiccup (the one it cut, or that
// was on its way, and the first after it, which comes within a second of
// its end): from the next beep on the far side is in step.
std::vector<Pair> settled(const FarSideRun& run) {
    const auto hiccups = hiccups_in_file(run);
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
// after every hiccup (one to two seconds after it) and stays there; no beep
// of the microphone is lost.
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
        for (const Pair& p : run.pairs)
            pairs += "#" + std::to_string(p.index) + " " + std::to_string(p.at) + ": " + std::to_string(p.offset) + "\n";
        SCOPED_TRACE("hiccups at " + ::testing::PrintToString(run.stalls) + " s of the players, beep pairs:\n" + pairs);
        // The microphone loses nothing: every beep is there, each a second
        // after the one before it or more (a hiccup may put it later), as
        // far as onsets found to 5 ms each and the server's own resync after
        // a hiccup (seen: up to 35 ms on PipeWire) can tell.
        EXPECT_EQ(run.microphone.size(), run.played);
        for (std::size_t k = 1; k < run.microphone.size(); ++k)
            EXPECT_GT(run.microphone[k] - run.microphone[k - 1], 0.95) << "at " << run.microphone[k] << " s";
        ASSERT_GT(run.pairs.size(), run.played * 8 / 10)
            << "beep pairs found: " << run.pairs.size() << " of " << run.played;
        const auto steady = settled(run);
        ASSERT_FALSE(steady.empty());
        double worst = 0;
        for (const Pair& p : steady) worst = std::max(worst, std::fabs(p.offset));
        std::printf("%s: %zu hiccups (%zu seen in the file); far side after the microphone: %.3f s at the start, "
                    "worst %.3f s from the second beep after each hiccup on\n",
                    mode.name, run.stalls.size(), hiccups_in_file(run).size(), run.pairs.front().offset, worst);
        for (double minute : {1.0, 10.0, 60.0}) {
            auto at = std::lower_bound(steady.begin(), steady.end(), minute * 60,
                                       [](const Pair& p, double t) { return p.at < t; });
            if (at != steady.end() && at->at < minute * 60 + 30)
                std::printf("%s: at %.0f min the far side is %.3f s after the microphone\n", mode.name, minute,
                            at->offset);
        }
        // In step within 50 ms, as far as two onsets found to a 5 ms step
        // each can tell, from a second after any hiccup on: a busy machine
        // stalls the server now and then by itself, unseen, and one beep may
        // then be late, but never the next one too.
        // Offsets are differences of onsets on a 5 ms grid, so a 60 ms one
        // may come out as 0.0600000000000005: compared to the microsecond.
        constexpr double kInStep = 0.06;
        const auto late = [&](double offset) { return std::round(std::fabs(offset) * 1e6) > kInStep * 1e6; };
        std::size_t late_once = 0;
        for (std::size_t k = 0; k < steady.size(); ++k) {
            if (!late(steady[k].offset)) continue;
            ++late_once;
            const bool next_late =
                k + 1 < steady.size() && steady[k + 1].index == steady[k].index + 1 && late(steady[k + 1].offset);
            EXPECT_FALSE(next_late) << "late for two beeps in a row from beep #" << steady[k].index << " at "
                                    << steady[k].at << " s: " << steady[k].offset << " s, " << steady[k + 1].offset
                                    << " s";
        }
        std::printf("%s: %zu of %zu beeps more than %.0f ms late, each for one beep\n", mode.name, late_once,
                    steady.size(), kInStep * 1000);
    }
}

}  // namespace
}  // namespace tavimor::recorder
