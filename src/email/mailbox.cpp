/*
 * Parses one mailbox from text, either a bare address or a display name followed by an address in
 * angle brackets. parse_mailbox first rejects text that is not UTF-8 or holds control characters,
 * then trims it. It then finds the angle brackets that lie outside quoted strings. A bare address
 * goes to parse_addr_spec; otherwise the text before "<" goes to parse_display_name and the text
 * inside the brackets to parse_addr_spec. scan_quoted is the one reader of quoted strings for all
 * three steps. Every failure is one of the five error texts.
 */
#include "email/mailbox.h"

#include <arpa/inet.h>

#include "lib/utf8.h"

#include <cstring>
#include <optional>
#include <vector>

namespace tavimor::email {
namespace {

constexpr const char* kMissingParts = "Missing domain or user";
constexpr const char* kUnbalanced = "Unbalanced angle bracket";
constexpr const char* kInvalidUser = "Invalid email user";
constexpr const char* kInvalidDomain = "Invalid email domain";
constexpr const char* kInvalidInput = "Invalid input";

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

// atext of RFC 5322, widened by RFC 6532 to every byte of a UTF-8 sequence.
bool is_atext(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The c != 0 test is needed because strchr would find the terminating NUL for a zero byte.
    return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// Only blanks and tabs are trimmed; parse_mailbox has already rejected every other control
// character.
std::string_view trim_wsp(std::string_view s) {
    while (!s.empty() && is_wsp(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_wsp(s.back())) s.remove_suffix(1);
    return s;
}

// The end (one past the closing quote) of the quoted string that starts at
// s[begin], or none when it is not terminated. Appends its value to `value`.
std::optional<std::size_t> scan_quoted(std::string_view s, std::size_t begin, std::string* value) {
    // A backslash passes the next byte into `value` without itself. Example: "\"a\\\"b\"" gives
    // the value a"b. A backslash as the last byte, or a missing closing quote, gives none.
    for (std::size_t i = begin + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            if (++i >= s.size()) return std::nullopt;
            if (value) *value += s[i];
        } else if (s[i] == '"') {
            return i + 1;
        } else if (value) {
            *value += s[i];
        }
    }
    return std::nullopt;
}

// dot-atom: atoms of atext joined by single dots.
bool is_dot_atom(std::string_view s) {
    if (s.empty() || s.front() == '.' || s.back() == '.') return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            // s[i + 1] is in range here, because the last byte is known not to be a dot. So "a..b"
            // fails and "a.b" passes.
            if (s[i + 1] == '.') return false;
        } else if (!is_atext(s[i])) {
            return false;
        }
    }
    return true;
}

bool is_host_name(std::string_view s) {
    // The whole name may be at most 253 bytes and each label at most 63. A label holds letters,
    // digits, hyphens or any byte of 0x80 and above, and must not start or end with a hyphen. An
    // empty label fails, so "a..b" and "example.com." are both rejected.
    if (s.empty() || s.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view label = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char ch : label) {
            const auto c = static_cast<unsigned char>(ch);
            const bool ok =
                c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// "[192.0.2.1]" or "[IPv6:2001:db8::1]".
bool is_address_literal(std::string_view s) {
    if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
    // The inner text is copied so that inet_pton gets a NUL-terminated string. The 16-byte buffer
    // holds an IPv6 address.
    std::string inner(s.substr(1, s.size() - 2));
    unsigned char buf[16];
    if (inner.rfind("IPv6:", 0) == 0) return inet_pton(AF_INET6, inner.c_str() + 5, buf) == 1;
    return inet_pton(AF_INET, inner.c_str(), buf) == 1;
}

Result<std::string> parse_addr_spec(std::string_view s) {
    if (s.empty()) return Err(kMissingParts);
    std::size_t at;
    // For a quoted user, the "@" must directly follow the closing quote. For an unquoted user, the
    // last "@" splits the text; "a@b@c" leaves the user "a@b", which fails the dot-atom test
    // because "@" is no atext.
    if (s.front() == '"') {
        auto end = scan_quoted(s, 0, nullptr);
        if (!end) return Err(kInvalidUser);
        at = *end;
        // Example: "\"a b\"x@y" fails with kInvalidUser, while "\"a b\"" with nothing after the
        // quote fails with kMissingParts.
        if (at >= s.size() || s[at] != '@') return Err(at >= s.size() ? kMissingParts : kInvalidUser);
    } else {
        at = s.rfind('@');
        if (at == std::string_view::npos) return Err(kMissingParts);
    }
    const std::string_view user = s.substr(0, at);
    const std::string_view domain = s.substr(at + 1);
    if (user.empty() || domain.empty()) return Err(kMissingParts);
    if (user.front() != '"' && !is_dot_atom(user)) return Err(kInvalidUser);
    if (!is_host_name(domain) && !is_address_literal(domain)) return Err(kInvalidDomain);
    // The address is kept as written, with any quotes of the user part intact.
    return std::string(s);
}

// A phrase: words (atoms or quoted strings) and dots, separated by blanks.
// Its value joins the words with single blanks.
Result<std::string> parse_display_name(std::string_view s) {
    // Runs of blanks between words collapse to one blank, and leading and trailing blanks vanish.
    // Blanks inside quotes are kept. Example: "  \"Ann  B\"   Lee " gives "Ann  B Lee". Adjacent
    // words with no blank between them join directly, so "\"A\"B" gives "AB".
    std::string value;
    bool pending_blank = false;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (is_wsp(c)) {
            pending_blank = true;
            ++i;
            continue;
        }
        if (pending_blank && !value.empty()) value += ' ';
        pending_blank = false;
        if (c == '"') {
            auto end = scan_quoted(s, i, &value);
            if (!end) return Err(kInvalidInput);
            i = *end;
        } else if (is_atext(c) || c == '.') {
            value += c;
            ++i;
        } else {
            // Specials such as ",", ";", "@" or "(" end the parse here.
            return Err(kInvalidInput);
        }
    }
    return value;
}

}  // namespace

Result<Mailbox> parse_mailbox(std::string_view text) {
    // Names and addresses reach the message's header as they are (RFC 6532),
    // so bytes that are no UTF-8 would make a header no mail reader can read.
    if (!utf8::is_valid(text)) return Err(kInvalidInput);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The tab survives because it can separate words. CR, LF, every other byte below 0x20, and
        // DEL are rejected.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return Err(kInvalidInput);
    }
    const std::string_view s = trim_wsp(text);

