// The JSON value type used across the native side. Ordered objects keep the
// members in insertion order, so records serialise in declaration order.
#pragma once

#include <nlohmann/json.hpp>

namespace tavimor {
using Json = nlohmann::ordered_json;
}
