#include "loopback_listener/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/os_error.h"
#include "loopback_listener/request_head.h"

namespace tavimor::loopback {
namespace {

std::mutex sink_mutex;
LogSink installed_sink;

LogSink current_sink() {
    std::lock_guard lock(sink_mutex);
    if (installed_sink) return installed_sink;
    return [](LogLevel, const std::string& target, const std::string& message) {
        std::fprintf(stderr, "[%s] %s\n", target.c_str(), message.c_str());
    };
}

// Writes all of `data`; false when the peer is gone or the write fails.
bool write_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

class Listener {
public:
    Listener(int fd, std::uint16_t port, UrlCallback on_url, LogSink log)
        : fd_(fd), port_(port), on_url_(std::move(on_url)), log_(std::move(log)) {}
    ~Listener() { stop(); }

    // The listener's thread: accepts until a report or a failed answer stops it.
    void run() {
        while (fd_ >= 0) serve_one();
    }

private:
    void error(const std::string& message) { log_(LogLevel::Error, kLogTarget, message); }

    void serve_one() {
        int conn;
        do {
            conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        } while (conn < 0 && errno == EINTR);
        if (conn < 0) {
            error("Error reading incoming connection: " + describe_os_error(errno));
            return;
        }

        std::array<char, kReadLimit> buffer{};
        ssize_t n;
        do {
            n = ::recv(conn, buffer.data(), buffer.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error("Error reading incoming connection: " + describe_os_error(errno));
            n = 0;
        }

        const auto decision = decide(std::string_view(buffer.data(), static_cast<std::size_t>(n)), port_);
        switch (decision.kind) {
            case Decision::Kind::Drop:
                ::close(conn);
                return;
            case Decision::Kind::Report:
                ::close(conn);
                if (!decision.url.empty()) on_url_(decision.url);
                stop();
                return;
            case Decision::Kind::Answer: {
                if (decision.callback_path_without_header)
                    error("Client fetched callback path but the request didn't contain the expected header.");
                const bool written = write_all(conn, decision.answer);
                ::close(conn);
                if (!written) stop();
                return;
            }
        }
    }

    void stop() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        // Releases what the callback owns (the sign-in's channel end).
        on_url_ = nullptr;
    }

    int fd_;
    std::uint16_t port_;
    UrlCallback on_url_;
    LogSink log_;
};

}  // namespace

void set_log_sink(LogSink sink) {
    std::lock_guard lock(sink_mutex);
    installed_sink = std::move(sink);
}

Result<std::uint16_t> start(UrlCallback on_url, LogSink log) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Err(describe_os_error(errno));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int saved = errno;
        ::close(fd);
        return Err(describe_os_error(saved));
    }
    const std::uint16_t port = ntohs(address.sin_port);

    auto listener = std::make_unique<Listener>(fd, port, std::move(on_url), log ? std::move(log) : current_sink());
    try {
        std::thread([listener = std::move(listener)]() mutable {
            listener->run();
            listener.reset();
        }).detach();
    } catch (const std::system_error& e) {
        // The lambda never ran: the listener was destroyed with it, closing the socket.
        return Err(describe_os_error(e.code()));
    }
    return port;
}

}  // namespace tavimor::loopback
