#include "auth/endpoints.h"

namespace tavimor::auth {

MicrosoftEndpoints MicrosoftEndpoints::from_build() { return {TAVIMOR_MS_LOGIN_BASE, TAVIMOR_MS_GRAPH_BASE}; }

}  // namespace tavimor::auth
