// Mailbox parsing and the shape of the built message.
#include <gtest/gtest.h>

#include "email/mailbox.h"
#include "email/message.h"

namespace tavimor::email {
namespace {

// Accepted forms are a bare address or "name <address>". Outer whitespace is trimmed, runs of
// spaces in a name become one, and spaces inside the brackets are dropped. Quoted names are
// unquoted with their backslash escapes removed. Non-ASCII UTF-8 passes through, and quoted local
// parts and bracketed domain literals stay whole.
TEST(EmailMailbox, ParsesNameAndAddress) {
    struct Case {
        const char* text;
        const char* name;
        const char* address;
    } cases[] = {
        {"user@example.com", "", "user@example.com"},
        {"  user@example.com\t", "", "user@example.com"},
        {"Ada Lovelace <ada@example.com>", "Ada Lovelace", "ada@example.com"},
        {"Ada   Lovelace   < ada@example.com >", "Ada Lovelace", "ada@example.com"},
        {" <ada@example.com>", "", "ada@example.com"},
        {"<ada@example.com>", "", "ada@example.com"},
        {"\"Lovelace, Ada\" <ada@example.com>", "Lovelace, Ada", "ada@example.com"},
        {"\"Ada \\\"the first\\\"\" <ada@example.com>", "Ada \"the first\"", "ada@example.com"},
        {"John Q. Public <jqp@example.com>", "John Q. Public", "jqp@example.com"},
        {"Zoë Ölund <zoë@bücher.example>", "Zoë Ölund", "zoë@bücher.example"},
        {"first.last+tag@sub.example.co.uk", "", "first.last+tag@sub.example.co.uk"},
        {"\"odd user\"@example.com", "", "\"odd user\"@example.com"},
        {"user@[192.0.2.1]", "", "user@[192.0.2.1]"},
        {"user@[IPv6:2001:db8::1]", "", "user@[IPv6:2001:db8::1]"},
        {"user@localhost", "", "user@localhost"},
    };
    // Each text must parse; the name is empty whenever the text has no display name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto m = parse_mailbox(c.text);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->name, c.name);
        EXPECT_EQ(m->address, c.address);
    }
}

// Each rejection maps to one of five fixed messages: empty parts, unbalanced brackets, a bad local
// part, a bad domain, and "Invalid input" for everything else. That covers line breaks, an
// unquoted comma or colon in the name, trailing text, an unclosed quote, and bytes that are not
// UTF-8.
TEST(EmailMailbox, RejectsWhatIsNoMailbox) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "Missing domain or user"},
        {"   ", "Missing domain or user"},
        {"user", "Missing domain or user"},
        {"@example.com", "Missing domain or user"},
        {"user@", "Missing domain or user"},
        {"Ada <>", "Missing domain or user"},
        {"Ada <ada@example.com", "Unbalanced angle bracket"},
        {"Ada ada@example.com>", "Unbalanced angle bracket"},
        {"Ada <<ada@example.com>>", "Unbalanced angle bracket"},
        {"Ada >ada@example.com<", "Unbalanced angle bracket"},
        {"us er@example.com", "Invalid email user"},
        {".user@example.com", "Invalid email user"},
        {"us..er@example.com", "Invalid email user"},
        {"us(er@example.com", "Invalid email user"},
        {"user@exa mple.com", "Invalid email domain"},
        {"user@-example.com", "Invalid email domain"},
        {"user@example..com", "Invalid email domain"},
        {"user@example.com.", "Invalid email domain"},
        {"user@exa_mple.com", "Invalid email domain"},
        {"user@[300.1.1.1]", "Invalid email domain"},
        {"Ada\r\nBcc: x@example.net <ada@example.com>", "Invalid input"},
        {"ada@example.com\n", "Invalid input"},
        {"Lovelace, Ada <ada@example.com>", "Invalid input"},
        {"Ada: <ada@example.com>", "Invalid input"},
        {"Ada <ada@example.com> more", "Invalid input"},
        {"\"Ada <ada@example.com>", "Invalid input"},
        // Bytes that are no UTF-8 would reach the header raw: in the user, the
        // domain, the display name (bare and quoted), and the fuzzer's case.
        {"OO\xfe\xffO@b.c", "Invalid input"},
        {"ada@b\xc3.example", "Invalid input"},
        {"Ada \xff <ada@example.com>", "Invalid input"},
        {"\"Ada \xed\xa0\x80\" <ada@example.com>", "Invalid input"},
        {"<ada\xc0\xaf@example.com>", "Invalid input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto m = parse_mailbox(c.text);
        // On an unexpected success, the parsed address is printed to show what slipped through.
        ASSERT_FALSE(m) << m->address;
        EXPECT_EQ(m.error(), c.error);
    }
}

