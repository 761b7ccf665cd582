#include "loopback_listener/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/os_error.h"
#include "loopback_listener/request_head.h"

namespace tavimor::loopback {
namespace {

using Clock = std::chrono::steady_clock;

// Connections served at once; a further one pushes out the oldest.
constexpr std::size_t kMaxConnections = 64;
// Ports tried when the IPv6 side of the system's pick is taken.
constexpr int kPortAttempts = 16;
// How long an answered connection that is refused further reading may still
// deliver what it sent, so that closing it does not reset the answer away.
constexpr std::chrono::milliseconds kLinger{2000};
// How long writing one answer may take.
constexpr int kWriteSeconds = 5;

std::mutex sink_mutex;
LogSink installed_sink;

LogSink current_sink() {
    std::lock_guard lock(sink_mutex);
    if (installed_sink) return installed_sink;
    return [](LogLevel, const std::string& target, const std::string& message) {
        std::fprintf(stderr, "[%s] %s\n", target.c_str(), message.c_str());
    };
}

// Writes all of `data` with the socket in blocking mode and a bound on the
// time; false when the peer is gone, the write fails or takes too long.
bool write_all(int fd, const std::string& data) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval bound{kWriteSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
    return true;
}

// The owner's stop request, seen by the listener's poll: an eventfd that
// lives as long as either side holds it.
class StopSignal {
public:
    StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~StopSignal() {
        if (fd_ >= 0) ::close(fd_);
    }
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void raise() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
    }

private:
    int fd_;
};

struct Connection {
    int fd = -1;
    std::string head;
    Clock::time_point deadline;
    // Answered and shut for writing: what still comes is read and dropped.
    bool lingering = false;
};

class Listener {
public:
    Listener(std::vector<int> sockets, std::uint16_t port, UrlCallback on_url, ListenerOptions options,
             std::shared_ptr<StopSignal> stop_signal)
        : sockets_(std::move(sockets)),
          port_(port),
          on_url_(std::move(on_url)),
          on_failure_(std::move(options.on_failure)),
          log_(std::move(options.log)),
          head_time_limit_(options.head_time_limit),
          stop_signal_(std::move(stop_signal)) {}
    ~Listener() {
        stop();
        for (auto& c : connections_) ::close(c.fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // The listener's thread: serves until it stops and its last lingering
    // connection has ended.
    void run() {
        while (!sockets_.empty() || !connections_.empty()) serve_once();
    }

private:
    void error(const std::string& message) { log_(LogLevel::Error, kLogTarget, message); }

    void serve_once() {
        std::vector<pollfd> polled;
        polled.push_back({stop_signal_->fd(), POLLIN, 0});
        for (const int fd : sockets_) polled.push_back({fd, POLLIN, 0});
        const std::size_t first_connection = polled.size();
        for (const auto& c : connections_) polled.push_back({c.fd, POLLIN, 0});

        int timeout_ms = -1;
        const auto now = Clock::now();
        for (const auto& c : connections_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
            const int ms = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60'000));
            timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
        }
        const int ready = ::poll(polled.data(), polled.size(), timeout_ms);
        if (ready < 0 && errno != EINTR) {
            error("Error reading incoming connection: " + describe_os_error(errno));
            stop();
            drop_all();
            return;
        }
        if (polled[0].revents != 0) {
            stop();
            drop_all();
            return;
        }

        // Connections first (their positions match the poll list), then new ones.
        std::vector<Connection> current;
        current.swap(connections_);
        for (std::size_t i = 0; i < current.size(); ++i) {
            Connection& c = current[i];
            if (stopped() && !c.lingering) {  // a report on an earlier connection ended the listener
                close(c);
                continue;
            }
            const short events = polled[first_connection + i].revents;
            if (c.fd >= 0 && events != 0) read_from(c);
            if (c.fd >= 0 && Clock::now() >= c.deadline) timed_out(c);
        }
        for (auto& c : current) {
            if (c.fd >= 0) connections_.push_back(std::move(c));
        }
        // The callback or a failed answer may have stopped the listener.
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            if (polled[1 + i].revents != 0) accept_from(polled[1 + i].fd);
        }
    }

    void accept_from(int socket) {
        const int fd = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                error("Error reading incoming connection: " + describe_os_error(errno));
            return;
        }
        if (sockets_.empty()) {  // stopped while this one waited
            ::close(fd);
            return;
        }
        if (connections_.size() >= kMaxConnections) {
            ::close(connections_.front().fd);
            connections_.erase(connections_.begin());
        }
        connections_.push_back({fd, {}, Clock::now() + head_time_limit_, false});
    }

