// start_auth_flow against a fake identity platform on loopback. A scripted
// browser (the test's URL opener) sends the listener what a browser would;
// the checks of the redirect, the token request and the token reply.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "auth/pkce.h"
#include "auth/sign_in.h"
#include "auth/token.h"
#include "auth/url_form.h"
#include "auth_support.h"
#include "loopback_listener/loopback_listener.h"
#include "loopback_listener/request_head.h"
#include "support/call.h"
#include "support/recording_app.h"
#include "support/silent_listener.h"

namespace tavimor::auth {
namespace {

using tavimor::testing::send_raw;
using tavimor::testing::FakeIdentityPlatform;
using tavimor::testing::RecordingApp;
using tavimor::testing::report_request;

// A fixed client id, expected back unchanged in the authorization URL and in the token form.
const std::string kClientId = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
// The error for a redirect whose state is missing, empty or different from the one sent.
const std::string kStateError = "The state of the sign-in redirect does not match the sign-in that was started";

// What the authorization URL told the browser.
struct Authorization {
    // The authorization URL's query, with each key mapped to its decoded value.
    std::map<std::string, std::string> query;
    // Taken from redirect_uri, and left at 0 when the URL cannot be parsed.
    std::uint16_t port = 0;
    std::string redirect_uri;
    std::string state;
};

// Records a test failure rather than aborting, so it can run inside the browser scripts. On a URL
// that cannot be parsed it returns an empty Authorization.
Authorization read_authorization(const std::string& url) {
    Authorization a;
    auto q = query_of_url(url);
    EXPECT_TRUE(q) << q.error();
    if (!q) return a;
    a.query = *q;
    // operator[] inserts an empty value when a key is missing. A missing redirect_uri then fails
    // the prefix check below instead of throwing.
    a.redirect_uri = a.query["redirect_uri"];
    a.state = a.query["state"];
    const std::string prefix = "http://localhost:";
    EXPECT_EQ(a.redirect_uri.rfind(prefix, 0), 0u) << a.redirect_uri;
    a.port = static_cast<std::uint16_t>(std::stoi(a.redirect_uri.substr(prefix.size())));
    return a;
}

// A browser stand-in: given what the authorization URL said, talks to the listener.
using Script = std::function<void(const Authorization&)>;

struct Outcome {
    // Starts as an error, so an Outcome that never got a result cannot pass as a success.
    Result<std::string> result = Err("<not run>");
    std::vector<std::string> opened;
    std::vector<std::string> log_messages;
};

// Runs one start_auth_flow with the script as the browser. The opener calls the script
// synchronously, so the script talks to a listener that is already up. The function returns the
// access token or error, the opened URLs and every listener log message.
Outcome sign_in(const std::string& login_base, Script script, const SignInBounds& bounds = {}) {
    RecordingApp app;
    struct Messages {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    // Held through a shared_ptr, because the sink copies stored by set_log_sink may be called from
    // listener threads. Each copy keeps the lines alive.
    auto messages = std::make_shared<Messages>();
    loopback::set_log_sink([messages](loopback::LogLevel, const std::string&, const std::string& message) {
        std::lock_guard lock(messages->mutex);
        messages->lines.push_back(message);
    });
    // The opener captures the script by reference. It only runs during start_auth_flow below,
    // while `script` is still alive.
    app.url_opener = [&](const std::string& url) -> Status {
        script(read_authorization(url));
        return {};
    };
    Outcome out;
    auto tokens = start_auth_flow(app, kClientId, MicrosoftEndpoints{login_base, "http://127.0.0.1:1"}, bounds);
    out.result = tokens ? Result<std::string>(tokens->access_token) : Result<std::string>(err(tokens));
    // Cleared before returning, so later tests' listeners do not append to this sign-in's
    // messages.
    loopback::set_log_sink({});
    out.opened = app.opened_urls();
    std::lock_guard lock(messages->mutex);
    out.log_messages = messages->lines;
    return out;
}

std::string callback_url(const Authorization& a, const std::string& query) {
    return a.redirect_uri + (query.empty() ? "" : "?" + query);
}

// Reports `query` on the redirect URI the way the page's script does.
Script reports(std::string query) {
    // The answer is ignored. A report that is taken is closed without one.
    return [query](const Authorization& a) { send_raw(a.port, report_request(callback_url(a, query))); };
}

// Covers the whole path: the authorization URL, the page served on the redirect, the report, and
// the token request. The check at 597 ties the token request's verifier to the challenge in that
// URL.
TEST(AuthSignIn, ExchangesTheCodeWithTheVerifierOfTheChallenge) {
    FakeIdentityPlatform platform;
    std::vector<std::string> page_answers;
    auto outcome = sign_in(platform.base(), [&](const Authorization& a) {
        // The browser lands on the redirect, gets the page, and the page's script reports.
        page_answers.push_back(*send_raw(a.port, "GET /auth/callback?code=c0de&state=" + a.state +
                                                     " HTTP/1.1\r\nHost: localhost:" + std::to_string(a.port) +
                                                     "\r\n\r\n"));
        // The report adds session_state, which must not disturb the code and state checks.
        send_raw(a.port, report_request(callback_url(a, "code=c0de&state=" + a.state + "&session_state=x")));
    });
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(*outcome.result, "eyJ0eXAi.fake-access-token");
    ASSERT_EQ(page_answers.size(), 1u);
    // The page holds a script that posts the report back to the listener on localhost.
    EXPECT_NE(page_answers[0].find("fetch(\"http://localhost:"), std::string::npos);

    ASSERT_EQ(outcome.opened.size(), 1u);
    const std::string& url = outcome.opened[0];
    const std::string endpoint = platform.base() + "/common/oauth2/v2.0/authorize?";
    ASSERT_EQ(url.rfind(endpoint, 0), 0u) << url;
    const auto a = read_authorization(url);
    // The exact query order and encoding are pinned. redirect_uri is percent-encoded, and the
    // scope joins its parts with "+" and includes offline_access.
    EXPECT_EQ(url.substr(endpoint.size()),
              "response_type=code&client_id=" + kClientId + "&state=" + a.state + "&code_challenge=" +
                  a.query.at("code_challenge") + "&code_challenge_method=S256&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                  std::to_string(a.port) + "%2Fauth%2Fcallback&scope=User.Read+Calendars.Read+offline_access");
    // Both lengths are fixed for every sign-in. A 43-character challenge matches an unpadded
    // base64url SHA-256 digest, as S256 gives.
    EXPECT_EQ(a.state.size(), 22u);
    EXPECT_EQ(a.query.at("code_challenge").size(), 43u);

    const auto tokens = platform.token_requests();
    ASSERT_EQ(tokens.size(), 1u);
    const auto& t = tokens[0];
    EXPECT_EQ(t.method, "POST");
    EXPECT_EQ(t.target, "/common/oauth2/v2.0/token");
    // find() is dereferenced directly, so a missing header fails by crashing rather than by a
    // clean check.
    EXPECT_EQ(t.headers.find("Accept")->second, "application/json");
    EXPECT_EQ(t.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
    auto fields = query_of_url("http://x/?" + t.body);
    ASSERT_TRUE(fields);
    const std::string verifier = fields->at("code_verifier");
    EXPECT_EQ(verifier.size(), 43u);
    // Recomputing the challenge from the sent verifier shows that the exchange used the verifier
    // belonging to this authorization.
    EXPECT_EQ(s256_challenge(verifier), a.query.at("code_challenge"));
    // The redirect_uri in the token form must match the one in the authorization URL,
    // form-encoded.
    EXPECT_EQ(t.body, "grant_type=authorization_code&code=c0de&code_verifier=" + verifier + "&client_id=" + kClientId +
                          "&redirect_uri=" + form_encode(a.redirect_uri));
    // The page request to /auth/callback and the report produce no log message on this path.
    EXPECT_TRUE(outcome.log_messages.empty());
}

// One shared platform collects the token requests of all three sign-ins. A set of size 3 means no
// two shared a port and state pair, or a verifier.
TEST(AuthSignIn, EverySignInHasItsOwnPortStateAndVerifier) {
    FakeIdentityPlatform platform;
    std::set<std::string> urls, verifiers;
    for (int i = 0; i < 3; ++i) {
        auto outcome = sign_in(platform.base(), [&](const Authorization& a) {
            // Puts state before code to show that the order of parameters does not matter.
            reports("state=" + a.state + "&code=c")(a);
        });
        ASSERT_TRUE(outcome.result) << outcome.result.error();
        const auto a = read_authorization(outcome.opened.at(0));
        urls.insert(a.redirect_uri + " " + a.state);
    }
    // Each token request carries the verifier of its own sign-in.
    for (const auto& t : platform.token_requests()) verifiers.insert(query_of_url("http://x/?" + t.body)->at("code_verifier"));
    EXPECT_EQ(urls.size(), 3u);
    EXPECT_EQ(verifiers.size(), 3u);
}

TEST(AuthSignIn, RedirectChecks) {
    struct Case {
        const char* name;
        std::function<std::string(const Authorization&)> report;  // the Full-Url value
        std::function<std::string(const Authorization&, const std::string& reported)> error;
    };
    const auto fixed = [](std::string text) {
        return [text](const Authorization&, const std::string&) { return text; };
    };
    const Case cases[] = {
        {"error with description",
         [](const Authorization& a) {
             // When an error is reported, it wins over a missing code. The description is shown
             // form-decoded, with "+" as a space.
             return callback_url(a, "error=access_denied&error_description=The+user+declined.&state=" + a.state);
         },
         fixed("OAuth Error: access_denied (The user declined.)")},
        {"error without description or state",
         [](const Authorization& a) { return callback_url(a, "error=invalid_request&code=c"); },
         fixed("OAuth Error: invalid_request (No description)")},
        {"state missing", [](const Authorization& a) { return callback_url(a, "code=c"); }, fixed(kStateError)},
        {"state different",
         [](const Authorization& a) { return callback_url(a, "code=c&state=" + a.state + "x"); }, fixed(kStateError)},
        {"state empty", [](const Authorization& a) { return callback_url(a, "code=c&state="); }, fixed(kStateError)},
        {"no code",
         [](const Authorization& a) { return callback_url(a, "state=" + a.state + "&session_state=q%20r"); },
         [](const Authorization&, const std::string& reported) {
             // The received URL is quoted as it was reported, still percent-encoded ("q%20r").
             return "No code in redirect callback. Received URL: " + reported;
         }},
        {"favicon report",
         [](const Authorization& a) { return "http://localhost:" + std::to_string(a.port) + "/favicon.ico"; },
         fixed("Failed to receive auth code: receiving on a closed channel")},
        {"empty report", [](const Authorization&) { return std::string(); },
         fixed("Failed to receive auth code: receiving on a closed channel")},
        {"not a URL", [](const Authorization&) { return std::string("localhost/auth/callback?code=c"); },
         fixed("invalid URL: relative URL without a scheme")},
    };
    FakeIdentityPlatform platform;
    for (const auto& c : cases) {
        // Captured by reference, so the case's expected-error function sees the same Authorization
        // and report the script used.
        Authorization seen;
        std::string reported;
        auto outcome = sign_in(platform.base(), [&](const Authorization& a) {
            seen = a;
            reported = c.report(a);
            send_raw(a.port, report_request(reported));
        });
        // Each failing case must end its sign-in without help. The script sends only the one
        // report.
        ASSERT_FALSE(outcome.result) << c.name;
        EXPECT_EQ(outcome.result.error(), c.error(seen, reported)) << c.name;
    }
    // The cases share one platform, so this one check covers them all.
    EXPECT_TRUE(platform.token_requests().empty()) << "no redirect above may reach the token endpoint";
}

// Requests the listener must not take as the report; the sign-in goes on with
// the report that follows them.
TEST(AuthSignIn, RequestsThatAreNotTheReport) {
    // For each case, one request that must be ignored is sent first, then a valid report. The
    // sign-in must redeem the second report's code, "kept", and the log must hold only the listed
    // lines.
    struct Case {
        const char* name;
        std::function<std::string(const Authorization&)> request;
        std::vector<std::string> log;
    } cases[] = {
        {"callback path without the header",
         [](const Authorization&) { return std::string("GET /cb HTTP/1.1\r\nHost: localhost\r\n\r\n"); },
         {"Client fetched callback path but the request didn't contain the expected header."}},
        {"33 headers",
         [](const Authorization& a) {
             std::string extra;
             // These 31 extra lines come on top of the report's own headers. The listener drops
             // that head as having too many headers and logs nothing.
             for (int i = 0; i < 31; ++i) extra += "X-" + std::to_string(i) + ": y\r\n";
             return report_request(callback_url(a, "code=dropped&state=" + a.state), extra);
         },
         {}},
        {"report line cut off by the end of the connection",
         [](const Authorization& a) {
             std::string request = "GET /auth/callback HTTP/1.1\r\nX-Padding: " + std::string(4000, 'p') + "\r\n";
             // The Full-Url line has no CRLF and no blank line after it. The connection ends
             // mid-head, so the report is not taken.
             return request + "Full-Url: " + callback_url(a, "code=cut&state=" + a.state);
         },
         {}},
    };
    FakeIdentityPlatform platform;
    for (const auto& c : cases) {
        auto outcome = sign_in(platform.base(), [&](const Authorization& a) {
            send_raw(a.port, c.request(a));
            reports("code=kept&state=" + a.state)(a);
        });
        ASSERT_TRUE(outcome.result) << c.name << ": " << outcome.result.error();
        EXPECT_EQ(outcome.log_messages, c.log) << c.name;
        const auto tokens = platform.token_requests();
        ASSERT_FALSE(tokens.empty());
        // Only the last token request matters. The platform is shared across cases, so earlier
        // requests remain in its list.
        EXPECT_EQ(query_of_url("http://x/?" + tokens.back().body)->at("code"), "kept") << c.name;
    }
}

// The code that reached the token endpoint last.
std::string redeemed_code(const FakeIdentityPlatform& platform) {
    // Returns a placeholder when nothing reached the token endpoint, so the comparison fails with
    // a readable value.
    const auto tokens = platform.token_requests();
    if (tokens.empty()) return "<no token request>";
    return query_of_url("http://x/?" + tokens.back().body)->at("code");
}

// What a browser's redirect to the listener gets, read for at most 20 s.
std::string page_answer(const Authorization& a, const std::string& query, bool ipv6 = false) {
    // The Host header carries the port. The page's fetch target is built from it.
    const std::string request = "GET /auth/callback?" + query + " HTTP/1.1\r\nHost: localhost:" +
                                std::to_string(a.port) + "\r\n\r\n";
    // "<refused>" stands for a send_raw that returned nothing, for example a connection that could
    // not be made.
    return send_raw(a.port, request, {ipv6, std::chrono::seconds(20)}).value_or("<refused>");
}

// An idle connection opened first must not keep the redirect from getting its page, or the report
// from being taken.
TEST(AuthSignIn, AnIdleConnectionDoesNotHoldUpTheRedirect) {
    FakeIdentityPlatform platform;
    std::string answer;
    auto outcome = sign_in(platform.base(), [&](const Authorization& a) {
        // This descriptor is closed only after the report, at the end of the script.
        const int idle = tavimor::testing::connect_loopback(a.port);  // sends nothing, stays open
        ASSERT_GE(idle, 0);
        answer = page_answer(a, "code=c&state=" + a.state);
        // Closing it lets a listener that waited on it go on, so the sign-in ends either way.
        send_raw(a.port, report_request(callback_url(a, "code=after-idle&state=" + a.state)),
                 {false, std::chrono::seconds(20)});
        ::close(idle);
    });
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "the page came while the idle connection was open";
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(redeemed_code(platform), "after-idle");
}

// The listener must also hold [::1] on the redirect's port. This keeps the port from being taken
// there, and serves browsers that resolve "localhost" to ::1 first.
TEST(AuthSignIn, ListensOnIpv6LoopbackOnTheSamePort) {
    FakeIdentityPlatform platform;
    int bind_error = 0;
    std::string answer;
    auto outcome = sign_in(platform.base(), [&](const Authorization& a) {
        // Nobody else can take [::1] on the redirect's port...
        const int other = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // With IPV6_V6ONLY set, the bind below concerns [::1] only and is not affected by IPv4
        // bindings.
        const int only = 1;
        ::setsockopt(other, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(a.port);
        // errno is read at once, before close() can change it.
        bind_error = ::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
        ::close(other);
        // ...and a browser that tries "localhost" on [::1] first reaches the sign-in.
        answer = page_answer(a, "code=c&state=" + a.state, true);
        // If the IPv6 report cannot be sent, the IPv4 report ends the sign-in anyway. The
        // redeemed-code check then fails with "over-ipv4" instead of the test hanging.
        if (!send_raw(a.port, report_request(callback_url(a, "code=over-ipv6&state=" + a.state)), {true, {}}))
            reports("code=over-ipv4&state=" + a.state)(a);  // ends the sign-in where [::1] is not served
    });
    // EADDRINUSE shows that the listener itself holds [::1] on this port.
    EXPECT_EQ(bind_error, EADDRINUSE);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("fetch(\"http://localhost:"), std::string::npos);
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(redeemed_code(platform), "over-ipv6");
}

// A redirect of about 5 KB must be read whole, both as a page request and as a report. A
// 20000-character code crosses the head bound and ends the sign-in with an error.
TEST(AuthSignIn, LongRedirects) {
    FakeIdentityPlatform platform;
    // A redirect of about 5 KB (a long code and state as some tenants send) is read whole.
    const std::string long_code(5000, 'c');
    std::string answer;
    auto outcome = sign_in(platform.base(), [&](const Authorization& a) {
        const std::string query = "code=" + long_code + "&state=" + a.state;
        answer = page_answer(a, query);
        // A taken report is closed without an answer, so any non-empty answer means the report was
        // dropped.
        const auto reported = send_raw(a.port, report_request(callback_url(a, query)), {false, std::chrono::seconds(20)});
        if (reported != "") reports("code=short&state=" + a.state)(a);  // the report was not taken
    });
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(answer.find("fetch(\"http://localhost:"), std::string::npos) << "the Host header was read";
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(redeemed_code(platform), long_code);

    // Past the bound, the browser gets an error page and the sign-in ends with an error.
    const auto before = platform.token_requests().size();
    outcome = sign_in(platform.base(), [&](const Authorization& a) {
        // When the answer is the 431 error page, the listener has already ended the sign-in.
        // Otherwise an empty report ends it.
        answer = page_answer(a, "code=" + std::string(20000, 'c') + "&state=" + a.state);
        if (answer.rfind("HTTP/1.1 431", 0) != 0) send_raw(a.port, report_request(""));  // ends an old listener
    });
    // The browser gets exactly the head-too-long page.
    EXPECT_EQ(answer, loopback::answer_head_too_long());
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), "Failed to receive auth code: the browser's request is longer than 16384 bytes");
    // No new token request, because the sign-in ended before any exchange.
    EXPECT_EQ(platform.token_requests().size(), before);
}

TEST(AuthSignIn, RawCharactersThatBrowsersLeaveInTheQuery) {
    FakeIdentityPlatform platform;
    // These characters are left raw in the report, and the unknown parameter x carries "%zz",
    // which is not a valid escape. Neither may fail the parse, and the code must reach the token
    // endpoint as sent.
    const std::string raw = "a|b{c}^[d]\\e`f";
    auto outcome = sign_in(platform.base(), [&](const Authorization& a) {
        send_raw(a.port, report_request(callback_url(a, "code=" + raw + "&state=" + a.state + "&x=%zz")));
    });
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(redeemed_code(platform), "a|b{c}^[d]\\e`f");
}

// Runs a sign-in on a thread of its own, so that one that never ends fails
// the test instead of holding it.
std::optional<Outcome> sign_in_within(std::chrono::seconds limit, std::string login_base, Script script,
                                      SignInBounds bounds) {
    // The promise is shared and every capture is by value. The detached thread can still finish
    // after this function returns nullopt on timeout.
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    std::thread([=] { done->set_value(sign_in(login_base, script, bounds)); }).detach();
    // A sign-in that does not end within `limit` gives nullopt. The test then fails on has_value
    // instead of hanging.
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

TEST(AuthSignIn, BoundedWaits) {
    // Serves as login base and, through it, as token endpoint. The opener never fetches the
    // authorization URL, so only the token request reaches it.
    tavimor::testing::SilentListener silent;  // a token endpoint that never answers
    const std::string silent_base = "http://127.0.0.1:" + std::to_string(silent.port());
    SignInBounds bounds;
    bounds.redirect_wait = std::chrono::milliseconds(300);
    // The connect bound is larger than the total bound. The total of 300 ms is what must end the
    // exchange.
    bounds.token.connect = std::chrono::milliseconds(2000);
    bounds.token.total = std::chrono::milliseconds(300);

    // No browser comes back: the listener stops and the command says so.
    std::uint16_t port = 0;
    // The script only records the port and never reports. The 300 ms redirect wait must then end
    // the sign-in as TimedOut and stop the listener.
    auto outcome = sign_in_within(std::chrono::seconds(60), silent_base, [&](const Authorization& a) { port = a.port; },
                                  bounds);
    ASSERT_TRUE(outcome.has_value()) << "the sign-in did not end";
    ASSERT_FALSE(outcome->result);
    EXPECT_EQ(outcome->result.error(),
              "Failed to receive auth code: the sign-in timed out after 300 ms without the browser coming back");
    EXPECT_EQ(outcome->result.error_kind(), ErrorKind::TimedOut);
    EXPECT_TRUE(tavimor::testing::comes_to_refuse_connections(port));

    // The token endpoint stays silent.
    bounds.redirect_wait = std::chrono::minutes(5);
    // The wait is raised to 5 minutes so the report surely arrives in time. The 300 ms total token
    // bound is then what ends the sign-in.
    outcome = sign_in_within(std::chrono::seconds(60), silent_base,
                             [](const Authorization& a) { reports("code=c&state=" + a.state)(a); }, bounds);
    ASSERT_TRUE(outcome.has_value()) << "the sign-in did not end";
    ASSERT_FALSE(outcome->result);
    const std::string prefix = "Failed to exchange token: Request failed: the token endpoint did not answer within the time bound (";
    EXPECT_EQ(outcome->result.error().rfind(prefix, 0), 0u) << outcome->result.error();
    EXPECT_NE(outcome->result.error().find("timed out"), std::string::npos);
    EXPECT_EQ(outcome->result.error_kind(), ErrorKind::TimedOut);
    // This shows that the request did reach the silent endpoint, so the timeout came from waiting
    // for its answer.
    EXPECT_TRUE(silent.connected());
}

// A token reply whose body stops after its head: held past the bound, the
// exchange answers the time-bound failure (naming the bound, of kind timed
// out); cut off by a closed connection, "Request failed".
TEST(AuthSignIn, TokenReplyThatStopsAfterItsHead) {
    // These three guard the handler for "hold", which blocks until the test sets `released`.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    tavimor::testing::LoopbackServer server;
    server.server.Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
        const bool hold = req.get_param_value("code") == "hold";
        // The declared length is 100, but only "{" is written before the provider returns false.
        // The client sees a head and then a body that stops after one byte.
        res.set_content_provider(100, "application/json", [&, hold](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("{", 1);
            if (hold) {
                std::unique_lock lock(mutex);
                // Waits at most 10 s, so the server can stop even if the test fails before
                // releasing it.
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
            }
            return false;  // the connection closes with 99 bytes missing
        });
    });
    server.start();
    RequestBounds bounds;
    bounds.connect = std::chrono::milliseconds(2000);
    bounds.total = std::chrono::milliseconds(300);
    // Both calls share the same bounds: a 2 s connect bound and a 300 ms total bound.
    const auto exchange = [&](const std::string& code) {
        return exchange_code({server.base() + "/token", code, "verifier", kClientId, "http://localhost:1/"}, bounds);
    };

    // The server holds the reply open longer than 300 ms, so the total bound ends the exchange.
    auto held = exchange("hold");
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error_kind(), ErrorKind::TimedOut);
    const std::string prefix = "Request failed: the token endpoint did not answer within the time bound (";
    EXPECT_EQ(held.error().rfind(prefix, 0), 0u) << held.error();
    EXPECT_NE(held.error().find("timed out after"), std::string::npos) << held.error();
    // The message ends by naming the bound in parentheses.
    EXPECT_EQ(held.error().back(), ')') << held.error();
    {
        // Lets the blocked handler return before the next exchange and before the server is torn
        // down.
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();

    // The reply is cut off at once, before any bound runs out. This gives the plain "Request
    // failed" of kind Failed, not a timeout.
    auto cut = exchange("cut");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "Request failed");
    EXPECT_EQ(cut.error_kind(), ErrorKind::Failed);
}

TEST(AuthSignIn, TokenReplies) {
    using Reply = FakeIdentityPlatform::TokenReply;
    // The Content-Type shared by most cases.
    const std::optional<std::string> json = std::string("application/json");
    const std::string token_body = R"({"access_token":"at-1","token_type":"Bearer"})";
    struct Case {
        const char* name;
        Reply reply;
        Result<std::string> expected;
    } cases[] = {
        {"400 with an OAuth error",
         {400, json, R"({"error":"invalid_grant","error_description":"AADSTS70008: expired.","error_codes":[70008]})"},
         Err("Failed to exchange token: Server returned error response")},
        {"401 with an empty body", {401, json, ""},
         Err("Failed to exchange token: Other error: Server returned empty error response")},
        {"500 with a page", {500, std::string("text/html"), "<html>oops</html>"},
         Err("Failed to exchange token: Failed to parse server response")},
        {"400 whose error is not a text", {400, json, R"({"error":7})"},
         Err("Failed to exchange token: Failed to parse server response")},
        {"201 with a token", {201, json, token_body}, Err("Failed to exchange token: Failed to parse server response")},
        {"200 as HTML", {200, std::string("text/html; charset=utf-8"), token_body},
         Err("Failed to exchange token: Other error: Unexpected response Content-Type: \"text/html; charset=utf-8\", "
             "expected \"application/json\"")},
        {"200 with an empty body", {200, json, ""},
         Err("Failed to exchange token: Other error: Server returned empty response body")},
        {"200 without token_type", {200, json, R"({"access_token":"at-1"})"},
         Err("Failed to exchange token: Failed to parse server response")},
        {"200 with expires_in as text", {200, json, R"({"access_token":"a","token_type":"Bearer","expires_in":"1"})"},
         Err("Failed to exchange token: Failed to parse server response")},
        {"200 not JSON", {200, json, "access_token=a"}, Err("Failed to exchange token: Failed to parse server response")},
        {"200 with upper-case JSON type", {200, std::string("Application/JSON;charset=UTF-8"), token_body},
         std::string("at-1")},
        {"200 with other members", {200, json, R"({"foo":{"x":1},"token_type":"pop","access_token":"at-2"})"},
         std::string("at-2")},
    };
    // One platform for all cases. Each set_token_reply replaces the reply that the next sign-in's
    // exchange receives.
    FakeIdentityPlatform platform;
    for (const auto& c : cases) {
        platform.set_token_reply(c.reply);
        auto outcome = sign_in(platform.base(), [](const Authorization& a) { reports("code=c&state=" + a.state)(a); });
        // Shows the error or the token on a mismatch, whichever the sign-in returned. Only on a
        // match does it compare the value.
        ASSERT_EQ(outcome.result.ok(), c.expected.ok()) << c.name << ": " << (outcome.result ? *outcome.result : outcome.result.error());
        if (c.expected) {
            EXPECT_EQ(*outcome.result, *c.expected) << c.name;
        } else {
            EXPECT_EQ(outcome.result.error(), c.expected.error()) << c.name;
        }
    }
}

// The fake server always names a type, so a reply without one is read directly.
TEST(AuthSignIn, TokenReplyWithoutContentType) {
    // The reply has no Content-Type at all, and read_token_reply takes it as a JSON token reply.
    net::Response reply;
    reply.status = 200;
    reply.body = R"({"access_token":"at-3","token_type":"Bearer"})";
    auto token = read_token_reply(reply);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->access_token, "at-3");
}

