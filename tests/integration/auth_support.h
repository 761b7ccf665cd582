// Helpers of the sign-in and calendar tests: raw HTTP over loopback sockets
// (a scripted stand-in for the browser), and a fake of the identity
// platform's authorize and token endpoints on loopback (cpp-httplib).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavimor::testing {

// A connected socket to 127.0.0.1:`port` (or [::1]:`port`), or -1 with errno set.
inline int connect_loopback(std::uint16_t port, bool ipv6 = false) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (rc != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

struct RawOptions {
    bool ipv6 = false;  // [::1] instead of 127.0.0.1
    // Zero: wait for the peer to close however long it takes; else stop
    // reading once nothing has come for this long.
    std::chrono::milliseconds receive_limit{0};
};

// Sends `bytes` to 127.0.0.1:`port`, ends the sending side, and reads until the peer closes; the
// bytes received (a reset after the answer keeps what arrived before it).
// None when the connection is refused.
inline std::optional<std::string> send_raw(std::uint16_t port, const std::string& bytes, RawOptions options = {}) {
    const int fd = connect_loopback(port, options.ipv6);
    if (fd < 0) return std::nullopt;
    if (options.receive_limit.count() > 0) {
        const auto ms = options.receive_limit.count();
        timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);  // nothing more comes: a reader of an empty request sees the end
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return received;
}

inline bool refuses_connections(std::uint16_t port) {
    const int fd = connect_loopback(port);
    if (fd < 0) return errno == ECONNREFUSED;
    ::close(fd);
    return false;
}

// The listener's thread closes its sockets after the flow that stopped it has
// answered, so a closed port is awaited (up to 10 s, polled every 50 ms).
inline bool comes_to_refuse_connections(std::uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        if (refuses_connections(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return refuses_connections(port);
}

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
inline std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The request that the page's script makes: a fetch of "/cb" carrying the
// page's location in "Full-Url", plus any extra header lines.
inline std::string report_request(const std::string& full_url, const std::string& extra_lines = "") {
    return "GET /cb HTTP/1.1\r\nHost: localhost\r\n" + extra_lines + "Full-Url: " + full_url + "\r\n\r\n";
}

// An httplib server on 127.0.0.1 with a port the system picks, serving on
// its own thread until destroyed.
class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    void start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        // The socket listens from here on; connections wait until the loop runs.
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // A stop before the loop runs would be lost and the destructor would
        // wait for a loop that never ends.
        while (!server.is_running()) std::this_thread::yield();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    httplib::Server server;

private:
    int port_ = 0;
    std::thread thread_;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    httplib::Headers headers;
    std::string body;
};

// The identity platform: the authorize endpoint redirects the browser to the
// `redirect_uri` of its query with a code and the state; the token endpoint
// records each request and answers the configured reply.
class FakeIdentityPlatform {
public:
    struct TokenReply {
        int status = 200;
        std::optional<std::string> content_type = std::string("application/json; charset=utf-8");
        std::string body = R"({"token_type":"Bearer","scope":"User.Read Calendars.Read","expires_in":3599,)"
                           R"("ext_expires_in":3599,"access_token":"eyJ0eXAi.fake-access-token","refresh_token":"r-1"})";
    };

    FakeIdentityPlatform() {
        server_.server.Get("/common/oauth2/v2.0/authorize", [this](const httplib::Request& req, httplib::Response& res) {
            std::string code;
            {
                std::lock_guard lock(mutex_);
                authorize_.push_back({req.method, req.target, req.headers, req.body});
                code = code_;
            }
            res.status = 302;
            res.set_header("Location", req.get_param_value("redirect_uri") + "?code=" + code +
                                           "&state=" + req.get_param_value("state") + "&session_state=s1");
        });
        server_.server.Post("/common/oauth2/v2.0/token", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            token_.push_back({req.method, req.target, req.headers, req.body});
            if (strict_ && !redeems_issued_code(req)) {
                res.status = 400;
                res.set_content(R"({"error":"invalid_grant","error_description":"check failed"})", "application/json");
                return;
            }
            res.status = reply_.status;
            res.body = reply_.body;
            if (reply_.content_type) res.set_header("Content-Type", *reply_.content_type);
        });
        server_.start();
    }

    std::string base() const { return server_.base(); }
    void set_code(std::string code) {
        std::lock_guard lock(mutex_);
        code_ = std::move(code);
    }
    // From now on the token endpoint refuses a request that does not redeem
    // the code issued by the authorize endpoint with the verifier of its
    // challenge and the same client and redirect URI.
    void check_redemptions() {
        std::lock_guard lock(mutex_);
        strict_ = true;
    }
    void set_token_reply(TokenReply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    std::vector<RecordedRequest> authorize_requests() const {
        std::lock_guard lock(mutex_);
        return authorize_;
    }
    std::vector<RecordedRequest> token_requests() const {
        std::lock_guard lock(mutex_);
        return token_;
    }

private:
    static std::string s256(const std::string& verifier) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
        unsigned char text[64];
        const int n = EVP_EncodeBlock(text, digest, sizeof digest);
        std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
        while (!out.empty() && out.back() == '=') out.pop_back();
        for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
        return out;
    }

    // Holds mutex_.
    bool redeems_issued_code(const httplib::Request& token) const {
        if (authorize_.empty()) return false;
        httplib::Params issued;
        const auto& target = authorize_.back().target;
        httplib::detail::parse_query_text(target.substr(target.find('?') + 1), issued);
        const auto get = [](const httplib::Params& p, const char* key) {
            auto it = p.find(key);
            return it == p.end() ? std::string("<none>") : it->second;
        };
        return get(token.params, "grant_type") == "authorization_code" && get(token.params, "code") == code_ &&
               get(issued, "code_challenge_method") == "S256" &&
               s256(get(token.params, "code_verifier")) == get(issued, "code_challenge") &&
               get(token.params, "client_id") == get(issued, "client_id") &&
               get(token.params, "redirect_uri") == get(issued, "redirect_uri") &&
               token.body.rfind("grant_type=", 0) == 0 && token.body.find("&code=") < token.body.find("&code_verifier=") &&
               token.body.find("&code_verifier=") < token.body.find("&client_id=") &&
               token.body.find("&client_id=") < token.body.find("&redirect_uri=");
    }

    mutable std::mutex mutex_;
    bool strict_ = false;
    std::string code_ = "M.C105_BAY.2.U.code-1";
    TokenReply reply_;
    std::vector<RecordedRequest> authorize_;
    std::vector<RecordedRequest> token_;
    LoopbackServer server_;  // last: stopped before the members its handlers use
};

}  // namespace tavimor::testing
