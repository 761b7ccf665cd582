// The mail command: send_smtp_email.
#pragma once

#include <vector>

#include "lib/registry.h"

namespace tavimor::email {

// The module's command specs in routing order; the composition root puts
// them in its table. Builds fresh specs on every call.
std::vector<CommandSpec> commands();

}  // namespace tavimor::email
