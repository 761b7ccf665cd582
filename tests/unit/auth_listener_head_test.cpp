// The loopback listener's reading of one request: the head parser's limits
// (32 headers, heads cut off by the single read) and the choice between
// dropping, reporting and answering the page.
#include <gtest/gtest.h>

#include <string>

#include "loopback_listener/request_head.h"

namespace tavimor::loopback {
namespace {

// Builds count header lines of the form "<prefix><i>: v", each ended by CRLF and numbered from 0.
std::string headers_named(int count, const std::string& prefix = "X-H") {
    std::string out;
    for (int i = 0; i < count; ++i) out += prefix + std::to_string(i) + ": v\r\n";
    return out;
}

// Header values lose the spaces around them and may be empty. Headers keep their order, and bytes
// after the blank line are not read.
TEST(AuthListenerHead, ParsesTargetAndHeadersInOrder) {
    auto head = parse_request_head("GET /auth/callback?code=a&state=b HTTP/1.1\r\nHost: localhost:9\r\n"
                                   "Accept:  text/html  \r\nX-Empty:\r\n\r\nbody bytes");
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->complete);
    EXPECT_EQ(head->target, "/auth/callback?code=a&state=b");
    ASSERT_EQ(head->headers.size(), 3u);
    EXPECT_EQ(head->headers[0], (std::pair<std::string, std::string>{"Host", "localhost:9"}));
    EXPECT_EQ(head->headers[1], (std::pair<std::string, std::string>{"Accept", "text/html"}));
    EXPECT_EQ(head->headers[2].first, "X-Empty");
    EXPECT_EQ(head->headers[2].second, "");
}

// At most 32 header lines are accepted. Cutting three bytes drops the last line's "v" and CRLF, so
// the head ends inside that line. With 33 headers the 33rd line has already started and the head
// is refused; with 32, only 31 full lines remain and it parses.
TEST(AuthListenerHead, HeaderLimit) {
    struct Case {
        int headers;
        bool complete_head;
        bool parsed;
    } cases[] = {
        {32, true, true},
        {33, true, false},
        // A cut-off head that already started a 33rd header line is refused too.
        {33, false, false},
        {32, false, true},
    };
    for (const auto& c : cases) {
        std::string bytes = "GET / HTTP/1.1\r\n" + headers_named(c.headers);
        if (c.complete_head) {
            bytes += "\r\n";
        } else {
            bytes.resize(bytes.size() - 3);  // cut inside the last header's value
        }
        auto head = parse_request_head(bytes);
        EXPECT_EQ(head.has_value(), c.parsed) << c.headers << " headers, complete " << c.complete_head;
        if (head && c.complete_head) {
            EXPECT_EQ(head->headers.size(), static_cast<std::size_t>(c.headers));
        }
    }
}

// A cut-off head keeps only the header lines whose end it reached, where a line ending in a lone
// CR counts as ended. It has no target when the request line itself is cut.
TEST(AuthListenerHead, CutOffHeadKeepsItsCompleteLines) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t headers;
        bool has_target;
    } cases[] = {
        {"cut inside a value", "GET /x HTTP/1.1\r\nA: 1\r\nB: 2", 1, true},
        {"cut after a value's CR", "GET /x HTTP/1.1\r\nA: 1\r\nB: 2\r", 2, true},
        {"cut after a line end", "GET /x HTTP/1.1\r\nA: 1\r\nB: 2\r\n", 2, true},
        {"cut inside a name", "GET /x HTTP/1.1\r\nA: 1\r\nFull-U", 1, true},
        {"cut after a colon", "GET /x HTTP/1.1\r\nA: 1\r\nFull-Url:", 1, true},
        {"cut inside the target", "GET /auth/cal", 0, false},
    };
    for (const auto& c : cases) {
        auto head = parse_request_head(c.bytes);
        ASSERT_TRUE(head) << c.name;
        EXPECT_FALSE(head->complete) << c.name;
        EXPECT_EQ(head->headers.size(), c.headers) << c.name;
        EXPECT_EQ(head->target.has_value(), c.has_target) << c.name;
    }
}

// Each of these fails to parse and is dropped: empty or blank input, a first line that is not a
// request, a header without a colon, NUL bytes after the headers, and a response line.
TEST(AuthListenerHead, NotARequest) {
    for (const std::string& bytes : {std::string(), std::string("\r\n"), std::string("HELLO THERE\r\n\r\n"),
                                    std::string("GET / HTTP/1.1\r\nBad Header\r\n\r\n"),
                                    std::string("GET / HTTP/1.1\r\nA: 1\r\n\0\0\0\0", 25),
                                    std::string("HTTP/1.1 200 OK\r\n\r\n")}) {
        EXPECT_FALSE(parse_request_head(bytes)) << '"' << bytes << '"';
        EXPECT_EQ(decide(bytes, 1234).kind, Decision::Kind::Drop) << '"' << bytes << '"';
    }
}

