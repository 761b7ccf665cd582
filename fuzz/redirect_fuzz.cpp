// The reading of the redirect that the browser reports after sign-in: the
// URL's query as form data, and the checks that yield the code. The input's
// fields are the URL and the state that was sent.
#include "auth/sign_in.h"
#include "auth/url_form.h"
#include "fuzz_support.h"
#include "lib/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavimor;
    const auto f = fuzz::fields(fuzz::as_text(data, size), 2);
    if (auto query = auth::query_of_url(f[0])) {
        for (const auto& [key, value] : *query) {
            fuzz::require(utf8::is_valid(key) && utf8::is_valid(value), "decoded query fields are UTF-8");
        }
    }
    if (auto code = auth::code_from_redirect(f[0], f[1])) {
        auto query = auth::query_of_url(f[0]);
        fuzz::require(query.ok() && query->count("code") && query->at("code") == *code,
                      "the code is the query's code");
    }
    return 0;
}
