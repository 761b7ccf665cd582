// The command table as data: what the page may call, read from the specs
// themselves, so that a description can never drift from what is routed.
#pragma once

#include <vector>

#include "lib/json.h"
#include "lib/registry.h"

namespace tavimor {

// {"commands": [{"name", "runsOn": "main" | "runtime",
//                "arguments": [{"key", "type"}, ...], "answer"}, ...]} in
// routing order; each argument type is a TypeScript type text
// (json::type_text), the answer the type of a successful answer
// (detail::outcome_type_text). Pure.
Json describe_commands(const std::vector<CommandSpec>& table);

}  // namespace tavimor
