// The loopback redirect listener: a one-shot HTTP listener on the loopback
// addresses that catches the browser's return from a sign-in page.
//
// The browser lands on the listener with the redirect URL; the listener
// answers a small page whose script fetches "/cb" on the same listener with
// the page's full location in the request header "Full-Url". The first
// "Full-Url" value goes to the callback and the listener stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/result.h"

namespace tavimor::loopback {

// The levels of the shell's log facility; the listener itself logs errors only.
enum class LogLevel { Error, Warn, Info, Debug, Trace };

// Receives the listener's log records. Called on a listener's thread, one
// record at a time per listener; records of several listeners may overlap.
using LogSink = std::function<void(LogLevel level, const std::string& target, const std::string& message)>;

// The target under which the listener's records are logged.
inline constexpr const char* kLogTarget = "tavimor_loopback_listener";

// Installs the sink used by listeners started without one of their own: the
// shell connects its log facility here at start-up. Until a sink is
// installed, messages go to standard error. Any thread; takes a short lock.
void set_log_sink(LogSink sink);

// Receives the URL that the browser reported. Runs on the listener's thread;
// the listener stops once it returns.
using UrlCallback = std::function<void(std::string url)>;

// Receives the reason when the listener ends the sign-in itself (a request
// head past its size bound). Runs on the listener's thread; the listener
// stops once it returns.
using FailureCallback = std::function<void(std::string reason)>;

struct ListenerOptions {
    // Empty: the sink installed with set_log_sink.
    LogSink log;
    // Empty: a failure stops the listener without a word.
    FailureCallback on_failure;
    // How long one connection may take to deliver its request head; then it
    // is judged on what it sent (nothing sent: closed).
    std::chrono::milliseconds head_time_limit{5000};
};

// The owner's hold on a started listener.
struct Started {
    std::uint16_t port = 0;
    // Stops the listener (as a report does, without calling back). Any
    // thread, any number of times, also after the listener stopped by itself.
    std::function<void()> stop;
};

// Binds 127.0.0.1 on a port that the system picks and, where the machine has
// IPv6, [::1] on the same port (the redirect names "localhost", which a
// browser may try on either), and starts the listener's own thread. When the
// IPv6 side of a port is taken by another process, another port is tried; the
// start fails when none can be had. Answers the port, or the system's
// description of the error when the sockets cannot be bound or the thread
// cannot be started.
//
// Connections are served side by side on the listener's thread (poll), so a
// connection that sends nothing holds up no other one; each has
// `head_time_limit` for its request head, at most kHeadLimit bytes of it.
// A complete head (or what arrived by the end of the stream or of the time
// limit) is parsed as an HTTP request head with at most 32 headers. A
// "Full-Url" header ends the look-through: the connection is closed without
// an answer; an empty value stops the listener, any other value is handed to
// `on_url` and then the listener stops. Any other request is answered with
// the page (a "/cb" request without the header is logged first). Invalid
// heads, heads with more than 32 headers and failed reads are dropped without
// an answer. A head past kHeadLimit is answered with an error page, reported
// to `on_failure`, and stops the listener. Stopping closes the listening
// sockets and destroys the callbacks (and whatever they own).
//
// A listener that no browser reaches and no owner stops stays open until the
// process ends. Any thread; does not block beyond creating the sockets and
// the thread.
Result<Started> start_listener(UrlCallback on_url, ListenerOptions options = {});

// start_listener with the default options, `log` as the sink; answers the port.
Result<std::uint16_t> start(UrlCallback on_url, LogSink log = {});

}  // namespace tavimor::loopback
