// The sound server's clients that play, read over a connection of the
// query's own: the clients of the sink inputs.
#include <set>

#include "apps/sound_clients.h"
#include "lib/app_handle.h"
#include "pulse/connection.h"
#include "pulse/server_objects.h"

namespace tavimor::apps {
namespace {

Result<std::vector<SoundClient>> query_sound_clients() {
    auto connection = pulse::Connection::open({kProductName, kIdentifier});
    if (!connection) return err(connection);
    const pulse::Connection& c = **connection;
    pulse::Connection::Lock lock(c);
    // The streams first: a client that starts playing between the two
    // queries is listed the next time, one that stops is listed once more.
    auto inputs = pulse::sink_inputs(c);
    if (!inputs) return err(inputs);
    std::set<std::uint32_t> playing;
    for (const auto& input : *inputs) {
        if (input.client != PA_INVALID_INDEX) playing.insert(input.client);  // a module's stream has none
    }
    auto clients = pulse::clients(c);
    if (!clients) return err(clients);
    std::vector<SoundClient> out;
    for (auto& client : *clients) {
        if (!playing.count(client.index)) continue;
        out.push_back(SoundClient{std::move(client.application_name), std::move(client.application_id),
                                  std::move(client.process_binary)});
    }
    return out;
}

}  // namespace

std::vector<SoundClient> list_sound_clients() {
    // A list cut short by a failure or the time-out is no answer.
    auto clients = query_sound_clients();
    if (!clients) return {};
    return std::move(clients).value();
}

}  // namespace tavimor::apps