// The header section, split into lines without their CRLF.
std::vector<std::string> header_lines(const std::string& data) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // Stops at the first empty line, which is the blank line between headers and body, or when no
    // CRLF remains. For example, "A: 1\r\nB: 2\r\n\r\nbody" gives {"A: 1", "B: 2"}. Text after the
    // last CRLF is never returned.
    while (true) {
        const std::size_t end = data.find("\r\n", pos);
        if (end == std::string::npos || end == pos) break;
        out.push_back(data.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

// The subject carries CR LF and bare LF followed by header-like text. The built headers must still
// be exactly the seven expected names, with no Bcc and no X. Every header line must stay within
// 998 characters and pure ASCII, and every line break must be CRLF.
TEST(EmailHtmlMessage, HeadersStayHeaders) {
    // A subject that tries to add a header; names outside ASCII.
    const std::vector<Mailbox> to = {{"", "a@example.com"}, {"Jürgen Groß", "j@example.org"}};
    auto built =
        build_html_message({"Zoë", "zoe@example.com"}, to, "Hi\r\nBcc: intruder@example.net\nX: y", "<p>body</p>\n");
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->envelope_from, "zoe@example.com");
    EXPECT_EQ(built->envelope_to, (std::vector<std::string>{"a@example.com", "j@example.org"}));

    std::vector<std::string> names;
    for (const auto& line : header_lines(built->data)) {
        EXPECT_LE(line.size(), 998u);
        // line[0] is safe because header_lines never returns an empty line. A leading space or tab
        // continues the previous header, so it has no name of its own.
        if (line[0] == ' ' || line[0] == '\t') continue;  // folded continuation
        const auto colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        names.push_back(line.substr(0, colon));
        for (unsigned char c : line) EXPECT_LT(c, 0x80) << line;  // encoded where needed
    }
    // Sorting makes the comparison independent of the order in which the headers were written.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Date", "From", "MIME-Version", "Message-Id", "Subject",
                                               "To"}));
    EXPECT_NE(built->data.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    // The body follows the blank line, and its trailing "\n" must come out as CRLF.
    EXPECT_NE(built->data.find("\r\n\r\n<p>body</p>\r\n"), std::string::npos);
    // Every LF must be preceded by CR and every CR followed by LF, across headers and body alike.
    for (std::size_t i = 0; i < built->data.size(); ++i) {
        if (built->data[i] == '\n') {
            EXPECT_TRUE(i > 0 && built->data[i - 1] == '\r') << "bare LF at " << i;
        }
        if (built->data[i] == '\r') {
            EXPECT_TRUE(i + 1 < built->data.size() && built->data[i + 1] == '\n') << "bare CR at " << i;
        }
    }
}

// An empty recipient list is refused with this exact text rather than building a message with no
// destination.
TEST(EmailHtmlMessage, NeedsARecipient) {
    auto built = build_html_message({"", "zoe@example.com"}, {}, "s", "b");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "missing destination address, invalid envelope");
}

}  // namespace
}  // namespace tavimor::email
