// The loopback redirect listener: a one-shot HTTP listener on the IPv4
// loopback address that catches the browser's return from a sign-in page.
//
// The browser lands on the listener with the redirect URL; the listener
// answers a small page whose script fetches "/cb" on the same listener with
// the page's full location in the request header "Full-Url". The first
// "Full-Url" value goes to the callback and the listener stops.
#pragma once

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

// Binds 127.0.0.1 on a port that the system picks and starts the listener's
// own thread, which accepts connections one after the other. Answers the
// port, or the system's description of the error when the socket cannot be
// bound or the thread cannot be started.
//
// Per connection: one read of at most 4048 bytes, parsed as an HTTP request
// head with at most 32 headers. A "Full-Url" header ends the look-through:
// the connection is closed without an answer; an empty value stops the
// listener, any other value is handed to `on_url` and then the listener
// stops. Any other request is answered with the page (a "/cb" request
// without the header is logged first). Invalid heads, heads with more than
// 32 headers and failed reads are dropped without an answer. Stopping closes
// the socket and destroys `on_url` (and whatever it owns).
//
// A listener that no browser reaches stays open until the process ends.
// Any thread; does not block beyond creating the socket and the thread.
// `log` empty: the sink installed with set_log_sink.
Result<std::uint16_t> start(UrlCallback on_url, LogSink log = {});

}  // namespace tavimor::loopback
