// What the listener does with the bytes of one connection: parsing the
// request head and choosing the answer. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavimor::loopback {

// The most bytes of one request head that the listener reads; a browser's
// redirect with a long query fits many times over.
inline constexpr std::size_t kHeadLimit = 16384;
inline constexpr std::size_t kMaxHeaders = 32;

struct RequestHead {
    // The request target, when the request line was read whole.
    std::optional<std::string> target;
    // The complete header lines in their order, names and values as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    // Whether the head ended (blank line) within the bytes.
    bool complete = false;
};

// Parses `bytes` as the head of an HTTP request. A head cut off by the end of
// the bytes is kept as far as it goes: its request target when the request
// line was read whole, and the headers whose lines were read whole. None when
// the bytes hold no request, are not valid HTTP, or start a header line
// after `max_headers` headers.
std::optional<RequestHead> parse_request_head(std::string_view bytes, std::size_t max_headers = kMaxHeaders);

// The page that sends the browser's location back to the listener at
// `host`:`port` in the "Full-Url" header of a fetch of "/cb", as a whole
// HTTP/1.1 answer with its Content-Length.
std::string answer_with_page(const std::string& host, std::uint16_t port);

struct Decision {
    enum class Kind {
        Drop,    // close without an answer and go on
        Report,  // close without an answer; hand `url` on (none when empty) and stop
        Answer,  // write `answer` and go on
    };
    Kind kind = Kind::Drop;
    std::string url;
    std::string answer;
    // A request for "/cb" that lacked the "Full-Url" header.
    bool callback_path_without_header = false;
};

// The page that tells the browser that the sign-in failed because its
// request was too long, as a whole HTTP/1.1 431 answer.
std::string answer_head_too_long();

// Where the request head in `bytes` ends: the index just past the blank line
// that ends it, or npos while it has not ended.
std::size_t head_end(std::string_view bytes);

// Decides what the listener on `port` does with the bytes of one request head.
Decision decide(std::string_view bytes, std::uint16_t port);

}  // namespace tavimor::loopback
