// The token requests (the authorization code's exchange and the refresh of an
// access token) and the reading of their replies. No token ever appears in
// a log or an error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "auth/endpoints.h"
#include "lib/result.h"
#include "net/http_client.h"

namespace tavimor::auth {

struct TokenRequest {
    std::string token_url;
    std::string code;
    std::string code_verifier;
    std::string client_id;
    std::string redirect_uri;
};

// POST of the form fields grant_type, code, code_verifier, client_id,
// redirect_uri (in this order) with Accept and Content-Type set. Pure.
net::Request build_token_request(const TokenRequest& request);

// What a token reply grants.
struct Tokens {
    std::string access_token;
    // Present when the server grants one (the scope offline_access).
    std::optional<std::string> refresh_token;
    // The access token's lifetime in seconds from the reply, when it says.
    std::optional<std::uint64_t> expires_in;
};

struct RefreshRequest {
    std::string token_url;
    std::string refresh_token;
    std::string client_id;
    std::string scope;
};

// POST of the form fields grant_type=refresh_token, refresh_token,
// client_id, scope (in this order) with Accept and Content-Type set. Pure.
net::Request build_refresh_request(const RefreshRequest& request);

// The tokens of a reply, or the reason it is refused:
//   not 200, empty body            "Other error: Server returned empty error response"
//   not 200, OAuth error body      "Server returned error response"
//                                  (of kind Unauthorized for the error
//                                  "invalid_grant": the grant has ended)
//   not 200, other body            "Failed to parse server response"
//   200, Content-Type not JSON     "Other error: Unexpected response Content-Type: "<value>", expected "application/json""
//   200, empty body                "Other error: Server returned empty response body"
//   200, not a token reply         "Failed to parse server response"
// A reply whose body broke off reads as "Request failed". Pure.
Result<Tokens> read_token_reply(const net::Response& reply);

// Sends the request on a new client within `bounds` and reads the reply;
// "Request failed" when nothing came back, "Request failed: the token
// endpoint did not answer within the time bound (<the bound>)" with the kind
// TimedOut when a bound passed.
// Blocks the calling thread until the reply is in or a bound has passed.
Result<Tokens> exchange_code(const TokenRequest& request, const RequestBounds& bounds = {});

// The refresh of an access token, sent and read as exchange_code does. A
// refused grant (the sign-in has ended) is of kind Unauthorized.
Result<Tokens> refresh_tokens(const RefreshRequest& request, const RequestBounds& bounds = {});

}  // namespace tavimor::auth
