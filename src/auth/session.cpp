/*
 * Keeps the refresh token in the caller's store and trades it for new access grants, so the page
 * only ever sees access tokens and their lifetimes.
 */
#include "auth/session.h"

#include <mutex>

#include "auth/sign_in.h"

namespace tavimor::auth {

void to_json(Json& json, const AccessGrant& grant) {
    json = Json::object();
    json["accessToken"] = grant.access_token;
    // A missing lifetime is sent as null, e.g. {"accessToken": "...", "expiresIn": null}; a
    // lifetime of 3600 is sent as a number.
    json["expiresIn"] = grant.expires_in ? Json(*grant.expires_in) : Json(nullptr);
}

Result<AccessGrant> keep_session(Tokens tokens, const RefreshTokenStore& store) {
    // A reply without a refresh token erases any kept one, so a later refresh finds none rather
    // than an older token.
    const Status kept = tokens.refresh_token ? store.save(std::move(*tokens.refresh_token)) : store.erase();
    if (!kept) return err(kept, "Failed to keep the Microsoft sign-in: " + kept.error());
    return AccessGrant{std::move(tokens.access_token), tokens.expires_in};
}

Result<AccessGrant> refresh_session(const std::string& client_id, const RefreshTokenStore& store,
                                    const MicrosoftEndpoints& endpoints, const RequestBounds& bounds) {
    // There is one mutex for every caller, whatever the store, so the read, the refresh and the
    // save of one call all finish before the next call reads the token.
    static std::mutex one_at_a_time;
    const std::lock_guard lock(one_at_a_time);
    auto kept = store.read();
    if (!kept) return err(kept, "Failed to renew the Microsoft sign-in: " + kept.error());
    if (!*kept) return Err(kSessionEnded, ErrorKind::Unauthorized, "no refresh token is kept");
    auto tokens = refresh_tokens({endpoints.token_url(), std::move(**kept), client_id, kCalendarScopes}, bounds);
    if (!tokens) {
        if (tokens.error_kind() == ErrorKind::Unauthorized) {
            (void)store.erase();  // spent: a later refresh would be refused as well
            return Err(kSessionEnded, ErrorKind::Unauthorized, err(tokens).detail_or_text());
        }
        return err(tokens, "Failed to renew the Microsoft sign-in: " + tokens.error());
    }
    // A reply without a new refresh token leaves the old one valid.
    if (!tokens->refresh_token) return AccessGrant{std::move(tokens->access_token), tokens->expires_in};
    return keep_session(std::move(tokens).value(), store);
}

}  // namespace tavimor::auth
