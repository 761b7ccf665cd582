// Sending requests with libcurl's easy interface: one easy handle per client,
// reset for every request, so one client may send several requests in a row.
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "net/curl_global.h"

namespace tavimor::net {
namespace {

bool token_char(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool valid_header_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return token_char(c); });
}

// Visible bytes, blanks, tabs and bytes of multi-byte characters; no other
// control character, so a value can never end the header line.
bool valid_header_value(const std::string& value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

bool same_name(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool has_header(const Request& request, const char* name) {
    return std::any_of(request.headers().begin(), request.headers().end(),
                       [&](const Header& h) { return same_name(h.name, name); });
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// A file part's bytes, read by libcurl from where the caller keeps them.
struct PartReader {
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
};

std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* arg) {
    auto* reader = static_cast<PartReader*>(arg);
    const std::size_t n = std::min(size * count, reader->data->size() - reader->offset);
    std::memcpy(buffer, reader->data->data() + reader->offset, n);
    reader->offset += n;
    return n;
}

int seek_part(void* arg, curl_off_t offset, int origin) {
    auto* reader = static_cast<PartReader*>(arg);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > reader->data->size())
        return CURL_SEEKFUNC_CANTSEEK;
    reader->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// What arrives while a request runs.
struct Incoming {
    Response response;
    bool head_done = false;  // a final (non-1xx) header block has ended
    bool too_large = false;  // the body went past kMaxReplyBodyBytes
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* arg) {
    auto* in = static_cast<Incoming*>(arg);
    const std::size_t n = size * count;
    if (in->response.body.size() + n > kMaxReplyBodyBytes) {
        // Returning less than given makes libcurl end the transfer.
        in->too_large = true;
        return 0;
    }
    in->response.body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* arg) {
    auto* in = static_cast<Incoming*>(arg);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    Response& r = in->response;
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim reply's headers are dropped.
        r.headers.clear();
        r.reason.clear();
        r.status = 0;
        const auto first = line.find(' ');
        if (first != std::string::npos) {
            const auto second = line.find(' ', first + 1);
            r.status = std::atoi(line.substr(first + 1, second - first - 1).c_str());
            if (second != std::string::npos) r.reason = line.substr(second + 1);
        }
    } else if (line.empty()) {
        if (r.status >= 200) in->head_done = true;
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        const auto start = value.find_first_not_of(" \t");
        value = start == std::string::npos ? std::string() : value.substr(start);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        r.headers.push_back(Header{line.substr(0, colon), std::move(value)});
    }
    return size * count;
}

// "10 s" for whole seconds, else "300 ms".
std::string bound_text(std::chrono::milliseconds bound) {
    if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
    return std::to_string(bound.count()) + " ms";
}

// Which of the request's bounds a timed-out transfer ran past, in words:
// the connection (TCP, and TLS for https) when it never completed, else the
// stall bound when one is set and the whole-transfer bound (if any) was not
// reached. None: libcurl's own description says it (the whole-transfer
// bound). A transfer that reached its transfer phase had its connection,
// new or reused.
std::optional<std::string> exceeded_bound(CURL* easy, const Request& request) {
    curl_off_t pretransfer_us = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
    if (pretransfer_us == 0 && request.connect_limit().count() > 0) {
        return "no connection within " + bound_text(request.connect_limit());
    }
    curl_off_t elapsed_us = 0;
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &elapsed_us);
    const bool total_reached = request.total_limit().count() > 0 && elapsed_us / 1000 >= request.total_limit().count();
    if (request.stall_limit().count() > 0 && !total_reached) {
        return "no data moved for " +
               bound_text(std::chrono::duration_cast<std::chrono::milliseconds>(request.stall_limit()));
    }
    return std::nullopt;
}

}  // namespace

struct HttpClient::Impl {
    CURL* easy = nullptr;
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
    init_curl_once();
    impl_->easy = curl_easy_init();
}

HttpClient::~HttpClient() {
    if (impl_->easy) curl_easy_cleanup(impl_->easy);
}

