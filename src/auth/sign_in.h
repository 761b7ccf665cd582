// Microsoft sign-in: the OAuth 2.0 authorization-code flow with PKCE for a
// public client against the identity platform's "common" tenant, with the
// browser coming back to a one-shot loopback listener.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "auth/endpoints.h"
#include "auth/token.h"
#include "lib/app_handle.h"
#include "lib/result.h"

namespace tavimor::auth {

// "http://localhost:<port>/auth/callback". Pure.
std::string redirect_uri(std::uint16_t port);

struct AuthorizationRequest {
    std::string client_id;
    std::string state;
    std::string code_challenge;
    std::string redirect_uri;
};

// The calendar's scopes, which a refresh asks for again.
inline constexpr const char* kCalendarScopes = "User.Read Calendars.Read";
// The scopes a sign-in asks for: the calendar's, and offline_access for a
// refresh token, so that the sign-in outlives its first access token.
inline constexpr const char* kScopes = "User.Read Calendars.Read offline_access";

// The authorize endpoint with response_type, client_id, state,
// code_challenge, code_challenge_method=S256, redirect_uri and the scopes
// kScopes, in this order and form-encoded. Pure.
std::string authorization_url(const std::string& authorize_endpoint, const AuthorizationRequest& request);

// Checks the redirect that the browser reported, in this order: a URL, no
// `error`, the `state` sent, a `code`. Answers the code or the error text of
// the failed check. Pure.
Result<std::string> code_from_redirect(const std::string& received, const std::string& expected_state);

struct SignInBounds {
    // How long the sign-in waits for the browser to come back; then the
    // listener stops and the command answers that the sign-in timed out.
    std::chrono::milliseconds redirect_wait{std::chrono::minutes(5)};
    // The token request's connect and total bounds.
    RequestBounds token;
};

// The command: starts the listener, opens the authorization page through
// `app.open_url`, waits for the redirect (up to `bounds.redirect_wait`, or
// until cancel_sign_in), checks it and exchanges the code for tokens.
// A runtime worker: blocks it until the browser comes back and the token
// request is answered, or a bound has passed (the runtime starts another
// worker for other commands). A bound that passed, the redirect's or the
// token request's, answers the kind TimedOut.
Result<Tokens> start_auth_flow(AppHandle& app, const std::string& client_id,
                               const MicrosoftEndpoints& endpoints = MicrosoftEndpoints::from_build(),
                               const SignInBounds& bounds = {});

// The text a cancelled sign-in answers.
inline constexpr const char* kSignInCancelled = "The sign-in was cancelled";

// Ends every sign-in that waits for the browser, at once: each stops its
// listener and answers kSignInCancelled. A sign-in already past the wait
// (exchanging its code) goes on. Any thread; does not block.
void cancel_sign_in();

}  // namespace tavimor::auth