    void read_from(Connection& c) {
        std::array<char, 4096> buffer;
        ssize_t n;
        do {
            n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (c.lingering) {
            if (n <= 0) close(c);
            return;
        }
        if (n < 0) {
            error("Error reading incoming connection: " + describe_os_error(errno));
            close(c);
            return;
        }
        if (n == 0) {  // the peer sent all it had: judge the head as far as it goes
            judge(c);
            return;
        }
        c.head.append(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t end = head_end(c.head);
        if (end != std::string::npos && end <= kHeadLimit) {
            c.head.resize(end);
            judge(c);
        } else if (c.head.size() > kHeadLimit) {
            head_too_long(c);
        }
    }

    void timed_out(Connection& c) {
        if (c.lingering || c.head.empty()) {
            close(c);
        } else {
            judge(c);
        }
    }

    void judge(Connection& c) {
        const auto decision = decide(c.head, port_);
        switch (decision.kind) {
            case Decision::Kind::Drop:
                close(c);
                return;
            case Decision::Kind::Report: {
                close(c);
                if (!decision.url.empty() && on_url_) on_url_(decision.url);
                stop();
                return;
            }
            case Decision::Kind::Answer: {
                if (decision.callback_path_without_header)
                    error("Client fetched callback path but the request didn't contain the expected header.");
                const bool written = write_all(c.fd, decision.answer);
                close(c);
                if (!written) stop();
                return;
            }
        }
    }

    void head_too_long(Connection& c) {
        if (write_all(c.fd, answer_head_too_long())) {
            ::shutdown(c.fd, SHUT_WR);
            c.lingering = true;
            c.deadline = Clock::now() + kLinger;
        } else {
            close(c);
        }
        if (on_failure_) {
            on_failure_("the browser's request is longer than " + std::to_string(kHeadLimit) + " bytes");
        }
        stop();
    }

    bool stopped() const { return sockets_.empty(); }

    static void close(Connection& c) {
        ::close(c.fd);
        c.fd = -1;
    }

    // Closes every connection that is not lingering after its answer.
    void drop_all() {
        for (auto& c : connections_) ::close(c.fd);
        connections_.clear();
    }

    void stop() {
        for (const int fd : sockets_) ::close(fd);
        sockets_.clear();
        // Releases what the callbacks own (the sign-in's channel end).
        on_url_ = nullptr;
        on_failure_ = nullptr;
        for (auto& c : connections_) {
            if (!c.lingering && c.fd >= 0) close(c);
        }
        std::erase_if(connections_, [](const Connection& c) { return c.fd < 0; });
    }

    std::vector<int> sockets_;
    std::uint16_t port_;
    UrlCallback on_url_;
    FailureCallback on_failure_;
    LogSink log_;
    std::chrono::milliseconds head_time_limit_;
    std::shared_ptr<StopSignal> stop_signal_;
    std::vector<Connection> connections_;
};

// A listening, non-blocking socket on the loopback address of `family` at
// `port` (0: the system picks). IPv6 sockets take IPv6 only. Answers the
// socket, or the error number negated.
int listen_on(int family, std::uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -errno;
    int rc;
    if (family == AF_INET6) {
        const int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (rc != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int saved = errno;
        ::close(fd);
        return -saved;
    }
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// IPv6 is missing on this machine (no loopback address or no such family).
bool no_ipv6(int error) { return error == EADDRNOTAVAIL || error == EAFNOSUPPORT || error == EPROTONOSUPPORT; }

// The IPv4 socket and, where the machine has IPv6, the IPv6 one on the same port.
Result<std::vector<int>> bind_loopback() {
    int last_error = EADDRINUSE;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const int v4 = listen_on(AF_INET, 0);
        if (v4 < 0) return Err(describe_os_error(-v4));
        const std::uint16_t port = port_of(v4);
        const int v6 = listen_on(AF_INET6, port);
        if (v6 >= 0) return std::vector<int>{v4, v6};
        last_error = -v6;
        if (no_ipv6(last_error)) return std::vector<int>{v4};
        ::close(v4);
        if (last_error != EADDRINUSE) break;
    }
    return Err(describe_os_error(last_error));
}

}  // namespace

void set_log_sink(LogSink sink) {
    std::lock_guard lock(sink_mutex);
    installed_sink = std::move(sink);
}

Result<Started> start_listener(UrlCallback on_url, ListenerOptions options) {
    auto stop_signal = std::make_shared<StopSignal>();
    if (!stop_signal->valid()) return Err(describe_os_error(errno));
    auto sockets = bind_loopback();
    if (!sockets) return err(sockets);
    const std::uint16_t port = port_of(sockets->front());
    if (!options.log) options.log = current_sink();

    auto listener = std::make_unique<Listener>(std::move(*sockets), port, std::move(on_url), std::move(options),
                                               stop_signal);
    try {
        std::thread([listener = std::move(listener)]() mutable {
            listener->run();
            listener.reset();
        }).detach();
    } catch (const std::system_error& e) {
        // The lambda never ran: the listener was destroyed with it, closing the sockets.
        return Err(describe_os_error(e.code()));
    }
    return Started{port, [stop_signal] { stop_signal->raise(); }};
}

Result<std::uint16_t> start(UrlCallback on_url, LogSink log) {
    ListenerOptions options;
    options.log = std::move(log);
    auto started = start_listener(std::move(on_url), std::move(options));
    if (!started) return err(started);
    return started->port;
}

}  // namespace tavimor::loopback
