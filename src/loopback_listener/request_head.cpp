#include "loopback_listener/request_head.h"

#include <http_parser.h>

#include <algorithm>

#include "lib/utf8.h"

namespace tavimor::loopback {
namespace {

// What the parser's callbacks collect while they walk the bytes.
struct Collector {
    std::string_view bytes;
    std::size_t max_headers = kMaxHeaders;

    bool started = false;
    std::string target;
    // Points into `bytes` just past the last target piece; comparing it with the end of the bytes
    // tells a whole target from a cut one.
    const char* target_end = nullptr;

    std::vector<std::pair<std::string, std::string>> headers;
    // The header line being read: its name, its value so far, and where the
    // value's bytes ended (the parser stops a value at its line end).
    bool in_header = false;
    bool in_name = false;
    bool has_value = false;
    std::string name;
    std::string value;
    const char* value_end = nullptr;

    bool complete = false;

    void finish_header() {
        if (!in_header) return;
        headers.emplace_back(std::move(name), std::move(value));
        name.clear();
        value.clear();
        in_header = in_name = has_value = false;
    }
};

Collector& collector(http_parser* parser) { return *static_cast<Collector*>(parser->data); }

int on_message_begin(http_parser* parser) {
    collector(parser).started = true;
    return 0;
}

int on_url(http_parser* parser, const char* at, std::size_t length) {
    auto& c = collector(parser);
    c.target.append(at, length);
    c.target_end = at + length;
    return 0;
}

int on_header_field(http_parser* parser, const char* at, std::size_t length) {
    auto& c = collector(parser);
    // A name may arrive in several pieces; in_name stays true until a value piece comes, so later
    // pieces extend the same name.
    if (!c.in_name) {
        // A new header line begins; the previous one ended with its line end.
        c.finish_header();
        // A nonzero return makes http_parser stop with an error; with max_headers 32 and 32
        // headers stored, the 33rd name fails the whole parse.
        if (c.headers.size() >= c.max_headers) return 1;
        c.in_header = c.in_name = true;
    }
    c.name.append(at, length);
    return 0;
}

int on_header_value(http_parser* parser, const char* at, std::size_t length) {
    auto& c = collector(parser);
    c.in_name = false;
    c.has_value = true;
    c.value.append(at, length);
    c.value_end = at + length;
    return 0;
}

int on_headers_complete(http_parser* parser) {
    auto& c = collector(parser);
    c.finish_header();
    c.complete = true;
    // Only the head matters: stop before any body.
    http_parser_pause(parser, 1);
    return 0;
}

std::string trim_trailing_blanks(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

}  // namespace

std::optional<RequestHead> parse_request_head(std::string_view bytes, std::size_t max_headers) {
    Collector c;
    c.bytes = bytes;
    c.max_headers = max_headers;

    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_message_begin = on_message_begin;
    settings.on_url = on_url;
    settings.on_header_field = on_header_field;
    settings.on_header_value = on_header_value;
    settings.on_headers_complete = on_headers_complete;

    http_parser parser;
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &c;
    http_parser_execute(&parser, &settings, bytes.data(), bytes.size());
    const auto error = HTTP_PARSER_ERRNO(&parser);
    // Any parser error other than the pause gives none, including the stop for too many headers.
    if (error != HPE_OK && error != HPE_PAUSED) return std::nullopt;
    if (!c.started) return std::nullopt;

    const char* end = bytes.data() + bytes.size();
    // A header cut off by the end is kept only when bytes follow its value, meaning its line end
    // was read; otherwise its value may be partial.
    if (!c.complete && c.in_header && c.has_value && c.value_end < end) c.finish_header();

    RequestHead head;
    head.complete = c.complete;
    // The target is whole once the blank after it was read.
    if (c.target_end != nullptr && c.target_end < end) head.target = std::move(c.target);
    head.headers.reserve(c.headers.size());
    // Only trailing blanks and tabs are trimmed from values; names stay as sent.
    for (auto& [name, value] : c.headers) head.headers.emplace_back(std::move(name), trim_trailing_blanks(std::move(value)));
    return head;
}

std::string answer_with_page(const std::string& host, std::uint16_t port) {
    const std::string page =
        "<html><head><script>fetch(\"http://" + host + ":" + std::to_string(port) +
        "/cb\", {headers: {\"Full-Url\": window.location.href}}).catch(function () {});</script>"
        "</head><body>Please return to the app.</body></html>";
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
}

std::string answer_head_too_long() {
    const std::string page =
        "<html><head></head><body>The sign-in could not be completed: the address the browser came back with "
        "is too long. Please return to the app.</body></html>";
    return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
}

std::size_t head_end(std::string_view bytes) {
    const std::size_t crlf = bytes.find("\r\n\r\n");
    const std::size_t lf = bytes.find("\n\n");
    const std::size_t at_crlf = crlf == std::string_view::npos ? crlf : crlf + 4;
    const std::size_t at_lf = lf == std::string_view::npos ? lf : lf + 2;
    // npos is the largest size_t, so any terminator found wins. For "GET / HTTP/1.1\n\n", crlf is
    // npos and lf is 14, giving 16.
    return std::min(at_crlf, at_lf);
}

Decision decide(std::string_view bytes, std::uint16_t port) {
    Decision decision;
    const auto head = parse_request_head(bytes);
    if (!head) return decision;

    bool addressed_to_localhost = false;
    for (const auto& [name, value] : head->headers) {
        // Names are matched case-sensitively, and the first "Full-Url" ends the search, so Host
        // lines after it are never looked at.
        if (name == "Full-Url") {
            decision.kind = Decision::Kind::Report;
            decision.url = utf8::lossy(value);
            return decision;
        }
        // "localhost:8080" counts as localhost; any other Host value, or none, makes the page
        // fetch from 127.0.0.1.
        if (name == "Host" && value.starts_with("localhost")) addressed_to_localhost = true;
    }
    decision.kind = Decision::Kind::Answer;
    // A target cut off or missing is empty and never equals "/cb".
    decision.callback_path_without_header = head->target == "/cb";
    decision.answer = answer_with_page(addressed_to_localhost ? "localhost" : "127.0.0.1", port);
    return decision;
}

}  // namespace tavimor::loopback
