// The recorder's commands: recording, input devices, the permission probe and
// the aggregate device.
#pragma once

#include <vector>

#include "lib/registry.h"
#include "recorder/recording.h"

namespace tavimor::recorder {

// The module's command specs in routing order, bound to `recorder`; the
// composition root puts them in its table. Builds fresh specs on every call.
std::vector<CommandSpec> commands(const Recorder& recorder);

}  // namespace tavimor::recorder
