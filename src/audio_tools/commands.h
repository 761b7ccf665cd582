// The audio tools' commands: metadata, MP3 conversion, chunking, images.
#pragma once

#include <vector>

#include "lib/registry.h"

namespace tavimor::audio_tools {

// The module's command specs in routing order; the composition root puts
// them in its table. Builds fresh specs on every call.
std::vector<CommandSpec> commands();

}  // namespace tavimor::audio_tools
