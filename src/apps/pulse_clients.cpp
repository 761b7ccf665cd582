// The sound server's clients, read over a connection of the query's own.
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
    auto clients = pulse::clients(c);
    if (!clients) return err(clients);
    std::vector<SoundClient> out;
    out.reserve(clients->size());
    for (auto& client : *clients) {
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
