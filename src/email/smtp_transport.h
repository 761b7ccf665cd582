// One SMTP submission over TLS (libcurl): implicit TLS, or a plain connection
// that must be upgraded with STARTTLS before anything else is sent; TLS 1.2
// or later with the certificate and host name verified; authentication with
// PLAIN, else LOGIN; the whole send bounded in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "email/message.h"
#include "lib/result.h"

namespace tavimor::email {

struct TransportSettings {
    std::string host;
    std::uint16_t port = 0;
    std::string username;  // always sent, also when empty
    std::string password;
    bool implicit_tls = false;  // TLS from the first byte; otherwise STARTTLS is required
    // Tests only: trust this CA file instead of the system trust store.
    std::optional<std::filesystem::path> trusted_ca_file;
    // From the start of the connection to the server's last reply.
    std::chrono::milliseconds bound{15000};
};

// The error text of a send that reached its bound before the server's last
// reply (of kind TimedOut); every other failure is the client's error text
// (of kind Failed).
inline constexpr const char* kSendTimedOut = "timed out";

// The EHLO name: this machine's host name, or "[127.0.0.1]" when it has none
// that is UTF-8 text fit for a command line.
std::string ehlo_name();

// A transport for one message; its connection is opened by send() and closed
// when the transport is destroyed. Not shared between threads.
class SmtpTransport {
public:
    // Checks `host` as a TLS server name (failure: "TLS Params error: ...")
    // and prepares the client (failure: the client's error text). Does not
    // connect.
    static Result<SmtpTransport> create(TransportSettings settings);

    // Connects, upgrades to TLS, authenticates and submits `message`. Blocks
    // the calling thread until the server's last reply or the bound. Fails
    // with kSendTimedOut (kind TimedOut) at the bound, else with the client's error text:
    // "permanent error (535): ...", "transient error (4xx): ...",
    // "Connection error: ...", "tls error: ...", "network error: ...",
    // "response error: ...", "internal client error: ...".
    Status send(const OutgoingMessage& message);

    SmtpTransport(SmtpTransport&&) noexcept;
    SmtpTransport& operator=(SmtpTransport&&) noexcept;
    ~SmtpTransport();

private:
    struct Impl;
    explicit SmtpTransport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavimor::email
