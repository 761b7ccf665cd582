// Helpers for the recorder's tests against the sound server of
// scripts/with-services.sh (PulseAudio or PipeWire): a lock that keeps these
// tests from playing into each other's recordings, fixtures made with
// espeak-ng and sox, players started with paplay under an application id of
// their own, band levels of a recording measured with sox, and the server's
// view of our streams.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/process.h"
#include "pulse/connection.h"
#include "system_audio/system_audio_capture.h"

extern char** environ;

namespace tavimor::testing {

namespace fs = std::filesystem;

// Held for a whole test: the recordings of two tests must not hear each
// other's players. The lock file lives in the services' folder.
class PulseTestLock {
public:
    PulseTestLock() {
        const char* dir = std::getenv("TAVIMOR_SERVICES_DIR");
        const std::string path = std::string(dir ? dir : "/tmp") + "/recorder-pulse-tests.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~PulseTestLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }

private:
    int fd_ = -1;
};

inline bool have_sound_server() { return std::getenv("PULSE_SERVER") != nullptr; }
// The rig runs PipeWire (scripts/sound-server.sh) rather than PulseAudio.
inline bool on_pipewire() {
    const char* kind = std::getenv("TAVIMOR_SOUND_SERVER");
    return kind && std::string(kind) == "pipewire";
}

// Runs a tool and fails the test when it does not succeed.
inline void run_tool(const std::string& program, const std::vector<std::string>& args) {
    auto r = process::run(program, args);
    ASSERT_TRUE(r) << program << ": " << r.error();
    ASSERT_TRUE(r->success()) << program << ": " << r->stderr_text();
}

// Speech by espeak-ng, cut to the band below 3 kHz so that tones above it can
// be told apart from it.
inline void make_speech(const fs::path& out, const std::string& text) {
    const fs::path raw = out.string() + ".raw.wav";
    run_tool("espeak-ng", {"-s", "150", "-w", raw.string(), text});
    run_tool("sox", {raw.string(), "-r", "48000", out.string(), "sinc", "-3000", "norm", "-3"});
}

// A sine of `seconds` at `frequency` Hz and amplitude `amplitude`, two channels.
inline void make_tone(const fs::path& out, int frequency, double seconds, double amplitude = 0.3) {
    run_tool("sox", {"-n", "-r", "48000", "-c", "2", out.string(), "synth", std::to_string(seconds), "sine",
                     std::to_string(frequency), "vol", std::to_string(amplitude)});
}

// A paplay process, ended (by its id) and reaped when the object goes. The
// microphone's sink is kept rendering in short periods by the rig's silent
// loop; players there ask for 250 ms of latency, so that a loaded machine
// cannot make them run dry, which would put gaps into the sound. Players on
// the speakers keep paplay's default latency unless `latency_ms` asks for
// another (short latencies run dry under load).
class Player {
public:
    Player(const fs::path& file, const std::string& device, const std::string& application_id = "",
           int latency_ms = 0) {
        if (latency_ms == 0 && device == "mic_feed") latency_ms = 250;
        std::vector<std::string> args = {"paplay", "-d", device};
        if (latency_ms > 0) args.push_back("--latency-msec=" + std::to_string(latency_ms));
        if (!application_id.empty()) args.push_back("--property=application.id=" + application_id);
        args.push_back(file.string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "paplay", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Player() { stop(); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Waits until the file has been played.
    void wait() {
        if (pid_ <= 0) return;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        wait();
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Buffering for a player that keeps 100 ms written ahead and leaves the
// rest to the server, as the tests' twin players (two sinks written in step)
// ask for.
inline pa_buffer_attr ahead_by_100ms(const pa_sample_spec& spec) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(100'000, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
}

// Waits until the default sink shows an application with `bundle_id`.
inline bool wait_for_application(const std::string& bundle_id, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        auto content = system_audio::SystemAudioCapture::get_shareable_content();
        if (content) {
            for (const auto& a : content->applications)
                if (a.bundle_identifier == bundle_id) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The RMS level in dB of channel 1 of `wav` after `effect` (a sox filter
// such as {"sinc", "4900-5100"}) over [from, from + length) seconds; -200
// for silence.
inline double band_db(const fs::path& wav, const std::vector<std::string>& effect, double from = 0,
                      double length = -1) {
    std::vector<std::string> args = {wav.string(), "-n", "remix", "1", "trim", std::to_string(from)};
    if (length > 0) args.push_back(std::to_string(length));
    args.insert(args.end(), effect.begin(), effect.end());
    args.push_back("stats");
    auto r = process::run("sox", args);
    if (!r || !r->success()) {
        ADD_FAILURE() << "sox stats failed: " << (r ? r->stderr_text() : r.error());
        return 0;
    }
    const std::string text = r->stderr_text();
    const auto at = text.find("RMS lev dB");
    if (at == std::string::npos) return -200;
    const std::string value = text.substr(at + 10, text.find('\n', at) - at - 10);
    if (value.find("-inf") != std::string::npos) return -200;
    return std::stod(value);
}

inline const std::vector<std::string> kSpeechBand = {"sinc", "300-2500"};
inline std::vector<std::string> tone_band(int frequency) {
    return {"sinc", std::to_string(frequency - 100) + "-" + std::to_string(frequency + 100)};
}

// `pactl` output, in the C locale.
inline std::string pactl(const std::vector<std::string>& args) {
    ::setenv("LC_ALL", "C", 1);
    auto r = process::run("pactl", args);
    return r && r->success() ? r->stdout_text() : std::string();
}

// A silent loop into `sink` at 20 ms latency while the object lives, which
// keeps that null sink rendering in short periods whatever its players ask
// for. It is a sink input of the sink, so it shows as an application there.
// PipeWire has no null source: there the silence is a null node of the
// virtual-source class (as in scripts/sound-server.sh).
class SilentLoop {
public:
    explicit SilentLoop(const std::string& sink) {
        const std::string source = "silence_for_" + sink;
        source_module_ = on_pipewire() ? pactl({"load-module", "module-null-sink", "sink_name=" + source,
                                                "sink_properties=media.class=Audio/Source/Virtual"})
                                       : pactl({"load-module", "module-null-source", "source_name=" + source});
        loop_module_ = pactl({"load-module", "module-loopback", "source=" + source, "sink=" + sink, "latency_msec=20",
                              "source_dont_move=true", "sink_dont_move=true"});
    }
    ~SilentLoop() {
        if (!loop_module_.empty()) pactl({"unload-module", trimmed(loop_module_)});
        if (!source_module_.empty()) pactl({"unload-module", trimmed(source_module_)});
    }
    SilentLoop(const SilentLoop&) = delete;
    SilentLoop& operator=(const SilentLoop&) = delete;
    bool loaded() const { return !source_module_.empty() && !loop_module_.empty(); }

private:
    static std::string trimmed(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }
    std::string source_module_, loop_module_;
};

// A second output (a null sink "test_headset") while the object lives; at
// its end the speakers are the default output again and it is unloaded
// (whatever still plays there moves back to the speakers).
class Headset {
public:
    static constexpr const char* kSink = "test_headset";
    Headset() {
        module_ = pactl({"load-module", "module-null-sink", std::string("sink_name=") + kSink,
                         "sink_properties=device.description=Test_Headset"});
        while (!module_.empty() && (module_.back() == '\n' || module_.back() == ' ')) module_.pop_back();
    }
    ~Headset() {
        pactl({"set-default-sink", "tavimor_test_sink"});
        if (!module_.empty()) pactl({"unload-module", module_});
    }
    Headset(const Headset&) = delete;
    Headset& operator=(const Headset&) = delete;
    bool loaded() const { return !module_.empty(); }

    // What the desktop does when a headset is plugged in: the application's
    // stream moves to the headset, which becomes the default output. False
    // when the application plays nowhere or a step failed.
    bool take_over(const std::string& bundle_id) {
        auto content = system_audio::SystemAudioCapture::get_shareable_content();
        if (!content) return false;
        for (const auto& a : content->applications) {
            if (a.bundle_identifier != bundle_id) continue;
            auto moved = process::run("pactl", {"move-sink-input", std::to_string(a.id), kSink});
            auto made_default = process::run("pactl", {"set-default-sink", kSink});
            return moved && moved->success() && made_default && made_default->success();
        }
        return false;
    }

private:
    std::string module_;
};

// A playback stream that never plays: connected corked to `sink` by a client
// with `application_id`, as an application that opened its output and
// paused it. Its sink input lives as long as the object.
class PausedStream {
public:
    PausedStream(const std::string& sink, const std::string& application_id) {
        auto c = pulse::Connection::open({"paused player", application_id});
        if (!c) return;
        connection_ = std::move(c).value();
        pulse::Connection::Lock lock(*connection_);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
        stream_ = pa_stream_new(connection_->context(), "paused", &spec, nullptr);
        if (!stream_) return;
        pa_stream_set_state_callback(
            stream_, [](pa_stream*, void* c) { static_cast<pulse::Connection*>(c)->signal(); }, connection_.get());
        if (pa_stream_connect_playback(stream_, sink.c_str(), nullptr, PA_STREAM_START_CORKED, nullptr, nullptr) < 0)
            return;
        connection_->wait([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
        ready_ = pa_stream_get_state(stream_) == PA_STREAM_READY;
    }
    ~PausedStream() {
        if (!connection_) return;
        pulse::Connection::Lock lock(*connection_);
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        if (ready_) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    PausedStream(const PausedStream&) = delete;
    PausedStream& operator=(const PausedStream&) = delete;
    bool ready() const { return ready_; }

private:
    std::shared_ptr<pulse::Connection> connection_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
};

// The record streams of this process that the server shows, as
// "<stream name>|<source name>|<corked>" lines.
inline std::vector<std::string> our_source_outputs() {
    std::vector<std::string> out;
    std::string sources = pactl({"list", "short", "sources"});
    const std::string pid = std::to_string(::getpid());
    const std::string text = pactl({"list", "source-outputs"});
    std::size_t at = 0;
    while ((at = text.find("Source Output #", at)) != std::string::npos) {
        const std::size_t end = text.find("Source Output #", at + 1);
        const std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end;
        if (block.find("application.process.id = \"" + pid + "\"") == std::string::npos) continue;
        auto field = [&](const std::string& key) {
            const auto k = block.find(key);
            if (k == std::string::npos) return std::string();
            const auto v = k + key.size();
            return block.substr(v, block.find('\n', v) - v);
        };
        // The source's index, resolved to its name.
        const std::string index = field("\tSource: ");
        std::string source = index;
        std::size_t line = 0;
        while (line < sources.size()) {
            const std::size_t next = sources.find('\n', line);
            const std::string l = sources.substr(line, next - line);
            if (l.rfind(index + "\t", 0) == 0) source = l.substr(index.size() + 1, l.find('\t', index.size() + 1) - index.size() - 1);
            line = next == std::string::npos ? sources.size() : next + 1;
        }
        std::string name = field("media.name = \"");
        if (!name.empty() && name.back() == '"') name.pop_back();
        out.push_back(name + "|" + source + "|" + field("\tCorked: "));
    }
    return out;
}

// The indices of the record streams of this process named `stream_name`, as
// the server shows them.
inline std::vector<std::string> our_source_output_ids(const std::string& stream_name) {
    std::vector<std::string> out;
    const std::string text = pactl({"list", "source-outputs"});
    const std::string head = "Source Output #";
    std::size_t at = 0;
    while ((at = text.find(head, at)) != std::string::npos) {
        const std::size_t end = text.find(head, at + 1);
        const std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end;
        if (block.find("application.process.id = \"" + std::to_string(::getpid()) + "\"") == std::string::npos ||
            block.find("media.name = \"" + stream_name + "\"") == std::string::npos)
            continue;
        out.push_back(block.substr(head.size(), block.find('\n') - head.size()));
    }
    return out;
}

// True while the server lists the record stream `index`.
inline bool source_output_listed(const std::string& index) {
    std::istringstream lines(pactl({"list", "short", "source-outputs"}));
    for (std::string line; std::getline(lines, line);)
        if (line.substr(0, line.find('\t')) == index) return true;
    return false;
}

// Has the server end the record stream `index` (as a mixer's "kill" does);
// true once the server no longer lists it. pipewire-pulse answers a kill
// before the graph has ended the stream, and a killer that disconnected
// right after the answer now and then left the stream as it was (seen in
// about 1 of 35 kills on a loaded machine; none in 108 since the connection
// stays until the stream is gone). So the connection stays open until the
// stream is no longer listed, and a kill that did not take within a second
// is asked again, up to 5 times.
inline bool kill_source_output(const std::string& index) {
    auto c = pulse::Connection::open({"stream killer", ""});
    if (!c) return false;
    const auto id = static_cast<std::uint32_t>(std::stoul(index));
    for (int attempt = 0; attempt < 5; ++attempt) {
        {
            pulse::Connection::Lock lock(**c);
            struct Answer {
                const pulse::Connection* connection;
                bool ok = false;
            } answer{c->get()};
            auto done = [](pa_context*, int success, void* user) {
                auto* a = static_cast<Answer*>(user);
                a->ok = success != 0;
                a->connection->signal();
            };
            if (!(*c)->wait_for(pa_context_kill_source_output((*c)->context(), id, done, &answer)) || !answer.ok)
                return false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            if (!source_output_listed(index)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return false;
}

}  // namespace tavimor::testing
