// The sign-in's and the calendar's text forms: form encoding, the redirect's
// query, base64url and the S256 challenge, the authorization URL and the
// RFC 3339 times of the calendar window.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "auth/calendar.h"
#include "auth/pkce.h"
#include "auth/sign_in.h"
#include "auth/url_form.h"

namespace tavimor::auth {
namespace {

// Spaces become '+', and letters, digits and "*-._" stay as they are. Every other byte, including
// '~' and each byte of a UTF-8 character, becomes %XX in uppercase hex. Pairs join as name=value
// with '&' in the given order, keeping duplicates and empty values.
TEST(AuthEncoding, FormEncode) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"User.Read Calendars.Read", "User.Read+Calendars.Read"},
        {"http://localhost:5/auth/callback", "http%3A%2F%2Flocalhost%3A5%2Fauth%2Fcallback"},
        {"a*b-c.d_e~f", "a*b-c.d_e%7Ef"},
        {"$select=a,b+c", "%24select%3Da%2Cb%2Bc"},
        {"\xC3\xA9&", "%C3%A9%26"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(form_encode(c.in), c.out) << c.in;
    EXPECT_EQ(form_encode(FormPairs{{"b", "1 2"}, {"a", ""}, {"b", "3"}}), "b=1+2&a=&b=3");
}

// Only the query of an absolute URL counts. '+' and %XX are decoded, and a later duplicate
// replaces an earlier one. A name without '=' gets an empty value and the fragment is dropped. A
// broken %XX stays as written, and decoded bytes that are not UTF-8 become U+FFFD.
TEST(AuthEncoding, RedirectQuery) {
    using Map = std::map<std::string, std::string>;
    struct Case {
        std::string url;
        Map query;
    } cases[] = {
        {"http://localhost:1/auth/callback?code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
        {"http://localhost:1/auth/callback", {}},
        {"http://localhost:1/auth/callback?", {}},
        {"http://h/?a=1&a=2", {{"a", "2"}}},
        {"http://h/?e=a+b%20c%2B%3D&flag", {{"e", "a b c+="}, {"flag", ""}}},
        {"http://h/?x=1#code=frag", {{"x", "1"}}},
        {"http://h/?bad=%FF", {{"bad", "\xEF\xBF\xBD"}}},
        {"http://h/?k=a=b", {{"k", "a=b"}}},
        // What browsers leave raw in a query means itself.
        {"http://h/?c=a|b{c}^[d]\\e`f\"<>&s=1", {{"c", "a|b{c}^[d]\\e`f\"<>"}, {"s", "1"}}},
        {"http://h/?x=%zz&y=50%", {{"x", "%zz"}, {"y", "50%"}}},
        {"http://h/?x=\xC3\xA9", {{"x", "\xC3\xA9"}}},
        {"http://h/?x=1#a#b|", {{"x", "1"}}},
        {"http://[::1]:8/auth/callback?x=[1]", {{"x", "[1]"}}},
    };
    for (const auto& c : cases) {
        auto q = query_of_url(c.url);
        ASSERT_TRUE(q) << c.url << ": " << q.error();
        EXPECT_EQ(*q, c.query) << c.url;
    }
    // A relative URL, text with a space, and the empty string all fail with an error that starts
    // with "invalid URL: ".
    for (const std::string bad : {"not a url", "/auth/callback?code=1", "http://h/a b", ""}) {
        auto q = query_of_url(bad);
        ASSERT_FALSE(q) << bad;
        EXPECT_EQ(q.error().rfind("invalid URL: ", 0), 0u) << q.error();
    }
}

// Works like base64 but uses '-' and '_' for '+' and '/' and adds no '=' padding, so "f" gives
// "Zg" rather than "Zg==".
TEST(AuthEncoding, Base64Url) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},         {"f", "Zg"},         {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"}, {"\xff\xff\xfe", "___-"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64url(c.in), c.out);
}

// S256 is the unpadded base64url form of the verifier's SHA-256 digest.
TEST(AuthEncoding, S256ChallengeOfTheRfc7636Example) {
    EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// 43 and 22 characters are the unpadded base64url lengths of 32 and 16 bytes. Twenty distinct
// values in each set show that no call repeated an earlier value.
TEST(AuthEncoding, FreshSecretsEachTime) {
    std::set<std::string> verifiers, states;
    for (int i = 0; i < 20; ++i) {
        auto pkce = make_pkce();
        auto state = make_state();
        ASSERT_TRUE(pkce && state);
        EXPECT_EQ(pkce->verifier.size(), 43u);
        EXPECT_EQ(pkce->challenge, s256_challenge(pkce->verifier));
        EXPECT_EQ(state->size(), 22u);
        EXPECT_EQ(pkce->verifier.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        verifiers.insert(pkce->verifier);
        states.insert(*state);
    }
    EXPECT_EQ(verifiers.size(), 20u);
    EXPECT_EQ(states.size(), 20u);
}

// Parameters appear in a fixed order, each value is form-encoded, and the scope adds
// offline_access after User.Read and Calendars.Read.
TEST(AuthEncoding, AuthorizationUrl) {
    EXPECT_EQ(authorization_url("https://login.example/common/oauth2/v2.0/authorize",
                                {"client id/1", "st-_", "ch_-", redirect_uri(43210)}),
              "https://login.example/common/oauth2/v2.0/authorize?response_type=code&client_id=client+id%2F1"
              "&state=st-_&code_challenge=ch_-&code_challenge_method=S256"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A43210%2Fauth%2Fcallback&scope=User.Read+Calendars.Read+offline_access");
}

// A zero fraction is left out. Otherwise the fraction is written in groups of three digits, as
// milli-, micro- or nanoseconds, and trailing zeros inside the group are kept, so 100 ms prints
// ".100".
TEST(AuthEncoding, Rfc3339Utc) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{year{2026} / March / 2} + hours(9) + minutes(15) + seconds(7);
    struct Case {
        system_clock::duration fraction;
        std::string text;
    } cases[] = {
        {nanoseconds(0), "2026-03-02T09:15:07+00:00"},
        {milliseconds(123), "2026-03-02T09:15:07.123+00:00"},
        {milliseconds(100), "2026-03-02T09:15:07.100+00:00"},
        {microseconds(123456), "2026-03-02T09:15:07.123456+00:00"},
        {microseconds(1), "2026-03-02T09:15:07.000001+00:00"},
        {nanoseconds(123456789), "2026-03-02T09:15:07.123456789+00:00"},
        {nanoseconds(1), "2026-03-02T09:15:07.000000001+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(base + c.fraction), c.text);
    // Adding 604800 seconds, which is seven days, to the last second of the year crosses into the
    // next year.
    EXPECT_EQ(rfc3339_utc(sys_days{year{2026} / December / 31} + hours(23) + minutes(59) + seconds(59) + seconds(604800)),
              "2027-01-07T23:59:59+00:00");
}

}  // namespace
}  // namespace tavimor::auth
