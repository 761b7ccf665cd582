// The ground library's own commands: greet and the text-file commands.
#pragma once

#include <vector>

#include "lib/registry.h"

namespace tavimor {

// The module's command specs in routing order; the composition root puts
// them in its table. Builds fresh specs on every call.
std::vector<CommandSpec> ground_commands();

}  // namespace tavimor
