/*
 * Registers the page's four commands (sign-in, refresh, cancel and calendar read), all set to run
 * on the runtime. The sign-in and the refresh share one refresh-token store backed by the
 * desktop's secret store under kRefreshTokenSecret, so the token a sign-in keeps is the one a
 * later refresh spends. The page only ever gets an access grant.
 */
#include "auth/commands.h"

#include "auth/calendar.h"
#include "auth/session.h"
#include "auth/sign_in.h"
#include "secrets/secret_store.h"

namespace tavimor::auth {
namespace {

// The refresh token in the desktop's secret store.
const RefreshTokenStore& secret_store() {
    // Built once on first use; function-local static initialization is thread-safe, so concurrent
    // commands share this one instance.
    static const RefreshTokenStore store{
        [](std::string&& token) { return secrets::save_secret(kRefreshTokenSecret, std::move(token)); },
        []() -> Result<std::optional<std::string>> {
            auto stored = secrets::read_secret(kRefreshTokenSecret);
            if (!stored) return err(stored);
            // A kept value that is not a string counts as no token, which refresh_session answers
            // as an ended session.
            if (!stored->is_string()) return std::optional<std::string>();
            return std::optional<std::string>(stored->get<std::string>());
        },
        [] { return secrets::delete_secret(kRefreshTokenSecret); },
    };
    return store;
}

}  // namespace

std::vector<CommandSpec> commands() {
    return {
        command("start_auth_flow", RunsOn::Runtime, {"clientId"},
                [](AppHandle& app, std::string client_id) -> Result<AccessGrant> {
                    auto tokens = start_auth_flow(app, client_id);
                    if (!tokens) return err(tokens);
                    return keep_session(std::move(tokens).value(), secret_store());
                }),
        command("refresh_auth_token", RunsOn::Runtime, {"clientId"},
                [](std::string client_id) { return refresh_session(client_id, secret_store()); }),
        command("cancel_auth_flow", RunsOn::Runtime, [] {
            cancel_sign_in();
            return Status{};
        }),
        command("get_calendar_events", RunsOn::Runtime, {"token"},
                [](std::string token) { return get_calendar_events(token); }),
    };
}

}  // namespace tavimor::auth
