// The running applications' command.
#pragma once

#include <vector>

#include "lib/registry.h"

namespace tavimor::apps {

// The module's command specs in routing order; the composition root puts
// them in its table. Builds fresh specs on every call.
std::vector<CommandSpec> commands();

}  // namespace tavimor::apps
