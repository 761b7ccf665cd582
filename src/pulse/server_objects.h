// Snapshots of what the PulseAudio server holds, read over a Connection.
//
// Each query runs with the connection's lock held, on any thread except the
// loop thread, and blocks until the server has answered, at most the
// connection's answer time-out. It fails with the connection's error
// (Connection::error(): of the kind TimedOut when the answer did not come in
// time) when the context died, the answer did not come in time or the server
// refused the list. A lookup by name or index answers none
// when the server has no such object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pulse/connection.h"

namespace tavimor::pulse {

// The value of `key` in `props`, if set and not empty. Pure; `props` may be
// null.
std::optional<std::string> property(const pa_proplist* props, const char* key);

struct ServerInfo {
    std::string default_sink;    // empty: none
    std::string default_source;  // empty: none
};
Result<ServerInfo> server_info(const Connection& c);

// A sink: where applications play.
struct Sink {
    std::uint32_t index = 0;
    std::string name;
    std::string monitor_source;  // the name of the source that records what the sink plays
};
Result<std::optional<Sink>> sink_by_name(const Connection& c, const std::string& name);

// A source: a device that records, or the monitor of a sink.
struct Source {
    std::string name;
    std::string description;                // empty: none
    std::uint8_t channels = 0;
    bool monitor = false;                   // the monitor of a sink
};
// Every source, in the server's order.
Result<std::vector<Source>> sources(const Connection& c);
Result<std::optional<Source>> source_by_name(const Connection& c, const std::string& name);

// A sink input: one application's playing stream.
struct SinkInput {
    std::uint32_t index = 0;
    std::uint32_t sink = 0;
    std::uint32_t client = PA_INVALID_INDEX;  // the client that plays it; none: PA_INVALID_INDEX
    bool corked = false;                      // paused by its application
    std::optional<std::string> application_id;
    std::optional<std::string> process_binary;
    std::string application_name;
};
// Every sink input, in the server's order.
Result<std::vector<SinkInput>> sink_inputs(const Connection& c);
Result<std::optional<SinkInput>> sink_input(const Connection& c, std::uint32_t index);

// A client of the server, as it reports itself; none for a property it does
// not carry or carries empty.
struct Client {
    std::uint32_t index = PA_INVALID_INDEX;
    std::optional<std::string> application_name;
    std::optional<std::string> application_id;
    std::optional<std::string> process_binary;
};
// Every client, in the server's order (ascending index); the querying
// connection is one of them.
Result<std::vector<Client>> clients(const Connection& c);

// The records above from the server's descriptions, for callbacks that get
// them directly (event subscribers). Pure.
Sink to_sink(const pa_sink_info& i);
SinkInput to_sink_input(const pa_sink_input_info& i);
Client to_client(const pa_client_info& i);

// What an application is called by: its client's "application.id", else
// the stream's own, else the client's process binary, else the stream's
// (the running-applications list shows clients by the same properties);
// none without any. `client` is the sink input's client, null when it has
// none or it is not known.
std::optional<std::string> application_identifier(const SinkInput& input, const Client* client);

}  // namespace tavimor::pulse
