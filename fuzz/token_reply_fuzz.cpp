// The reading of the token endpoint's reply: the first byte picks the status,
// the second the Content-Type, the rest is the body.
#include <set>
#include <string>

#include "auth/token.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavimor;
    static const int statuses[] = {200, 400, 401, 500, 201, 302};
    static const char* const types[] = {"application/json", "application/json; charset=utf-8", "text/html",
                                        "APPLICATION/JSON", "application/jsonx", ""};
    net::Response reply;
    reply.status = statuses[size > 0 ? data[0] % 6 : 0];
    const char* type = types[size > 1 ? data[1] % 6 : 0];
    if (*type) reply.headers.push_back({"Content-Type", type});
    if (size > 2) reply.body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (size > 1 && data[1] >= 0x80) reply.body_error = Err("transfer broke off");
    auto token = auth::read_token_reply(reply);
    if (!token) {
        // One of the fixed texts: the error never quotes the body (it may hold a token).
        static const std::set<std::string> fixed = {
            "Request failed", "Other error: Server returned empty error response", "Server returned error response",
            "Failed to parse server response", "Other error: Server returned empty response body"};
        fuzz::require(fixed.count(token.error()) ||
                          token.error().rfind("Other error: Unexpected response Content-Type: ", 0) == 0,
                      "the error is one of the reader's own texts");
    }
    return 0;
}
