// A loopback TCP listener that takes connections into its queue and never
// answers: the peer of tests where a server stays silent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tavimor::testing {

// A listening socket on 127.0.0.1 whose connections are never accepted: the
// kernel completes them, and nothing is ever sent.
class SilentListener {
public:
    // `backlog` 0 with fill_queue() makes a listener that no client reaches.
    explicit SilentListener(int backlog = 8) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, backlog) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() {
        if (filler_ >= 0) close(filler_);
        close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return port_; }
    // True when a client has connected (its connection waits in the queue).
    bool connected() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    // Connects one client that takes the last place of a listener made with
    // backlog 0: with its queue full, the kernel drops the SYN of every later
    // client, whose connect then waits until its own bound ends it.
    void fill_queue() {
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        if (filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot fill the listener's queue");
    }

private:
    int fd_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

// The same on a Unix socket in the temporary folder, named after `name` and
// this process: the address of a sound server that never answers.
class SilentUnixSocket {
public:
    explicit SilentUnixSocket(const std::string& name)
        : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        std::filesystem::remove(path_);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen on " + path_.string());
    }
    ~SilentUnixSocket() {
        close(fd_);
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    SilentUnixSocket(const SilentUnixSocket&) = delete;
    SilentUnixSocket& operator=(const SilentUnixSocket&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace tavimor::testing