Result<Response> HttpClient::send(const Request& request) {
    const std::string& url = request.url();
    const std::string where = " for url (" + url + ")";
    for (const auto& h : request.headers()) {
        if (!valid_header_name(h.name)) return Err("builder error" + where + ": invalid header name", ErrorKind::RefusedInput);
        if (!valid_header_value(h.value)) {
            return Err("builder error" + where + ": invalid header value for `" + h.name + "`", ErrorKind::RefusedInput);
        }
    }
    CURL* easy = impl_->easy;
    if (!easy) return Err("builder error" + where + ": the HTTP library could not be initialised");
    curl_easy_reset(easy);

    char error_buffer[CURL_ERROR_SIZE] = {0};
    Incoming in;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &in);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &in);
    if (request.connect_limit().count() > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit().count()));
    if (request.total_limit().count() > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit().count()));
    if (request.stall_limit().count() > 0) {
        // Less than one byte a second, for the whole limit: nothing moved.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit().count()));
    }
    // A stated length past the bound ends the transfer before the body comes.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBodyBytes));

    // Headers: the caller's in order, then the body's content type unless the
    // caller set one. "Expect:" keeps libcurl from waiting for a
    // "100 Continue" before large bodies.
    curl_slist* raw_list = nullptr;
    const auto add = [&raw_list](const std::string& line) { raw_list = curl_slist_append(raw_list, line.c_str()); };
    for (const auto& h : request.headers()) add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    const bool has_type = has_header(request, "Content-Type");
    switch (request.body_kind()) {
        case Request::BodyKind::Json:
            if (!has_type) add("Content-Type: application/json");
            break;
        case Request::BodyKind::Form:
            if (!has_type) add("Content-Type: application/x-www-form-urlencoded");
            break;
        case Request::BodyKind::Raw:
            if (!has_type) add("Content-Type:");  // libcurl would add a form type
            break;
        case Request::BodyKind::None:
        case Request::BodyKind::Multipart:
            break;
    }
    if (!has_header(request, "Expect")) add("Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());

    // Method and body.
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    std::vector<std::unique_ptr<PartReader>> readers;
    const std::string& method = request.method();
    if (request.body_kind() == Request::BodyKind::Multipart) {
        mime.reset(curl_mime_init(easy));
        for (const auto& p : request.multipart_form().parts()) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, p.name.c_str());
            readers.push_back(std::make_unique<PartReader>(PartReader{p.data, 0}));
            curl_mime_data_cb(part, static_cast<curl_off_t>(p.data->size()), read_part, seek_part, nullptr,
                              readers.back().get());
            if (p.file_name) curl_mime_filename(part, p.file_name->c_str());
            if (p.content_type) curl_mime_type(part, p.content_type->c_str());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime.get());
    } else if (request.body_kind() != Request::BodyKind::None || method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_bytes().size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body_bytes().data());
    } else if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    }
    if (method != "GET" && method != "POST" && method != "HEAD") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode rc = curl_easy_perform(easy);
    // The failure `lead` (what was being done, where) followed by its cause:
    // for a bound that passed "timed out: " and the bound, with the bound as
    // the detail; else libcurl's description, also the detail.
    const auto failure = [&](const std::string& lead) {
        const std::string described = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        if (rc != CURLE_OPERATION_TIMEDOUT) return Err(lead + ": " + described, ErrorKind::Failed, described);
        if (auto bound = exceeded_bound(easy, request)) {
            return Err(lead + ": timed out: " + *bound, ErrorKind::TimedOut, *bound);
        }
        return Err(lead + ": " + described, ErrorKind::TimedOut, described);
    };
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
        const Err refused = failure("builder error" + where);
        return Err(refused.text, ErrorKind::RefusedInput, refused.detail_or_text());
    }
    if ((in.too_large || rc == CURLE_FILESIZE_EXCEEDED) && in.response.status >= 200) {
        in.response.body.clear();
        in.response.body.shrink_to_fit();
        const std::string cause =
            "the body is larger than " + std::to_string(kMaxReplyBodyBytes) + " bytes (16 MiB), the limit for a reply";
        in.response.body_error = Err("error reading response body" + where + ": " + cause, ErrorKind::Failed, cause);
        return std::move(in.response);
    }
    if (rc != CURLE_OK && !in.head_done) return failure("error sending request" + where);
    if (rc != CURLE_OK) in.response.body_error = failure("error reading response body" + where);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) in.response.status = static_cast<int>(status);
    return std::move(in.response);
}

}  // namespace tavimor::net
