// The signed-in session beyond its first access token: the refresh token is
// kept in a store of the caller's (the desktop's secret store in the app),
// never handed to the page, and traded for a new access token when the page
// asks. A refresh the server refuses (invalid_grant) ends the session.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "auth/endpoints.h"
#include "auth/token.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tavimor::auth {

// The secret store's name of the refresh token.
inline constexpr const char* kRefreshTokenSecret = "m365_refresh_token";

// Where the refresh token is kept. Calls may block (the Secret Service).
struct RefreshTokenStore {
    std::function<Status(std::string&& token)> save;
    // None when no token is kept.
    std::function<Result<std::optional<std::string>>()> read;
    std::function<Status()> erase;
};

// What the page gets of a sign-in or a refresh: the access token and its
// lifetime in seconds (none when the server did not say).
struct AccessGrant {
    std::string access_token;
    std::optional<std::uint64_t> expires_in;
    bool operator==(const AccessGrant&) const = default;
};
void to_json(Json& json, const AccessGrant& grant);  // {"accessToken", "expiresIn": number or null}

// Keeps the refresh token of `tokens` in `store` (erases a kept one when the
// reply has none) and answers the rest. A store that fails fails the call:
// a sign-in that could not keep its refresh token would end unannounced.
Result<AccessGrant> keep_session(Tokens tokens, const RefreshTokenStore& store);

// The page's text when the session has ended.
inline constexpr const char* kSessionEnded =
    "Your Microsoft sign-in has ended. Please connect your account again.";

// Trades the kept refresh token for new tokens at the token endpoint (for the
// calendar's scopes; the refresh token itself needs no scope) and keeps
// the new refresh token (servers may hand out a new one each time). No kept
// token, or a refresh the server refuses (invalid_grant, the token then
// erased), answers kSessionEnded with the kind Unauthorized; any other
// failure (no connection, a bound, a server error) keeps the token and
// answers "Failed to renew the Microsoft sign-in: " and the cause, of its
// kind. Refreshes run one at a time (a second waits for the first), so two
// never spend the same token. Blocks the calling thread (a runtime worker).
Result<AccessGrant> refresh_session(const std::string& client_id, const RefreshTokenStore& store,
                                    const MicrosoftEndpoints& endpoints = MicrosoftEndpoints::from_build(),
                                    const RequestBounds& bounds = {});

}  // namespace tavimor::auth
