// The parts of the HTTP client that need no network: building requests,
// reading replies, status phrases and URL encoding.
#include <cctype>

#include "lib/json_text.h"
#include "lib/utf8.h"
#include "net/http_client.h"

namespace tavimor::net {

// Each part gets its own shared copy of the value, so Part::data is never null. The file name and
// content type stay empty, and that is what marks a text part apart from a file part.
MultipartForm& MultipartForm::text(std::string name, std::string value) {
    parts_.push_back(Part{std::move(name), std::make_shared<const std::string>(std::move(value)), std::nullopt,
                          std::nullopt});
    return *this;
}

MultipartForm& MultipartForm::file(std::string name, std::shared_ptr<const std::string> bytes, std::string file_name,
                                   std::string content_type) {
    // A null pointer becomes an empty string, which keeps Part::data non-null; the part then goes
    // out as an empty file.
    if (!bytes) bytes = std::make_shared<const std::string>();
    parts_.push_back(Part{std::move(name), std::move(bytes), std::move(file_name), std::move(content_type)});
    return *this;
}

// Only stores the method and URL; checks on the URL, scheme and headers happen in send().
Request::Request(std::string method, std::string url) : method_(std::move(method)), url_(std::move(url)) {}

Request& Request::header(std::string name, std::string value) {
    // Headers are appended unchecked and in order, and a repeated name stays as a separate entry.
    // A bad name or value surfaces only when send() runs.
    headers_.push_back(Header{std::move(name), std::move(value)});
    return *this;
}

// Both this and progress_limits set connect_limit_, so the later call decides the connect bound.
// Each leaves the other's own field alone, so calling both keeps a total bound and a stall bound.
Request& Request::time_limits(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
    connect_limit_ = connect;
    total_limit_ = total;
    return *this;
}

Request& Request::progress_limits(std::chrono::milliseconds connect, std::chrono::seconds stall) {
    connect_limit_ = connect;
    stall_limit_ = stall;
    return *this;
}

// The token is appended as is; a line feed in it is caught by header validation in send().
Request& Request::bearer_auth(const std::string& token) { return header("Authorization", "Bearer " + token); }

// Every body setter overwrites body_kind_, so the last one called decides the body that is sent.
Request& Request::body(std::string bytes) {
    body_kind_ = BodyKind::Raw;
    body_ = std::move(bytes);
    return *this;
}

Request& Request::json(const Json& value) {
    body_kind_ = BodyKind::Json;
    // An indent of -1 gives compact text. The replace handler turns invalid UTF-8 in strings into
    // U+FFFD instead of throwing.
    body_ = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return *this;
}

Request& Request::form(std::vector<std::pair<std::string, std::string>> fields) {
    body_kind_ = BodyKind::Form;
    // Clearing first drops any earlier body. Example: {{"a b","1&2"}} gives "a%20b=1%262". An
    // empty list gives an empty body of kind Form.
    body_.clear();
    for (const auto& [key, value] : fields) {
        // Every pair writes at least "=", so the body is non-empty after the first pair and "&"
        // lands only between pairs, even for empty keys.
        if (!body_.empty()) body_ += '&';
        body_ += query_component(key);
        body_ += '=';
        body_ += query_component(value);
    }
    return *this;
}

Request& Request::multipart(MultipartForm form) {
    body_kind_ = BodyKind::Multipart;
    // body_bytes() is empty for Multipart; the parts live in form_. Later body kinds leave form_
    // in place, and body_kind_ decides which one is used.
    body_.clear();
    form_ = std::move(form);
    return *this;
}

Result<std::string> Response::text() const {
    // A broken or capped body is never decoded; the stored error is returned unchanged.
    if (body_error) return *body_error;
    return utf8::lossy(body);
}

Result<Json> Response::json() const {
    if (body_error) return *body_error;
    auto value = json::parse_text(body);
    if (!value) return Err("error decoding response body: " + value.error());
    return value;
}

std::optional<std::string> Response::header_value(std::string_view name) const {
    for (const auto& h : headers) {
        // The length check skips most names cheaply. Bytes are compared one by one through
        // std::tolower, so "content-type" matches "Content-Type". The first matching header wins
        // even if later ones share the name.
        if (h.name.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(h.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) return h.value;
    }
    return std::nullopt;
}

std::optional<std::string> canonical_reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        // Codes outside the table, such as 299 or 600, give no phrase.
        default: return std::nullopt;
    }
}

namespace {

bool unreserved(unsigned char c) {
    // std::isalnum takes the byte as unsigned char. In the default C locale, bytes at or above
    // 0x80 (UTF-8 sequences) are therefore escaped.
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

void append_escaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    // Upper-case hex, high nibble first: 0xE9 gives "%E9" and a blank (0x20) gives "%20".
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

}  // namespace

// Examples: ".." gives "%2E%2E", "a.b" stays "a.b", "a/b" gives "a%2Fb", and an empty text gives
// an empty segment.
std::string path_segment(std::string_view text) {
    // "." and ".." would step within the path once a URL is normalised.
    const bool dots_only = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    for (unsigned char c : text) {
        // A dot is escaped only when the whole segment is dots, so ordinary names such as file
        // extensions keep their dots.
        if (unreserved(c) && !(dots_only && c == '.')) {
            out += static_cast<char>(c);
        } else {
            append_escaped(out, c);
        }
    }
    return out;
}

// Works the same as path_segment but without the dots rule. "+" becomes "%2B" and a blank becomes
// "%20", never "+".
std::string query_component(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            append_escaped(out, c);
        }
    }
    return out;
}

}  // namespace tavimor::net