TEST(AuthSignIn, TokenEndpointUnreachable) {
    // The login base is the token endpoint's base, so the exchange meets a port where nothing
    // listens and gives "Request failed".
    const std::string base = "http://127.0.0.1:" + std::to_string(tavimor::testing::closed_port());
    auto outcome = sign_in(base, [](const Authorization& a) { reports("code=c&state=" + a.state)(a); });
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), "Failed to exchange token: Request failed");
}

TEST(AuthSignIn, BrowserThatCannotBeOpened) {
    RecordingApp app;
    std::string url;
    // The URL is recorded before the failure is returned, so the test can still read the
    // listener's port.
    app.url_opener = [&url](const std::string& opened) -> Status {
        url = opened;
        return Err("no handler for http URLs");
    };
    auto result = start_auth_flow(app, kClientId, MicrosoftEndpoints{"http://127.0.0.1:1", "http://127.0.0.1:1"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to open browser: no handler for http URLs");
    // The listener is stopped, as no browser will come back to it.
    const auto port = read_authorization(url).port;
    // Polls until the port refuses connections, rather than checking once.
    EXPECT_TRUE(tavimor::testing::comes_to_refuse_connections(port));
}

// Runs a sign-in with no file descriptor left for the listener's socket and
// exits with its error text on standard error.
[[noreturn]] void sign_in_without_descriptors() {
    // With the limit at 3, only descriptors 0 to 2 can exist, so opening the listener's socket
    // fails with "Too many open files".
    rlimit none{3, 3};
    setrlimit(RLIMIT_NOFILE, &none);
    RecordingApp app;
    auto result = start_auth_flow(app, kClientId);
    // Standard error carries only this line, which the death test's regular expression matches
    // whole.
    std::fprintf(stderr, "%s\n", result ? "<token>" : result.error().c_str());
    // _Exit ends the process at once, without running destructors or exit handlers under the
    // lowered descriptor limit. Exit code 3 marks the failure that is expected.
    std::_Exit(result ? 0 : 3);
}

TEST(AuthSignIn, ListenerThatCannotStart) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime opens a pipe of its own to check memory before
    // each report and cast check; with no descriptor left it takes valid
    // objects for invalid ones. The build without sanitizers runs this case.
    GTEST_SKIP() << "needs file descriptors that the sanitizer runtime takes";
#endif
    // The threadsafe style runs the death test in a freshly started copy of the test binary. The
    // forked child does not inherit the threads of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sign_in_without_descriptors(), ::testing::ExitedWithCode(3),
                "^Failed to start oauth server: Too many open files \\(os error 24\\)\n$");
}

