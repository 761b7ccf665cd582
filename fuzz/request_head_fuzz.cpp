// The redirect listener's reading of one connection: the HTTP request head
// and the decision taken on it.
#include "fuzz_support.h"
#include "loopback_listener/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavimor;
    const std::string_view bytes = fuzz::as_text(data, size);
    if (auto head = loopback::parse_request_head(bytes)) {
        fuzz::require(head->headers.size() <= loopback::kMaxHeaders, "the header count is bounded");
    }
    const auto decision = loopback::decide(bytes, 43210);
    if (decision.kind == loopback::Decision::Kind::Answer) {
        fuzz::require(decision.answer.rfind("HTTP/1.1 ", 0) == 0, "an answer is an HTTP/1.1 response");
    }
    return 0;
}
