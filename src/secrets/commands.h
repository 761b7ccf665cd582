// The secret store's commands.
#pragma once

#include <vector>

#include "lib/registry.h"

namespace tavimor::secrets {

// The module's command specs in routing order; the composition root puts
// them in its table. Builds fresh specs on every call.
std::vector<CommandSpec> commands();

}  // namespace tavimor::secrets
