// A PulseAudio daemon of a test's own, with a null sink and a remap source
// as microphone, on a socket in a temporary folder. The test can stop it
// with SIGSTOP (a server that accepted connections and no longer answers)
// without disturbing the other tests, which use the daemon of
// scripts/with-services.sh. While a ServerSwitch lives, this process's new
// connections go to the private daemon.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "lib/process.h"
#include "unit/recorder_wav.h"

extern char** environ;

namespace tavimor::testing {

// This process's environment without what names a sound server, a session
// bus or a display, for a server of a test's own that must stay off them.
inline std::vector<std::string> environment_for_a_private_server() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        const bool withheld = v.rfind("PULSE_", 0) == 0 || v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
                              v.rfind("DISPLAY=", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0;
        if (!withheld) env.push_back(v);
    }
    return env;
}

// Starts `args` (the program is found on PATH) with exactly `env`; -1 when
// it cannot be started.
inline pid_t spawn_with(std::vector<std::string> args, std::vector<std::string> env) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

class PrivateSoundServer {
public:
    // Starts the daemon and waits (at most 15 s) until it answers.
    PrivateSoundServer() {
        const std::filesystem::path runtime = dir_.path() / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::create_directories(dir_.path() / "state");
        std::ofstream(dir_.path() / "default.pa")
            << "load-module module-native-protocol-unix auth-anonymous=1\n"
               "load-module module-null-sink sink_name=stalled_sink sink_properties=device.description=Stalled_Speakers\n"
               "load-module module-remap-source master=stalled_sink.monitor source_name=stalled_mic "
               "source_properties=device.description=Stalled_Microphone\n"
               "set-default-sink stalled_sink\nset-default-source stalled_mic\n";
        server_ = "unix:" + (runtime / "native").string();
        // No session bus: a daemon on a bus claims the server's bus name, which
        // the shared daemon (or the private daemon of a test running at the
        // same time) holds already, and a second claimant exits. Without a bus
        // address libdbus would still find one through the X display (it
        // launches one there for the first daemon and hands that to the next)
        // or in the runtime folder, so neither is passed on.
        std::vector<std::string> env = environment_for_a_private_server();
        env.push_back("PULSE_RUNTIME_PATH=" + runtime.string());
        env.push_back("PULSE_STATE_PATH=" + (dir_.path() / "state").string());
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        // Without real-time threads, as in scripts/sound-server.sh (where it
        // says why).
        pid_ = spawn_with({"pulseaudio", "--daemonize=no", "--realtime=no", "--exit-idle-time=-1", "--disallow-exit",
                           "-n", "-F",
                           (dir_.path() / "default.pa").string(),
                           "--log-target=file:" + (dir_.path() / "pulse.log").string()},
                          std::move(env));
        for (int i = 0; i < 300 && pid_ > 0 && !answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PrivateSoundServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // The daemon's log, for a failure message.
    std::string log() const {
        std::ifstream in(dir_.path() / "pulse.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool answers() const {
        auto r = process::run("pactl", {"-s", server_, "info"});
        return r && r->success();
    }
    const std::string& server() const { return server_; }
    void stop() { ::kill(pid_, SIGSTOP); }
    void cont() { ::kill(pid_, SIGCONT); }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string server_;
};

// Points PULSE_SERVER at `server` while it lives.
class ServerSwitch {
public:
    explicit ServerSwitch(const std::string& server) {
        if (const char* v = std::getenv("PULSE_SERVER")) saved_ = v;
        ::setenv("PULSE_SERVER", server.c_str(), 1);
    }
    ~ServerSwitch() {
        if (saved_.empty()) {
            ::unsetenv("PULSE_SERVER");
        } else {
            ::setenv("PULSE_SERVER", saved_.c_str(), 1);
        }
    }
    ServerSwitch(const ServerSwitch&) = delete;
    ServerSwitch& operator=(const ServerSwitch&) = delete;

private:
    std::string saved_;
};

}  // namespace tavimor::testing
