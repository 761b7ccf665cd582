/*
 * Encodes keys and values as form data and reads the query of a redirect URL back into a map. The
 * pairs overload of form_encode calls the single-text form_encode for each key and each value.
 * query_of_url first passes the received URL through escape_browser_characters, so that
 * uriparser's strict parse accepts what browsers send raw. It then has uriparser split and decode
 * the query. Calls share no state.
 */
#include "auth/url_form.h"

#include <uriparser/Uri.h>

#include <cstring>

#include "lib/utf8.h"

namespace tavimor::auth {

// Example: "a b/é" gives "a+b%2F%C3%A9". Each byte of a multi-byte UTF-8 character is escaped on
// its own, high nibble first.
std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // This is only a lower bound, since every escaped byte takes three characters.
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                          byte == '*' || byte == '-' || byte == '.' || byte == '_';
        if (kept) {
            out.push_back(ch);
        } else if (byte == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string form_encode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // "&" goes before every pair but the first, so an empty vector gives "". An empty value
        // still writes "=", so {{"a", ""}} gives "a=".
        if (!out.empty()) out.push_back('&');
        out += form_encode(key);
        out.push_back('=');
        out += form_encode(value);
    }
    return out;
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string escape_browser_characters(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    // Only what follows the authority is touched: the scheme and host are copied unchanged. A URL
    // with no "://", or with nothing after the host, is returned as it is.
    const auto rest = url.find_first_of("/?#", scheme_end + 3);
    if (rest == std::string::npos) return url;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = url.substr(0, rest);
    bool in_fragment = false;
    for (std::size_t i = rest; i < url.size(); ++i) {
        const char c = url[i];
        const auto byte = static_cast<unsigned char>(c);
        // The NUL check is needed because strchr would match the string's own terminator for '\0'.
        bool escape = byte >= 0x80 || (c != '\0' && std::strchr("\"<>\\^`{|}[]", c) != nullptr);
        if (c == '#') {
            escape = in_fragment;
            in_fragment = true;
        }
        // This overrides the rules above: "%41" stays as it is, while "%zz" becomes "%25zz".
        if (c == '%') escape = !(i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]));
        if (escape) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

Result<std::map<std::string, std::string>> query_of_url(const std::string& received) {
    // Browsers leave some characters raw that RFC 3986 does not allow; they
    // mean themselves, so they are escaped before the strict parse.
    const std::string url = escape_browser_characters(received);
    UriUriA uri;
    const char* error_pos = nullptr;
    const char* first = url.data();
    const char* after_last = url.data() + url.size();
    if (uriParseSingleUriExA(&uri, first, after_last, &error_pos) != URI_SUCCESS) {
        // The position counts characters of the escaped text, which is longer than `received`
        // wherever characters were escaped.
        const auto at = error_pos ? static_cast<std::size_t>(error_pos - first) : 0;
        return Err("invalid URL: syntax error at character " + std::to_string(at));
    }
    std::map<std::string, std::string> out;
    // A relative reference parses successfully but has no scheme, so it is rejected here.
    if (uri.scheme.first == nullptr) {
        uriFreeUriMembersA(&uri);
        return Err("invalid URL: relative URL without a scheme");
    }
    // A bare "?" with nothing after it gives an empty map, the same as having no query at all.
    if (uri.query.first != nullptr && uri.query.first != uri.query.afterLast) {
        UriQueryListA* list = nullptr;
        int count = 0;
        // URI_TRUE turns "+" into a blank, matching form_encode. URI_BR_DONT_TOUCH leaves decoded
        // line breaks as they are.
        const int rc = uriDissectQueryMallocExA(&list, &count, uri.query.first, uri.query.afterLast, URI_TRUE,
                                                URI_BR_DONT_TOUCH);
        if (rc != URI_SUCCESS) {
            uriFreeUriMembersA(&uri);
            return Err("invalid URL: the query cannot be decoded");
        }
        for (const UriQueryListA* item = list; item != nullptr; item = item->next) {
            // A key without "=" has a null value and gets "". Because this assigns into a map, the
            // last of any duplicate keys wins.
            out[utf8::lossy(item->key ? item->key : "")] = utf8::lossy(item->value ? item->value : "");
        }
        uriFreeQueryListA(list);
    }
    uriFreeUriMembersA(&uri);
    return out;
}

}  // namespace tavimor::auth
