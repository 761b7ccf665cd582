// The platform side of the running-applications list: the clients of the
// sound server that currently play.
#pragma once

#include <vector>

#include "apps/running_apps.h"

namespace tavimor::apps {

// The server's clients that own at least one playback stream (a sink input),
// each once, in the server's own order (ascending client index); a property
// that a client carries empty is none. Clients without a playback stream are
// left out: recorders, mixers, this query's own connection and, on PipeWire,
// the graph's own clients (the daemon, the session manager), which
// pipewire-pulse lists among the clients. Connects to the server given by the
// usual PulseAudio settings (PULSE_SERVER, client configuration) without
// starting one. Blocks until the server has answered, at most the
// connection's bound on connecting plus its bound on the answer
// (pulse::kAnswerTimeout each); answers an empty list when no server answers
// in time or the connection fails. Any thread; each call uses a connection of
// its own, which itself carries this application's name and identifier.
std::vector<SoundClient> list_sound_clients();

}  // namespace tavimor::apps
