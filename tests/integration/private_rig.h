// A sound server of a test's own with the rig's devices (test_mic fed
// through mic_feed, tavimor_test_sink, the silent loop), started by
// scripts/sound-server.sh: PulseAudio, or PipeWire when the run's
// TAVIMOR_SOUND_SERVER says so, in a temporary folder and off the session
// bus. A test may unload its devices or kill it without disturbing the other
// tests, which use the server of scripts/with-services.sh. While a
// ServerSwitch lives, this process's new connections and the players it
// starts go to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "integration/private_sound_server.h"
#include "unit/recorder_wav.h"

namespace tavimor::testing {

class PrivateRig {
public:
    // Starts the server and waits until its devices are there, at most 120 s
    // (PipeWire starts three processes; the machine may be loaded).
    PrivateRig() {
        // The caller's server, bus and display are withheld: the script makes
        // the server's own folders (and, for PipeWire, its bus).
        pid_ = spawn_with({"bash", std::string(TAVIMOR_SOURCE_DIR) + "/scripts/sound-server.sh", dir_.path().string()},
                          environment_for_a_private_server());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            server_ = read_file("ready");
            if (!server_.empty() || ::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        while (!server_.empty() && server_.back() == '\n') server_.pop_back();
    }
    ~PrivateRig() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);  // the script stops the server's processes
        ::waitpid(pid_, nullptr, 0);
    }
    PrivateRig(const PrivateRig&) = delete;
    PrivateRig& operator=(const PrivateRig&) = delete;

    // True once every device is there.
    bool ready() const { return !server_.empty(); }
    // The server's address for PULSE_SERVER.
    const std::string& server() const { return server_; }
    // Why it did not start, with the logs of the server's processes.
    std::string failure() const {
        std::string out = read_file("failed");
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            if (entry.path().extension() == ".log") out += "\n--- " + entry.path().string() + "\n" + read_file(entry.path().filename());
        }
        return out;
    }
    // The process id of the process that serves the protocol (pulseaudio or
    // pipewire-pulse), as text.
    std::string server_pid() const { return read_file("server.pid"); }
    // Kills the process that serves the protocol (pulseaudio or
    // pipewire-pulse) at once, as a crash would.
    void kill_server() {
        const std::string pid = read_file("server.pid");
        if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }

private:
    std::string read_file(const std::filesystem::path& name) const {
        std::ifstream in(dir_.path() / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir dir_;
    pid_t pid_ = -1;
    std::string server_;
};

}  // namespace tavimor::testing
