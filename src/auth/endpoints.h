// Where the sign-in and the calendar read go: the bases of the identity
// platform and of Graph. The command table uses the build settings; tests
// point the flows at fakes on loopback.
#pragma once

#include <chrono>
#include <string>

namespace tavimor::auth {

struct MicrosoftEndpoints {
    std::string login_base;  // scheme and host, no trailing "/"
    std::string graph_base;  // scheme and host, no trailing "/"

    // The bases fixed at build time (TAVIMOR_MS_LOGIN_BASE, TAVIMOR_MS_GRAPH_BASE);
    // a test build takes TAVIMOR_TEST_MS_LOGIN_BASE and TAVIMOR_TEST_MS_GRAPH_BASE
    // from the environment instead when they are set.
    static MicrosoftEndpoints from_build();

    std::string authorize_url() const { return login_base + "/common/oauth2/v2.0/authorize"; }
    std::string token_url() const { return login_base + "/common/oauth2/v2.0/token"; }
    std::string calendar_view_url() const { return graph_base + "/v1.0/me/calendarView"; }
};

// The time bounds of one request to Microsoft: connecting (TCP and TLS) and
// the whole exchange, so that a silent endpoint ends the command.
struct RequestBounds {
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    std::chrono::milliseconds total{std::chrono::seconds(30)};
};

}  // namespace tavimor::auth
