#include "email/header_text.h"

#include <algorithm>
#include <cstring>

namespace tavimor::email {
namespace {

// A folded line stays within this many characters where the words allow.
constexpr std::size_t kFoldAt = 78;
// Plain or quoted text longer than this is encoded instead, so that even an
// unbreakable word keeps its line under the hard limit of 998.
constexpr std::size_t kLongestPlainWord = 900;
// The longest encoded word readers must take: "=?utf-8?b?" and "?=" around
// at most 60 base64 characters, which carry 45 bytes of text.
constexpr std::size_t kLongestEncodedWord = 75;
constexpr std::size_t kEncodedWordFrame = 12;

// The most bytes of text an encoded word of at most `room` characters holds.
std::size_t bytes_for_room(std::size_t room) {
    const std::size_t characters = std::min(room, kLongestEncodedWord);
    return characters < kEncodedWordFrame + 4 ? 0 : 3 * ((characters - kEncodedWordFrame) / 4);
}

bool is_atext(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

bool is_printable_ascii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// Single blanks between non-empty words only: splitting at blanks and joining
// with blanks gives the text back.
bool has_plain_blanks(std::string_view text) {
    return !text.empty() && text.front() != ' ' && text.back() != ' ' && text.find("  ") == std::string_view::npos;
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

bool words_fit(const std::vector<std::string>& words) {
    return std::all_of(words.begin(), words.end(), [](const std::string& w) { return w.size() <= kLongestPlainWord; });
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return out;
}

// The length of the UTF-8 character that starts at `i`; 1 for a byte that
// starts none, so that ill-formed text is still split somewhere.
std::size_t char_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + n > text.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// Encoded words that together decode to `text`; each holds whole characters
// and is at most kLongestEncodedWord long, the first at most `first_room`
// (what is left of the header's first line) where that holds a character.
// A word that must end inside the text ends after a blank of the text where
// it holds one: readers that (against RFC 2047) keep the blank between two
// encoded words of a display name then show a wider blank, not one inside a
// word.
std::vector<std::string> encoded_words(std::string_view text, std::size_t first_room) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t limit = bytes_for_room(words.empty() ? first_room : kLongestEncodedWord);
        if (limit < char_length(text, start)) limit = bytes_for_room(kLongestEncodedWord);
        std::size_t end = start;
        std::size_t after_blank = start;
        while (end < text.size()) {
            const std::size_t n = char_length(text, end);
            if (end + n - start > limit) break;
            end += n;
            if (text[end - 1] == ' ') after_blank = end;
        }
        if (end < text.size() && after_blank > start && after_blank - start >= (end - start) / 2) end = after_blank;
        words.push_back("=?utf-8?b?" + base64(text.substr(start, end - start)) + "?=");
        start = end;
    }
    return words;
}

// What is left of a header's first line after its name and ": ".
std::size_t first_line_room(std::string_view header_name) {
    const std::size_t used = header_name.size() + 2;
    return used < kFoldAt ? kFoldAt - used : 0;
}

// `words` joined by blanks, each blank turned into a fold where the line
// would grow past kFoldAt; the header's name and ": " count on the first line.
std::string fold(std::string_view name, const std::vector<std::string>& words) {
    std::string out;
    std::size_t line = name.size() + 2;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            if (line + 1 + words[i].size() > kFoldAt) {
                out += "\n ";
                line = 1;
            } else {
                out += ' ';
                ++line;
            }
        }
        out += words[i];
        line += words[i].size();
    }
    return out;
}

// The display name as words: atoms, one quoted string, or encoded words,
// the first of these at most `first_room` long where it can be.
std::vector<std::string> phrase_words(std::string_view name, std::size_t first_room) {
    const bool no_encoded_look = name.find("=?") == std::string_view::npos;
    const bool atoms = no_encoded_look && has_plain_blanks(name) &&
                       std::all_of(name.begin(), name.end(), [](char c) { return c == ' ' || is_atext(c); });
    if (atoms) {
        auto words = words_of(name);
        if (words_fit(words)) return words;
    }
    const bool quotable = no_encoded_look && name.size() <= kLongestPlainWord &&
                          std::all_of(name.begin(), name.end(), [](char c) { return is_printable_ascii(c); });
    if (quotable) {
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return {quoted + "\""};
    }
    return encoded_words(name, first_room);
}

}  // namespace

std::string unstructured_value(std::string_view name, std::string_view text) {
    if (text.empty()) return {};
    const bool plain = text.find("=?") == std::string_view::npos && has_plain_blanks(text) &&
                       std::all_of(text.begin(), text.end(), [](char c) { return is_printable_ascii(c); });
    if (plain) {
        auto words = words_of(text);
        if (words_fit(words)) return fold(name, words);
    }
    return fold(name, encoded_words(text, first_line_room(name)));
}

std::string address_list_value(std::string_view name, const std::vector<Mailbox>& mailboxes) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < mailboxes.size(); ++i) {
        const Mailbox& m = mailboxes[i];
        const std::string separator = i + 1 < mailboxes.size() ? "," : "";
        if (m.name.empty()) {
            words.push_back(m.address + separator);
            continue;
        }
        auto name_words = phrase_words(m.name, words.empty() ? first_line_room(name) : kLongestEncodedWord);
        words.insert(words.end(), name_words.begin(), name_words.end());
        words.push_back("<" + m.address + ">" + separator);
    }
    return fold(name, words);
}

}  // namespace tavimor::email
