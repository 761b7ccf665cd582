/*
 * Builds the form-encoded POSTs of the code exchange and the refresh, sends each on a fresh HTTP
 * client within its time bounds, and turns the reply into Tokens or an error text. Both grants go
 * through token_post and send_token_request, so they share headers, bounds and reply handling.
 * read_token_reply classifies the reply and marks invalid_grant as Unauthorized, which lets the
 * session layer end the sign-in.
 */
#include "auth/token.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "auth/url_form.h"
#include "lib/json_decode.h"
#include "lib/json_text.h"

namespace tavimor::auth {
namespace {

// A standard OAuth 2.0 token reply; members other than these are ignored.
struct TokenReply {
    std::string access_token;
    std::string token_type;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> refresh_token;
    std::optional<std::string> scope;

    // Built once on first use and shared; the member names match the reply's JSON keys, and only
    // access_token, refresh_token and expires_in reach Tokens.
    static const json::RecordDecoder<TokenReply>& decoder() {
        static const auto d = json::RecordDecoder<TokenReply>("TokenReply")
                                  .field("access_token", &TokenReply::access_token)
                                  .field("token_type", &TokenReply::token_type)
                                  .field("expires_in", &TokenReply::expires_in)
                                  .field("refresh_token", &TokenReply::refresh_token)
                                  .field("scope", &TokenReply::scope);
        return d;
    }
};

// A standard OAuth 2.0 error reply.
struct ErrorReply {
    std::string error;
    std::optional<std::string> error_description;
    std::optional<std::string> error_uri;

    // Decoded only from non-200 replies; a body that does not decode as this record reads as a
    // parse failure.
    static const json::RecordDecoder<ErrorReply>& decoder() {
        static const auto d = json::RecordDecoder<ErrorReply>("ErrorReply")
                                  .field("error", &ErrorReply::error)
                                  .field("error_description", &ErrorReply::error_description)
                                  .field("error_uri", &ErrorReply::error_uri);
        return d;
    }
};

// The value between double quotes, with quotes, backslashes and bytes
// outside printable ASCII escaped, so the text shows exactly what was sent.
std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (const char ch : value) {
        const auto byte = static_cast<unsigned char>(ch);
        // Escaping the quote and the backslash keeps the quoted text unambiguous: a"b shows as
        // "a\"b".
        if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out.push_back(ch);
        }
    }
    return out + "\"";
}

bool is_json_type(const std::string& content_type) {
    static constexpr std::string_view kJson = "application/json";
    // Only the first 16 characters are compared, case-insensitively, so parameters after the type
    // pass: "Application/JSON; charset=utf-8" is accepted.
    if (content_type.size() < kJson.size()) return false;
    for (std::size_t i = 0; i < kJson.size(); ++i) {
        const char c = content_type[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kJson[i]) return false;
    }
    return true;
}

}  // namespace

namespace {

// Shared by both grants, so both send the same Accept and Content-Type headers and a form-encoded
// body.
net::Request token_post(const std::string& token_url, const FormPairs& fields) {
    net::Request post = net::Request::post(token_url);
    post.header("Accept", "application/json");
    post.header("Content-Type", "application/x-www-form-urlencoded");
    post.body(form_encode(fields));
    return post;
}

}  // namespace

net::Request build_token_request(const TokenRequest& request) {
    return token_post(request.token_url, {
                                             {"grant_type", "authorization_code"},
                                             {"code", request.code},
                                             {"code_verifier", request.code_verifier},
                                             {"client_id", request.client_id},
                                             {"redirect_uri", request.redirect_uri},
                                         });
}

net::Request build_refresh_request(const RefreshRequest& request) {
    return token_post(request.token_url, {
                                             {"grant_type", "refresh_token"},
                                             {"refresh_token", request.refresh_token},
                                             {"client_id", request.client_id},
                                             {"scope", request.scope},
                                         });
}

Result<Tokens> read_token_reply(const net::Response& reply) {
    // A body that broke off is refused before the status is looked at, whatever the status.
    if (reply.body_error) return Err("Request failed");
    if (reply.status != 200) {
        if (reply.body.empty()) return Err("Other error: Server returned empty error response");
        if (auto error = json::decode_text<ErrorReply>(reply.body)) {
            // Only invalid_grant marks the grant as ended; other OAuth errors such as
            // invalid_client stay Failed, and the error code goes into the detail rather than the
            // text.
            const ErrorKind kind = error->error == "invalid_grant" ? ErrorKind::Unauthorized : ErrorKind::Failed;
            return Err("Server returned error response", kind, "the server refused the grant: " + error->error);
        }
        return Err("Failed to parse server response");
    }
    // A missing Content-Type is accepted; a present one must be JSON.
    if (const auto type = reply.header_value("Content-Type"); type && !is_json_type(*type)) {
        return Err("Other error: Unexpected response Content-Type: " + quoted(*type) + ", expected \"application/json\"");
    }
    if (reply.body.empty()) return Err("Other error: Server returned empty response body");
    auto token = json::decode_text<TokenReply>(reply.body);
    if (!token) return Err("Failed to parse server response");
    // token_type and scope are decoded but not passed on.
    return Tokens{std::move(token->access_token), std::move(token->refresh_token), token->expires_in};
}

namespace {

Result<Tokens> send_token_request(net::Request post, const RequestBounds& bounds) {
    net::HttpClient client;
    post.time_limits(bounds.connect, bounds.total);
    auto reply = client.send(post);
    // A bound that passed before the head or during the body; its detail
    // names the bound.
    const auto past_bound = [](const Err& failure) {
        return Err("Request failed: the token endpoint did not answer within the time bound (" +
                       failure.detail_or_text() + ")",
                   ErrorKind::TimedOut);
    };
    if (!reply) {
        // Only a passed time bound is reported with its detail; any other send failure becomes the
        // bare "Request failed".
        if (reply.error_kind() == ErrorKind::TimedOut) return past_bound(err(reply));
        return Err("Request failed");
    }
    // A body that stalled past its bound reads as a timeout; any other body error is left to
    // read_token_reply, which answers "Request failed".
    if (reply->body_error && reply->body_error->kind == ErrorKind::TimedOut) return past_bound(*reply->body_error);
    return read_token_reply(*reply);
}

}  // namespace

Result<Tokens> exchange_code(const TokenRequest& request, const RequestBounds& bounds) {
    return send_token_request(build_token_request(request), bounds);
}

Result<Tokens> refresh_tokens(const RefreshRequest& request, const RequestBounds& bounds) {
    return send_token_request(build_refresh_request(request), bounds);
}

}  // namespace tavimor::auth