// Through the command table: the build's identity platform, the argument
// error, and a sign-in that waits without holding up other commands.
TEST(AuthSignIn, CommandWaitsWithoutHoldingUpOthers) {
    // The path points to a log directory that does not exist, so read_log_file answers "No log
    // file found yet."
    RecordingApp app(std::filesystem::temp_directory_path() / "tavimor-auth-test-no-logs");
    std::promise<std::string> opened;
    app.url_opener = [&](const std::string& url) -> Status {
        opened.set_value(url);
        return {};
    };
    // The command runs on its own thread and blocks there until the report arrives.
    auto pending = std::async(std::launch::async, [&] {
        return tavimor::testing::call(app, "start_auth_flow", Json{{"clientId", kClientId}});
    });
    auto opened_future = opened.get_future();
    ASSERT_EQ(opened_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::string url = opened_future.get();
    // TAVIMOR_MS_LOGIN_BASE is the login base built into the binary. The command path uses it, not
    // a fake platform.
    EXPECT_EQ(url.rfind(std::string(TAVIMOR_MS_LOGIN_BASE) + "/common/oauth2/v2.0/authorize?response_type=code&client_id=" +
                            kClientId + "&state=",
                        0),
              0u)
        << url;

    // Other runtime commands answer while the sign-in waits for its redirect.
    auto other = tavimor::testing::call(app, "start_auth_flow", Json::object());
    ASSERT_TRUE(other.handled);
    EXPECT_EQ(other.reply.error(),
              "invalid args `clientId` for command `start_auth_flow`: command start_auth_flow missing required key clientId");
    auto log = tavimor::testing::call(app, "read_log_file", Json::object());
    EXPECT_TRUE(log.reply.ok()) << log.reply.error();
    EXPECT_EQ(log.reply.value(), "No log file found yet.");
    // The first sign-in has still not finished after the other commands have answered.
    EXPECT_NE(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);

    // An empty report ends the waiting sign-in, and the command answers with the closed-channel
    // error.
    send_raw(read_authorization(url).port, report_request(""));
    const auto answer = pending.get();
    ASSERT_TRUE(answer.handled);
    EXPECT_FALSE(answer.reply.ok());
    EXPECT_EQ(answer.reply.error(), "Failed to receive auth code: receiving on a closed channel");
}

}  // namespace
}  // namespace tavimor::auth