TEST(AuthListenerHead, Decisions) {
    using Kind = Decision::Kind;
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
        std::string url_or_host;  // the reported URL, or the host the page calls
        bool cb_without_header = false;
    } cases[] = {
        {"redirect at localhost", "GET /auth/callback?code=1 HTTP/1.1\r\nHost: localhost:4321\r\n\r\n", Kind::Answer,
         "localhost"},
        {"redirect at the address", "GET /auth/callback?code=1 HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n",
         Kind::Answer, "127.0.0.1"},
        {"no Host header", "GET /auth/callback HTTP/1.1\r\n\r\n", Kind::Answer, "127.0.0.1"},
        {"host name compared exactly", "GET / HTTP/1.1\r\nhost: localhost:4321\r\n\r\n", Kind::Answer, "127.0.0.1"},
        {"favicon", "GET /favicon.ico HTTP/1.1\r\nHost: localhost:4321\r\n\r\n", Kind::Answer, "localhost"},
        {"callback path without the header", "GET /cb HTTP/1.1\r\nHost: localhost:4321\r\n\r\n", Kind::Answer,
         "localhost", true},
        {"report", "GET /cb HTTP/1.1\r\nHost: localhost:4321\r\nFull-Url: http://localhost:4321/auth/callback?a=b\r\n\r\n",
         Kind::Report, "http://localhost:4321/auth/callback?a=b"},
        {"report with an empty value", "GET /cb HTTP/1.1\r\nFull-Url:\r\n\r\n", Kind::Report, ""},
        {"header name compared exactly", "GET /cb HTTP/1.1\r\nfull-url: http://x/\r\n\r\n", Kind::Answer, "127.0.0.1",
         true},
        {"first report wins", "GET /cb HTTP/1.1\r\nFull-Url: http://a/\r\nFull-Url: http://b/\r\n\r\n", Kind::Report,
         "http://a/"},
        {"bytes that are not UTF-8", "GET /cb HTTP/1.1\r\nFull-Url: http://a/\xff\r\n\r\n", Kind::Report,
         "http://a/\xEF\xBF\xBD"},
        {"report in a head cut off after its line",
         "GET /cb HTTP/1.1\r\nFull-Url: http://a/?code=1\r\nX-Padding: aaaa", Kind::Report, "http://a/?code=1"},
        {"report cut off inside its value", "GET /cb HTTP/1.1\r\nHost: localhost:1\r\nFull-Url: http://a/?co",
         Kind::Answer, "localhost", true},
    };
    for (const auto& c : cases) {
        // Header names are matched with their case, the first Full-Url wins, and bytes in its
        // value that are not UTF-8 become U+FFFD. callback_path_without_header marks a request for
        // /cb that was answered because it had no complete Full-Url line.
        const auto d = decide(c.bytes, 4321);
        ASSERT_EQ(d.kind, c.kind) << c.name;
        EXPECT_EQ(d.callback_path_without_header, c.cb_without_header) << c.name;
        if (c.kind == Kind::Report) {
            EXPECT_EQ(d.url, c.url_or_host) << c.name;
        } else {
            EXPECT_EQ(d.answer, answer_with_page(c.url_or_host, 4321)) << c.name;
        }
    }
}

// The Content-Length must equal the byte length of the page after the blank line. The page must
// name the port's /cb URL and carry window.location.href under a Full-Url key.
TEST(AuthListenerHead, AnswerPage) {
    const std::string answer = answer_with_page("localhost", 50123);
    const std::string head_prefix = "HTTP/1.1 200 OK\r\nContent-Length: ";
    ASSERT_EQ(answer.rfind(head_prefix, 0), 0u);
    const auto blank = answer.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    const std::string page = answer.substr(blank + 4);
    EXPECT_EQ(answer.substr(head_prefix.size(), blank - head_prefix.size()), std::to_string(page.size()));
    EXPECT_EQ(page.rfind("<html><head><script>", 0), 0u);
    const std::string tail = "</script></head><body>Please return to the app.</body></html>";
    ASSERT_GE(page.size(), tail.size());
    EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
    EXPECT_NE(page.find("\"http://localhost:50123/cb\""), std::string::npos);
    EXPECT_NE(page.find("\"Full-Url\": window.location.href"), std::string::npos);
}

// head_end gives the index just past the blank line, whether lines end in CRLF or a bare LF: 16 +
// 9 + 2 = 27 for the first head and 15 + 8 + 1 = 24 for the second. Without a blank line it gives
// npos.
TEST(AuthListenerHead, HeadEnd) {
    struct Case {
        std::string bytes;
        std::size_t end;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", 27},
        {"GET / HTTP/1.1\nHost: x\n\nbody", 24},
        {"GET / HTTP/1.1\r\nHost: x\r\n", std::string::npos},
        {"", std::string::npos},
    };
    for (const auto& c : cases) EXPECT_EQ(head_end(c.bytes), c.end) << c.bytes;
}

}  // namespace
}  // namespace tavimor::loopback
