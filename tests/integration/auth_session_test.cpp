// The session beyond its first access token, against the fake identity
// platform on loopback: the refresh token kept in a store and traded for new
// tokens, the end of the session on a refused grant, and the cancel of a
// sign-in that waits for its browser.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "auth/session.h"
#include "auth/sign_in.h"
#include "auth/url_form.h"
#include "auth_support.h"
#include "support/recording_app.h"

namespace tavimor::auth {
namespace {

using namespace std::chrono_literals;
using tavimor::testing::FakeIdentityPlatform;
using Reply = FakeIdentityPlatform::TokenReply;

// A store in memory that counts its calls.
struct MemoryStore {
    // The stored refresh token, where nullopt means no session is kept. Tests set it directly to
    // seed a session.
    std::optional<std::string> kept;
    // When set, save and load both return the keyring error. Erase still succeeds.
    bool failing = false;
    int saves = 0;
    int erases = 0;
    // The three callbacks capture `this`, so the MemoryStore must outlive every store() it hands
    // out. They are given in the order save, load, erase.
    RefreshTokenStore store() {
        return {
            [this](std::string&& token) -> Status {
                if (failing) return Err("the keyring is locked");
                ++saves;
                // Reached only after the `failing` check, so a failed save leaves both `kept` and
                // `saves` unchanged.
                kept = std::move(token);
                return {};
            },
            [this]() -> Result<std::optional<std::string>> {
                if (failing) return Err("the keyring is locked");
                // A nullopt here tells the caller that no refresh token is kept, which is not an
                // error.
                return kept;
            },
            [this]() -> Status {
                ++erases;
                kept.reset();
                return {};
            },
        };
    }
};

std::map<std::string, std::string> form_of(const std::string& body) {
    auto q = query_of_url("http://x/?" + body);
    return q ? *q : std::map<std::string, std::string>{};
}

// keep_session stores the refresh token and returns only the access token and its lifetime. The
// refresh token never appears in the grant or its JSON.
TEST(AuthSession, ASignInKeepsItsRefreshTokenAndAnswersTheRest) {
    MemoryStore memory;
    auto grant = keep_session(Tokens{"at", std::string("rt-1"), 3599}, memory.store());
    ASSERT_TRUE(grant) << grant.error();
    EXPECT_EQ(*grant, (AccessGrant{"at", 3599}));
    EXPECT_EQ(memory.kept, "rt-1");
    Json json = *grant;
    EXPECT_EQ(json, (Json{{"accessToken", "at"}, {"expiresIn", 3599}}));

    // A reply without one leaves no old token behind; a store that fails fails the sign-in.
    ASSERT_TRUE(keep_session(Tokens{"at2", std::nullopt, std::nullopt}, memory.store()));
    // The reply carried no refresh token, so the earlier "rt-1" is erased rather than left behind.
    EXPECT_EQ(memory.kept, std::nullopt);
    // A missing lifetime becomes an explicit JSON null under "expiresIn", not a missing key.
    EXPECT_EQ(Json(AccessGrant{"x", std::nullopt}), (Json{{"accessToken", "x"}, {"expiresIn", nullptr}}));
    memory.failing = true;
    // With the store failing, the save error comes back with the sign-in prefix in front of it,
    // and no grant is returned.
    auto failed = keep_session(Tokens{"at", std::string("rt"), 1}, memory.store());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to keep the Microsoft sign-in: the keyring is locked");
}

// The kept token is loaded and sent in a refresh_token grant. The reply's new refresh token then
// replaces it in the store.
TEST(AuthSession, ARefreshTradesTheKeptTokenAndKeepsTheNewOne) {
    FakeIdentityPlatform platform;
    platform.set_token_reply(Reply{200, std::string("application/json"),
                                   R"({"token_type":"Bearer","expires_in":60,"access_token":"at-2","refresh_token":"rt-2"})"});
    MemoryStore memory;
    memory.kept = "rt-1";
    // The same fake base is passed for both endpoints.
    auto grant = refresh_session("client-7", memory.store(), MicrosoftEndpoints{platform.base(), platform.base()});
    ASSERT_TRUE(grant) << grant.error();
    EXPECT_EQ(*grant, (AccessGrant{"at-2", 60}));
    EXPECT_EQ(memory.kept, "rt-2");
    ASSERT_EQ(platform.token_requests().size(), 1u);
    // The refresh form's scope is "User.Read Calendars.Read" without offline_access, unlike the
    // scope of the authorization URL.
    EXPECT_EQ(form_of(platform.token_requests()[0].body),
              (std::map<std::string, std::string>{{"grant_type", "refresh_token"},
                                                  {"refresh_token", "rt-1"},
                                                  {"client_id", "client-7"},
                                                  {"scope", "User.Read Calendars.Read"}}));

    // A server that hands out no new refresh token leaves the old one valid.
    platform.set_token_reply(Reply{200, std::string("application/json"), R"({"token_type":"Bearer","access_token":"at-3"})"});
    // A second call on the same store sends "rt-2", which the first refresh kept.
    grant = refresh_session("client-7", memory.store(), MicrosoftEndpoints{platform.base(), platform.base()});
    ASSERT_TRUE(grant) << grant.error();
    EXPECT_EQ(*grant, (AccessGrant{"at-3", std::nullopt}));
    EXPECT_EQ(memory.kept, "rt-2");
}

// Only invalid_grant erases the kept token and reports Unauthorized with kSessionEnded. Other
// OAuth errors and unparsable replies are Failed and keep the token for a later try.
TEST(AuthSession, OnlyARefusedGrantEndsTheSession) {
    struct Case {
        const char* name;
        Reply reply;
        ErrorKind kind;
        std::string error;
        bool kept_after;
    } cases[] = {
        {"invalid_grant", Reply{400, std::string("application/json"), R"({"error":"invalid_grant","error_description":"revoked"})"},
         ErrorKind::Unauthorized, kSessionEnded, false},
        {"another OAuth error", Reply{400, std::string("application/json"), R"({"error":"invalid_client"})"}, ErrorKind::Failed,
         "Failed to renew the Microsoft sign-in: Server returned error response", true},
        {"a server error", Reply{503, std::string("text/html"), "<p>busy</p>"}, ErrorKind::Failed,
         "Failed to renew the Microsoft sign-in: Failed to parse server response", true},
    };
    // Each case gets its own platform and store, so kept_after reflects only that reply.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeIdentityPlatform platform;
        platform.set_token_reply(c.reply);
        MemoryStore memory;
        memory.kept = "rt-1";
        auto grant = refresh_session("c", memory.store(), MicrosoftEndpoints{platform.base(), platform.base()});
        ASSERT_FALSE(grant);
        EXPECT_EQ(grant.error(), c.error);
        EXPECT_EQ(grant.error_kind(), c.kind);
        EXPECT_EQ(memory.kept.has_value(), c.kept_after);
        // No error text may echo the refresh token that was sent.
        EXPECT_EQ(grant.error().find("rt-1"), std::string::npos);
    }

