// The mailbox parser and the message builder: the input's fields are a
// sender, a recipient, a subject and an HTML body. A message that is built
// carries exactly the builder's own headers, whatever the names and the
// subject hold, its lines end in CRLF, its head is UTF-8 (a mailbox with
// bytes that are no UTF-8 is refused) and every encoded word of the head
// (outside the addresses, which are written as given) is at most 75
// characters long.
#include <set>
#include <string>

#include "email/mailbox.h"
#include "email/message.h"
#include "fuzz_support.h"
#include "lib/utf8.h"

namespace {

// The names of the header lines (not continuations) of a message's head.
std::multiset<std::string> header_names(const std::string& head) {
    std::multiset<std::string> names;
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(at, end - at);
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') names.insert(line.substr(0, line.find(':')));
        at = end + 2;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavimor;
    const auto f = fuzz::fields(fuzz::as_text(data, size), 4);
    auto from = email::parse_mailbox(f[0]);
    auto to = email::parse_mailbox(f[1]);
    if (!from || !to) return 0;
    for (const auto* m : {&*from, &*to}) {
        fuzz::require(utf8::is_valid(m->name) && utf8::is_valid(m->address), "an accepted mailbox is UTF-8",
                      m->name + " <" + m->address + ">");
    }
    auto message = email::build_html_message(*from, {*to}, f[2], f[3]);
    if (!message) return 0;
    const std::string& text = message->data;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\n') fuzz::require(k > 0 && text[k - 1] == '\r', "every line ends in CRLF");
        if (text[k] == '\r') fuzz::require(k + 1 < text.size() && text[k + 1] == '\n', "no bare carriage return");
    }
    const std::size_t head_end = text.find("\r\n\r\n");
    fuzz::require(head_end != std::string::npos, "the head ends in a blank line");
    fuzz::require(utf8::is_valid(std::string_view(text).substr(0, head_end)), "the head is UTF-8",
                  text.substr(0, head_end));
    std::multiset<std::string> names = header_names(text.substr(0, head_end + 2));
    names.erase("Content-Transfer-Encoding");  // absent for 7bit bodies
    const std::multiset<std::string> expected = {"From",       "To",           "Subject",     "Date",
                                                 "Message-Id", "MIME-Version", "Content-Type"};
    fuzz::require(names == expected, "the head holds the builder's headers only, each once",
                  text.substr(0, head_end));
    // The encoded words are the builder's own: "=?utf-8?b?" ... "?=". An
    // address is written as it was given, and "=?" may be part of its local
    // part (readers never decode there), so the addresses are masked first:
    // every place of each, found in the head as written (one address may be
    // part of the other, which masking it first would hide).
    const std::string written = text.substr(0, head_end);
    std::string head = written;
    for (const auto* m : {&*from, &*to}) {
        if (m->address.empty()) continue;
        for (std::size_t at = written.find(m->address); at != std::string::npos; at = written.find(m->address, at + 1))
            head.replace(at, m->address.size(), m->address.size(), 'x');
    }
    for (std::size_t at = head.find("=?utf-8?b?"); at != std::string::npos; at = head.find("=?utf-8?b?", at + 1)) {
        const std::size_t end = head.find("?=", at + 10);
        fuzz::require(end != std::string::npos && end + 2 - at <= 75, "every encoded word is at most 75 characters",
                      head.substr(at, 120));
    }
    return 0;
}
