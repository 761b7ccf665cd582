// The AI service's commands: transcription, the model list, summaries.
#pragma once

#include <vector>

#include "lib/registry.h"

namespace tavimor::ai {

// The module's command specs in routing order; the composition root puts
// them in its table. Builds fresh specs on every call.
std::vector<CommandSpec> commands();

}  // namespace tavimor::ai