    // Nothing kept: ended, and no request is sent.
    FakeIdentityPlatform platform;
    MemoryStore memory;
    // An empty store is treated like a refused grant, Unauthorized with kSessionEnded, and the
    // platform sees no request at all.
    auto grant = refresh_session("c", memory.store(), MicrosoftEndpoints{platform.base(), platform.base()});
    ASSERT_FALSE(grant);
    EXPECT_EQ(grant.error_kind(), ErrorKind::Unauthorized);
    EXPECT_EQ(grant.error(), kSessionEnded);
    EXPECT_TRUE(platform.token_requests().empty());

    // An unreachable endpoint keeps the session.
    memory.kept = "rt-1";
    // A connection failure must not look like a refused grant. The kind is anything but
    // Unauthorized, and "rt-1" stays kept.
    const std::string closed = "http://127.0.0.1:" + std::to_string(tavimor::testing::closed_port());
    grant = refresh_session("c", memory.store(), MicrosoftEndpoints{closed, closed});
    ASSERT_FALSE(grant);
    EXPECT_NE(grant.error_kind(), ErrorKind::Unauthorized);
    EXPECT_EQ(memory.kept, "rt-1");
}

// The sign-in runs on its own thread with a 5-minute redirect wait. cancel_sign_in must end it,
// and free its port, within a few seconds.
TEST(AuthSession, CancelEndsAWaitingSignInAndItsListenerAtOnce) {
    tavimor::testing::RecordingApp app;
    std::promise<std::string> opened;
    // The opener runs once per sign-in, and a second set_value on the same promise would throw. It
    // only publishes the URL and reports success, so the sign-in goes on to wait.
    app.url_opener = [&](const std::string& url) -> Status {
        opened.set_value(url);
        return {};
    };
    auto pending = std::async(std::launch::async, [&] {
        // The browser never comes back: without a cancel this waits its full bound.
        SignInBounds bounds;
        // The wait is far longer than the 10 s the test allows below. An ending in time can only
        // come from the cancel.
        bounds.redirect_wait = std::chrono::minutes(5);
        return start_auth_flow(app, "client", MicrosoftEndpoints{"http://127.0.0.1:1", "http://127.0.0.1:1"}, bounds);
    });
    auto url_future = opened.get_future();
    ASSERT_EQ(url_future.wait_for(60s), std::future_status::ready);
    const auto query = query_of_url(url_future.get());
    ASSERT_TRUE(query);
    const std::string redirect = query->at("redirect_uri");
    // std::stoi stops at the first non-digit, so "/auth/callback" after the port is ignored.
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(std::string("http://localhost:").size())));
    const int open_fd = tavimor::testing::connect_loopback(port);
    EXPECT_GE(open_fd, 0) << "the listener is up while the sign-in waits";
    if (open_fd >= 0) ::close(open_fd);

    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel_sign_in();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the cancel ended the wait";
    // The 5 s bound is measured from just before the cancel, not from the start of the sign-in.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kSignInCancelled);
    // The listener is gone: nothing accepts on its port any more.
    bool refused = false;
    // Polls for up to 100 × 20 ms, about 2 s. The listener may close its socket slightly after the
    // sign-in returns its result.
    for (int i = 0; i < 100 && !refused; ++i) {
        const int fd = tavimor::testing::connect_loopback(port);
        refused = fd < 0;
        if (fd >= 0) ::close(fd);
        if (!refused) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(refused);

    // A cancel with no sign-in waiting does nothing.
    cancel_sign_in();
}

}  // namespace
}  // namespace tavimor::auth
