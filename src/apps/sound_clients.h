// The platform side of the running-applications list: the clients that the
// sound server currently knows.
#pragma once

#include <vector>

#include "apps/running_apps.h"

namespace tavimor::apps {

// The server's clients in its own order (ascending client index); a property
// that a client carries empty is none. Connects to the server given by the
// usual PulseAudio settings (PULSE_SERVER, client configuration) without
// starting one. Blocks until the server has answered, at most the
// connection's bound on connecting plus its bound on the answer
// (pulse::kAnswerTimeout each); answers an empty list when no server answers
// in time or the connection fails. Any thread; each call uses a connection of
// its own, which itself carries this application's name and identifier.
std::vector<SoundClient> list_sound_clients();

}  // namespace tavimor::apps