    // Angle brackets outside quoted strings.
    std::vector<std::size_t> opens, closes;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') {
            auto end = scan_quoted(s, i, nullptr);
            if (!end) return Err(kInvalidInput);
            // Setting i to *end - 1 makes the loop's ++i land just past the closing quote, so a
            // "<" inside a quoted name is not counted.
            i = *end - 1;
        } else if (s[i] == '<') {
            opens.push_back(i);
        } else if (s[i] == '>') {
            closes.push_back(i);
        }
    }

    if (opens.empty() && closes.empty()) {
        auto address = parse_addr_spec(s);
        if (!address) return err(address);
        return Mailbox{{}, std::move(address).value()};
    }
    // Example: "a <b@c> <d@e>" has two "<" and fails, and "a > b <" fails because its ">" comes
    // first.
    if (opens.size() != 1 || closes.size() != 1 || closes[0] < opens[0]) return Err(kUnbalanced);
    // The ">" must be the last character of the trimmed text, so any text after it fails.
    if (closes[0] != s.size() - 1) return Err(kInvalidInput);

    // "<a@b>" gives an empty name, the same as a bare address. Blanks inside the brackets are
    // trimmed, and "<>" fails with kMissingParts.
    auto name = parse_display_name(s.substr(0, opens[0]));
    if (!name) return err(name);
    auto address = parse_addr_spec(trim_wsp(s.substr(opens[0] + 1, closes[0] - opens[0] - 1)));
    if (!address) return err(address);
    return Mailbox{std::move(name).value(), std::move(address).value()};
}

}  // namespace tavimor::email
