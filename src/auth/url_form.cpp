#include "auth/url_form.h"

#include <uriparser/Uri.h>

#include "lib/utf8.h"

namespace tavimor::auth {

std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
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
        if (!out.empty()) out.push_back('&');
        out += form_encode(key);
        out.push_back('=');
        out += form_encode(value);
    }
    return out;
}

Result<std::map<std::string, std::string>> query_of_url(const std::string& url) {
    UriUriA uri;
    const char* error_pos = nullptr;
    const char* first = url.data();
    const char* after_last = url.data() + url.size();
    if (uriParseSingleUriExA(&uri, first, after_last, &error_pos) != URI_SUCCESS) {
        const auto at = error_pos ? static_cast<std::size_t>(error_pos - first) : 0;
        return Err("invalid URL: syntax error at character " + std::to_string(at));
    }
    std::map<std::string, std::string> out;
    if (uri.scheme.first == nullptr) {
        uriFreeUriMembersA(&uri);
        return Err("invalid URL: relative URL without a scheme");
    }
    if (uri.query.first != nullptr && uri.query.first != uri.query.afterLast) {
        UriQueryListA* list = nullptr;
        int count = 0;
        const int rc = uriDissectQueryMallocExA(&list, &count, uri.query.first, uri.query.afterLast, URI_TRUE,
                                                URI_BR_DONT_TOUCH);
        if (rc != URI_SUCCESS) {
            uriFreeUriMembersA(&uri);
            return Err("invalid URL: the query cannot be decoded");
        }
        for (const UriQueryListA* item = list; item != nullptr; item = item->next) {
            out[utf8::lossy(item->key ? item->key : "")] = utf8::lossy(item->value ? item->value : "");
        }
        uriFreeQueryListA(list);
    }
    uriFreeUriMembersA(&uri);
    return out;
}

}  // namespace tavimor::auth
