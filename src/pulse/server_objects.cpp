/*
 * Reads PulseAudio server objects synchronously. Each public query builds a Query on its own
 * stack, starts a libpulse operation whose callback gets that Query as user data, and hands both
 * to answer, which waits on the connection and returns what the callback collected. List queries
 * go through on_list_item and lookups through on_lookup, each turning a server description into a
 * record with one of the to_* converters. server_info has its own callback because its answer
 * carries no end marker. The Query must outlive the wait, which is why it never leaves the calling
 * function.
 */
#include "pulse/server_objects.h"

#include <type_traits>
#include <utility>

namespace tavimor::pulse {
namespace {

// What one query collects: the answer so far and whether the server refused
// it. Lives on the waiting thread's stack for the whole wait; the loop thread
// fills it in the query's callback.
template <class T>
struct Query {
    // Points back to the connection so the callback, running on the loop thread, can signal it.
    const Connection* connection = nullptr;
    T value{};
    bool refused = false;
};

// The record type a converter makes, e.g. Sink for to_sink on a pa_sink_info.
template <auto Convert, class Info>
using Converted = std::invoke_result_t<decltype(Convert), const Info&>;

// The callback of a list query: one call per item, then one with eol > 0
// (the end) or eol < 0 (refused).
template <class Info, auto Convert>
void on_list_item(pa_context*, const Info* i, int eol, void* user) {
    auto* q = static_cast<Query<std::vector<Converted<Convert, Info>>>*>(user);
    if (eol < 0) q->refused = true;
    // The end and refusal calls carry no item, so only a call with eol == 0 and an item adds one.
    if (i && eol == 0) q->value.push_back(Convert(*i));
    // Signalled on every call, the final one included, so the waiter can check the operation each
    // time.
    q->connection->signal();
}

// The callback of a lookup of one object: a refusal means there is none.
template <class Info, auto Convert>
void on_lookup(pa_context*, const Info* i, int eol, void* user) {
    auto* q = static_cast<Query<std::optional<Converted<Convert, Info>>>*>(user);
    // Unlike on_list_item, a refusal does not set refused: the value stays nullopt and answer
    // returns it as "none" rather than as an error.
    if (i && eol == 0) q->value = Convert(*i);
    q->connection->signal();
}

// Waits for `op`, which fills `q`, and answers what it collected.
template <class T>
Result<T> answer(const Connection& c, pa_operation* op, Query<T>& q) {
    // A failed wait (dead context or time-out) wins over anything the callback collected.
    if (auto done = c.wait_for(op); !done) return err(done);
    if (q.refused) return c.error();
    return std::move(q.value);
}

// libpulse may hand null for a string field; it becomes empty, the "none" of the records.
std::string text(const char* s) { return s ? s : ""; }

}  // namespace

std::optional<std::string> property(const pa_proplist* props, const char* key) {
    if (!props) return std::nullopt;
    const char* value = pa_proplist_gets(props, key);
    // An empty value counts as unset, so "" gives nullopt just like a missing key.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

Sink to_sink(const pa_sink_info& i) { return Sink{i.index, text(i.name), text(i.monitor_source_name)}; }

namespace {
Source to_source(const pa_source_info& i) {
    // A source is a monitor when it names a sink it monitors, that is when monitor_of_sink is a
    // valid index.
    return Source{text(i.name), text(i.description), i.sample_spec.channels, i.monitor_of_sink != PA_INVALID_INDEX};
}
}  // namespace

SinkInput to_sink_input(const pa_sink_input_info& i) {
    SinkInput s;
    s.index = i.index;
    s.sink = i.sink;
    s.client = i.client;
    s.corked = i.corked != 0;
    s.application_id = property(i.proplist, PA_PROP_APPLICATION_ID);
    s.process_binary = property(i.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    // Unlike the other two properties, a missing name becomes the empty string.
    s.application_name = property(i.proplist, PA_PROP_APPLICATION_NAME).value_or("");
    return s;
}

Client to_client(const pa_client_info& i) {
    return Client{i.index, property(i.proplist, PA_PROP_APPLICATION_NAME), property(i.proplist, PA_PROP_APPLICATION_ID),
                  property(i.proplist, PA_PROP_APPLICATION_PROCESS_BINARY)};
}

std::optional<std::string> application_identifier(const SinkInput& input, const Client* client) {
    // Example: a client without an id but with binary "player", and a stream with id "a.b", gives
    // "a.b", because both ids come before either binary.
    if (client && client->application_id) return client->application_id;
    if (input.application_id) return input.application_id;
    if (client && client->process_binary) return client->process_binary;
    return input.process_binary;
}

Result<ServerInfo> server_info(const Connection& c) {
    Query<ServerInfo> q{&c};
    auto cb = [](pa_context*, const pa_server_info* i, void* user) {
        auto* q = static_cast<Query<ServerInfo>*>(user);
        // This callback has no eol: it gets one call with the info, or with null when the server
        // refused.
        if (i) {
            q->value.default_sink = text(i->default_sink_name);
            q->value.default_source = text(i->default_source_name);
        } else {
            q->refused = true;
        }
        q->connection->signal();
    };
    return answer(c, pa_context_get_server_info(c.context(), cb, &q), q);
}

Result<std::optional<Sink>> sink_by_name(const Connection& c, const std::string& name) {
    Query<std::optional<Sink>> q{&c};
    return answer(c, pa_context_get_sink_info_by_name(c.context(), name.c_str(), &on_lookup<pa_sink_info, to_sink>, &q),
                  q);
}

Result<std::vector<Source>> sources(const Connection& c) {
    Query<std::vector<Source>> q{&c};
    return answer(c, pa_context_get_source_info_list(c.context(), &on_list_item<pa_source_info, to_source>, &q), q);
}

Result<std::optional<Source>> source_by_name(const Connection& c, const std::string& name) {
    Query<std::optional<Source>> q{&c};
    return answer(
        c, pa_context_get_source_info_by_name(c.context(), name.c_str(), &on_lookup<pa_source_info, to_source>, &q), q);
}

Result<std::vector<SinkInput>> sink_inputs(const Connection& c) {
    Query<std::vector<SinkInput>> q{&c};
    return answer(
        c, pa_context_get_sink_input_info_list(c.context(), &on_list_item<pa_sink_input_info, to_sink_input>, &q), q);
}

Result<std::optional<SinkInput>> sink_input(const Connection& c, std::uint32_t index) {
    Query<std::optional<SinkInput>> q{&c};
    return answer(
        c, pa_context_get_sink_input_info(c.context(), index, &on_lookup<pa_sink_input_info, to_sink_input>, &q), q);
}

Result<std::vector<Client>> clients(const Connection& c) {
    Query<std::vector<Client>> q{&c};
    return answer(c, pa_context_get_client_info_list(c.context(), &on_list_item<pa_client_info, to_client>, &q), q);
}

}  // namespace tavimor::pulse
