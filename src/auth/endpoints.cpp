/*
 * Picks each base from its test override when that is set, otherwise from the build-time value;
 * the two are chosen independently.
 */
#include "auth/endpoints.h"

#include "lib/test_overrides.h"

namespace tavimor::auth {

MicrosoftEndpoints MicrosoftEndpoints::from_build() {
    return {TAVIMOR_TEST_OVERRIDE("TAVIMOR_TEST_MS_LOGIN_BASE").value_or(TAVIMOR_MS_LOGIN_BASE),
            TAVIMOR_TEST_OVERRIDE("TAVIMOR_TEST_MS_GRAPH_BASE").value_or(TAVIMOR_MS_GRAPH_BASE)};
}

}  // namespace tavimor::auth
