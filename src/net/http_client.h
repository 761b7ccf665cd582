// A small HTTP client on libcurl. TLS goes through OpenSSL with the system's
// trust store; the peer's certificate and host name are always verified.
// Redirects are not followed and proxies come from the environment, both as
// libcurl does by default. Only http and https URLs are accepted.
//
// Make a new HttpClient for each command call; nothing is shared between
// clients. One client serves one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace tavimor::net {

// The largest reply body a client takes in: 16 MiB, far above any transcript,
// model list, summary or calendar week these servers send. Past it the
// transfer ends and the body cannot be read (Response::body_error says why),
// so a runaway reply costs at most this much memory.
inline constexpr std::size_t kMaxReplyBodyBytes = 16 * 1024 * 1024;

struct Header {
    std::string name;
    std::string value;
};

// A multipart/form-data body; parts are sent in the order added. The
// boundary and the form's Content-Type header are the client's.
class MultipartForm {
public:
    struct Part {
        std::string name;
        std::shared_ptr<const std::string> data;  // never null
        std::optional<std::string> file_name;     // set for file parts
        std::optional<std::string> content_type;  // set for file parts
    };

    // A text part without file name or content type.
    MultipartForm& text(std::string name, std::string value);
    // A bytes part with a file name and a content type. The bytes are shared
    // with the caller and sent from there, without a copy.
    MultipartForm& file(std::string name, std::shared_ptr<const std::string> bytes, std::string file_name,
                        std::string content_type);

    const std::vector<Part>& parts() const { return parts_; }

private:
    std::vector<Part> parts_;
};

// One request: method, URL, headers in the order added, and at most one body.
class Request {
public:
    enum class BodyKind { None, Raw, Json, Form, Multipart };

    Request(std::string method, std::string url);
    static Request get(std::string url) { return Request("GET", std::move(url)); }
    static Request post(std::string url) { return Request("POST", std::move(url)); }

    // Adds a header. A name that is not an HTTP token, or a value with a
    // control character other than tab (a line feed, say), makes send() fail
    // before anything is sent; the failure text names the header, never its
    // value.
    Request& header(std::string name, std::string value);
    // "Authorization: Bearer <token>".
    Request& bearer_auth(const std::string& token);

    // The bytes as they stand; no Content-Type unless a header sets one.
    Request& body(std::string bytes);
    // The value as compact JSON text; "Content-Type: application/json" unless
    // a header sets one.
    Request& json(const Json& value);
    // application/x-www-form-urlencoded fields in the order given;
    // "Content-Type: application/x-www-form-urlencoded" unless a header sets one.
    Request& form(std::vector<std::pair<std::string, std::string>> fields);
    // multipart/form-data with the client's boundary.
    Request& multipart(MultipartForm form);

    // Bounds the time to connect (TCP and TLS) and the whole transfer, head
    // and body; zero: no bound (the default). A transfer that runs past one
    // fails with libcurl's description, which says that it timed out
    // and after how many milliseconds.
    Request& time_limits(std::chrono::milliseconds connect, std::chrono::milliseconds total);
    // Bounds the time to connect (TCP and TLS) and the time the transfer may
    // go without moving a byte either way, with no bound on the whole (an
    // upload on a slow line takes as long as it takes while it moves). A
    // transfer that runs past one fails with "timed out: " and what timed
    // out: "no connection within 10 s" or "no data moved for 60 s".
    Request& progress_limits(std::chrono::milliseconds connect, std::chrono::seconds stall);

    const std::string& method() const { return method_; }
    const std::string& url() const { return url_; }
    const std::vector<Header>& headers() const { return headers_; }
    BodyKind body_kind() const { return body_kind_; }
    // The encoded body for Raw, Json and Form.
    const std::string& body_bytes() const { return body_; }
    const MultipartForm& multipart_form() const { return form_; }
    std::chrono::milliseconds connect_limit() const { return connect_limit_; }
    std::chrono::milliseconds total_limit() const { return total_limit_; }
    std::chrono::seconds stall_limit() const { return stall_limit_; }

private:
    std::string method_;
    std::string url_;
    std::vector<Header> headers_;
    BodyKind body_kind_ = BodyKind::None;
    std::string body_;
    MultipartForm form_;
    std::chrono::milliseconds connect_limit_{0};
    std::chrono::milliseconds total_limit_{0};
    std::chrono::seconds stall_limit_{0};
};

// A reply whose head arrived.
struct Response {
    int status = 0;
    // The reason phrase of the status line as the server sent it (empty over
    // HTTP/2). For the standard phrase use canonical_reason().
    std::string reason;
    std::vector<Header> headers;
    std::string body;  // the raw bytes received, at most kMaxReplyBodyBytes
    // Set when the transfer broke after the head had arrived (the kind
    // TimedOut when it ran past a bound), or the body went past
    // kMaxReplyBodyBytes: the body is incomplete and cannot be read.
    std::optional<Err> body_error;

    // 200 to 299.
    bool success() const { return status >= 200 && status <= 299; }
    // The body as UTF-8 text (ill-formed sequences replaced by U+FFFD), or
    // the body error.
    Result<std::string> text() const;
    // The body read as one JSON value (a repeated key keeps its last value),
    // or "error decoding response body: " and the reader's description.
    Result<Json> json() const;
    // The first header of that name, compared without letter case.
    std::optional<std::string> header_value(std::string_view name) const;
};

// The standard reason phrase of a status code ("Not Found" for 404), or none
// for a code that has none.
std::optional<std::string> canonical_reason(int status);

// `text` as one URL path segment: every byte outside the unreserved set
// (letters, digits, "-", ".", "_", "~") is percent-encoded, and a segment of
// dots only is encoded as well, so no input can add, leave or climb a path
// level. Pure.
std::string path_segment(std::string_view text);

// `text` percent-encoded for a query or form component (unreserved bytes
// kept, everything else encoded, a blank as "%20"). Pure.
std::string query_component(std::string_view text);

class HttpClient {
public:
    // A client with the default settings above. Never fails; a failure to set
    // up libcurl shows in send().
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and waits for the whole reply. Blocks the calling
    // thread for as long as the transfer takes (bounded only by the request's
    // time_limits); call it from a
    // runtime worker, which the runtime replaces when all are busy.
    //
    // Answers Err when the request cannot be built (bad URL, scheme or
    // header: nothing is sent), cannot be sent, or no reply head arrived. The texts name the URL and the cause, never a
    // header value or a body; the detail is the cause alone. A transfer that
    // ran past a bound has the kind TimedOut, here and in body_error, and the
    // bound as its detail ("no connection within 10 s", "no data moved for
    // 60 s", or libcurl's description for the whole-transfer bound).
    Result<Response> send(const Request& request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavimor::net
