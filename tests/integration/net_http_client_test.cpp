// The HTTP client against servers on loopback: what goes on the wire for
// each kind of body, what a reply yields, requests refused before sending,
// unfollowed redirects, a body cut off after the head, and TLS peer checks.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "net/http_client.h"

namespace tavimor::net {
namespace {

struct Seen {
    std::string method, target, body;
    httplib::Headers headers;
    std::vector<httplib::MultipartFormData> files;
};

// Records every request and answers from a handler per path.
class EchoServer {
public:
    // owned_ is declared before server_, so it is built first and owned_.get() is ready when
    // server_ is set. With a caller's server, owned_ stays null and that server must outlive this
    // object.
    explicit EchoServer(httplib::Server* server = nullptr) : owned_(server ? nullptr : new httplib::Server()),
                                                           server_(server ? server : owned_.get()) {
        // httplib runs handlers on its own worker threads while the test reads seen() from the
        // main thread, so the record is taken under mutex_. The reply is chosen after the lock is
        // released.
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                // files starts empty and is filled from req.files on the next line, so only
                // multipart requests get entries.
                Seen s{req.method, req.target, req.body, req.headers, {}};
                for (const auto& [name, file] : req.files) s.files.push_back(file);
                seen_.push_back(std::move(s));
            }
            // Dispatch goes by req.path, which excludes any query string.
            if (req.path == "/status/404") {
                res.status = 404;
                res.set_content("missing thing", "text/plain");
            } else if (req.path == "/redirect") {
                res.set_redirect("/target", 302);
                res.set_content("see /target", "text/plain");
            } else if (req.path == "/cut") {
                // The head announces 100 bytes, but the provider writes only 7 and returns false,
                // which makes httplib drop the connection mid-body.
                res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                    sink.write("partial", 7);
                    return false;
                });
            } else if (req.path.rfind("/sized/", 0) == 0 || req.path.rfind("/chunked/", 0) == 0) {
                // "/sized/N": N bytes with a Content-Length; "/chunked/N": the
                // same without one, in chunks of 1 MiB.
                const std::size_t size = std::stoull(req.path.substr(req.path.rfind('/') + 1));
                // The second character tells "/sized/" from "/chunked/". For "/sized/5",
                // rfind('/') finds index 6, so size is 5.
                if (req.path[1] == 's') {
                    res.set_content(std::string(size, 'x'), "text/plain");
                } else {
                    res.set_chunked_content_provider("text/plain", [size](std::size_t offset, httplib::DataSink& sink) {
                        // Each call sends at most 1 MiB of what is left. With size 2,500,000,
                        // offsets 0, 1,048,576 and 2,097,152 give blocks of 1,048,576, 1,048,576
                        // and 402,848. After the third block done() is called. With size 0 the
                        // block is empty, nothing is written, and done() ends the body at once.
                        const std::string block(std::min<std::size_t>(size - offset, 1 << 20), 'x');
                        // A failed write means the client has gone, and returning false stops the
                        // provider.
                        if (!block.empty() && !sink.write(block.data(), block.size())) return false;
                        if (offset + block.size() >= size) sink.done();
                        return true;
                    });
                }
            } else {
                res.set_header("X-Reply", "yes");
                res.set_content(req.path == "/json" ? "{\"a\":[1,2]}" : "body of " + req.path, "text/plain");
            }
        };
        // The ".*" pattern routes every path of GET, POST and PUT to the same recorder.
        server_->Get(".*", record);
        server_->Post(".*", record);
        server_->Put(".*", record);
        // Port 0 semantics: the OS picks a free loopback port, so parallel tests do not collide.
        port_ = server_->bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks, so it runs on its own thread. The spin that follows waits
        // until the server is running, so the first request cannot race the listener.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::yield();
    }
    // stop() makes listen_after_bind return, which lets the join finish. Without it the destructor
    // would hang.
    ~EchoServer() {
        server_->stop();
        thread_.join();
    }
    std::string url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Returns a copy taken under the lock, so callers can inspect it while handlers keep
    // appending.
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::unique_ptr<httplib::Server> owned_;
    httplib::Server* server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

std::string header(const Seen& s, const std::string& name) {
    auto it = s.headers.find(name);
    return it == s.headers.end() ? "<none>" : it->second;
}

TEST(HttpClient, BodiesAndHeadersOnTheWire) {
    EchoServer server;
    HttpClient client;
    MultipartForm form;
    // The length form keeps the leading NUL, which a C-string constructor would stop at. The body
    // also holds CR, LF and dashes.
    auto bytes = std::make_shared<const std::string>(std::string("\0\x01\xff binary\r\n--", 14));
    form.file("file", bytes, "a.wav", "audio/wav").text("model", "m");
    // Requests are sent one after another, so seen[i] matches requests[i].
    const Request requests[] = {
        Request::get(server.url("/plain")).bearer_auth("tok").header("X-Order", "1"),
        Request::post(server.url("/form")).form({{"grant_type", "authorization_code"}, {"code", "a b&c=d+é"}}),
        Request::post(server.url("/json")).json(Json{{"z", 1}, {"a", "é"}}),
        Request::post(server.url("/raw")).body("raw bytes"),
        Request::post(server.url("/typed")).header("Content-Type", "text/csv").body("a,b"),
        Request::post(server.url("/multipart")).multipart(form),
        Request("PUT", server.url("/put")).body("put body"),
        Request::post(server.url("/empty")),
    };
    for (const auto& r : requests) {
        auto reply = client.send(r);  // one client, several requests in a row
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->status, 200);
    }
    auto seen = server.seen();
    // An equal count also shows that no request was sent twice.
    ASSERT_EQ(seen.size(), std::size(requests));

    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(header(seen[0], "Authorization"), "Bearer tok");
    EXPECT_EQ(header(seen[0], "X-Order"), "1");

    // Worked encoding: space becomes %20 (not +), & becomes %26, = becomes %3D, + becomes %2B, and
    // é becomes its UTF-8 bytes %C3%A9.
    EXPECT_EQ(seen[1].body, "grant_type=authorization_code&code=a%20b%26c%3Dd%2B%C3%A9");
    EXPECT_EQ(header(seen[1], "Content-Type"), "application/x-www-form-urlencoded");

    // Keys keep insertion order ("z" before "a"), and é goes out as raw UTF-8, not as an escape.
    EXPECT_EQ(seen[2].body, R"({"z":1,"a":"é"})");
    EXPECT_EQ(header(seen[2], "Content-Type"), "application/json");

    EXPECT_EQ(seen[3].body, "raw bytes");
    // A raw body gets no Content-Type of its own.
    EXPECT_EQ(header(seen[3], "Content-Type"), "<none>");
    // Exactly one Content-Type shows the client adds none beside the explicit one.
    EXPECT_EQ(seen[4].headers.count("Content-Type"), 1u);
    EXPECT_EQ(header(seen[4], "Content-Type"), "text/csv");

    // Parts are matched by name rather than by position.
    ASSERT_EQ(seen[5].files.size(), 2u);
    for (const auto& f : seen[5].files) {
        if (f.name == "file") {
            EXPECT_EQ(f.content, *bytes);
            EXPECT_EQ(f.filename, "a.wav");
            EXPECT_EQ(f.content_type, "audio/wav");
        } else {
            EXPECT_EQ(f.name, "model");
            EXPECT_EQ(f.content, "m");
        }
    }
    EXPECT_EQ(seen[6].method, "PUT");
    EXPECT_EQ(seen[6].body, "put body");
    EXPECT_EQ(seen[7].method, "POST");
    // A POST without a body still reaches the server, with an empty body.
    EXPECT_EQ(seen[7].body, "");
    // No request may carry an Expect header.
    for (const auto& s : seen) EXPECT_EQ(header(s, "Expect"), "<none>") << s.target;
}

TEST(HttpClient, ReplyStatusReasonHeadersAndBody) {
    EchoServer server;
    HttpClient client;
    auto ok = client.send(Request::get(server.url("/json")));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(ok->success());
    EXPECT_EQ(ok->reason, "OK");
    // Header lookup ignores case: "x-reply" finds "X-Reply".
    EXPECT_EQ(ok->header_value("x-reply"), "yes");
    EXPECT_EQ(ok->header_value("X-Missing"), std::nullopt);
    auto value = ok->json();
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->dump(), R"({"a":[1,2]})");

    auto missing = client.send(Request::get(server.url("/status/404")));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->success());
    EXPECT_EQ(missing->status, 404);
    // The reason phrase is the standard one for the status.
    EXPECT_EQ(missing->reason, "Not Found");
    EXPECT_EQ(*missing->text(), "missing thing");
    auto not_json = missing->json();
    ASSERT_FALSE(not_json);
    // "missing thing" fails to parse at its first character, and the error carries that position.
    EXPECT_EQ(not_json.error(), "error decoding response body: expected value at line 1 column 1");
}

TEST(HttpClient, RedirectsAreNotFollowed) {
    EchoServer server;
    HttpClient client;
    auto reply = client.send(Request::get(server.url("/redirect")));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
    // Only one request reached the server, so the redirect to /target was reported, not followed.
    EXPECT_EQ(reply->header_value("Location"), "/target");
    EXPECT_EQ(server.seen().size(), 1u);
}

TEST(HttpClient, BodyCutAfterTheHeadIsABodyError) {
    EchoServer server;
    HttpClient client;
    auto reply = client.send(Request::get(server.url("/cut")));
    // The head arrived intact, so send itself succeeds; only the body is marked failed.
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    ASSERT_TRUE(reply->body_error);
    EXPECT_EQ(reply->body_error->kind, ErrorKind::Failed);
    EXPECT_FALSE(reply->text());
    // text() returns the same message as the recorded body error, so callers see one wording.
    EXPECT_EQ(reply->text().error(), reply->body_error->text);
    EXPECT_FALSE(reply->json());
}

TEST(HttpClient, ReplyBodiesAreBoundedWithAClearError) {
    EchoServer server;
    HttpClient client;
    const std::string limit = std::to_string(kMaxReplyBodyBytes);
    const std::string over = std::to_string(kMaxReplyBodyBytes + 1);
    // Both framings must hit the same limit: a declared Content-Length and a chunked body of
    // unknown size.
    for (const std::string kind : {"/sized/", "/chunked/"}) {
        // A body of exactly the limit fits without error.
        auto fits = client.send(Request::get(server.url(kind + limit)));
        ASSERT_TRUE(fits) << fits.error();
        ASSERT_FALSE(fits->body_error) << kind << ": " << fits->body_error->text;
        EXPECT_EQ(fits->body.size(), kMaxReplyBodyBytes) << kind;

        const std::string url = server.url(kind + over);
        auto too_large = client.send(Request::get(url));
        ASSERT_TRUE(too_large) << too_large.error();
        EXPECT_EQ(too_large->status, 200);
        ASSERT_TRUE(too_large->body_error) << kind;
        EXPECT_EQ(too_large->body_error->text, "error reading response body for url (" + url +
                                                   "): the body is larger than " + limit +
                                                   " bytes (16 MiB), the limit for a reply");
        EXPECT_EQ(too_large->body_error->detail,
                  "the body is larger than " + limit + " bytes (16 MiB), the limit for a reply");
        // Capacity at or below the limit shows the over-long data was released, not merely
        // truncated.
        EXPECT_LE(too_large->body.capacity(), kMaxReplyBodyBytes) << "the partial body is not kept";
        EXPECT_EQ(too_large->text().error(), too_large->body_error->text);
    }
}

TEST(HttpClient, RequestsRefusedBeforeSending) {
    EchoServer server;
    HttpClient client;
    struct Case {
        Request request;
        std::string error_start;
        std::string hidden;  // must not appear in the text
    } cases[] = {
        {Request::get(server.url("/a")).bearer_auth("secret\nX-Injected: 1"),
         "builder error for url (" + server.url("/a") + "): invalid header value for `Authorization`", "secret"},
        {Request::get(server.url("/a")).header("X-Bad", "v\rw"), "builder error", "v\rw"},
        {Request::get(server.url("/a")).header("X-Nul", std::string("zq\0zq", 5)), "builder error", "zq"},
        {Request::get(server.url("/a")).header("Bad Name", "v"), "builder error", "Bad Name"},
        {Request::get(server.url("/a")).header("", "v"), "builder error", "<none>"},
        {Request::get("file:///etc/hostname"), "builder error for url (file:///etc/hostname)", "<none>"},
        {Request::get("ftp://127.0.0.1/x"), "builder error", "<none>"},
        {Request::get("not a url"), "builder error", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.url());
        auto reply = client.send(c.request);
        ASSERT_FALSE(reply) << reply->status;
        // rfind with position 0 equal to 0 means "starts with".
        EXPECT_EQ(reply.error().rfind(c.error_start, 0), 0u) << reply.error();
        EXPECT_EQ(reply.error().find(c.hidden), std::string::npos) << reply.error();
    }
    // An empty record proves every case was refused before any connection reached the server.
    EXPECT_TRUE(server.seen().empty());
}

TEST(HttpClient, ClosedPortIsASendError) {
    std::string url;
    {
        // Destroying the server at the end of this scope closes its port before the client tries
        // it.
        EchoServer gone;
        url = gone.url("/x");
    }
    HttpClient client;
    auto reply = client.send(Request::get(url));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().rfind("error sending request for url (" + url + "): ", 0), 0u) << reply.error();
}

TEST(HttpClient, TlsPeerMustBeTrusted) {
    // A server whose certificate no trusted authority signed.
    const auto dir = std::filesystem::temp_directory_path() / ("net_tls_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                             "subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
    // The openssl command-line tool is required on PATH.
    ASSERT_EQ(std::system(make.c_str()), 0);
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    ASSERT_TRUE(tls.is_valid());
    {
        // EchoServer registers its handlers on tls without owning it. tls lives beyond this scope.
        EchoServer server(&tls);
        HttpClient client;
        auto reply = client.send(Request::get(server.url("/secret", "https")).bearer_auth("tok"));
        ASSERT_FALSE(reply) << reply->status;
        EXPECT_EQ(reply.error().rfind("error sending request", 0), 0u) << reply.error();
        EXPECT_NE(reply.error().find("certificate"), std::string::npos) << reply.error();
        // Nothing was recorded, so the bearer token never reached a handler.
        EXPECT_TRUE(server.seen().empty());
    }
    std::filesystem::remove_all(dir);
}

TEST(HttpEncoding, PathSegmentsAndQueryComponents) {
    // Each row holds the input, then its path_segment form, then its query_component form. ".",
    // ".." and "..." are escaped only as path segments, while "a.b" passes through both unchanged.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"prod-42_x.y~z", "prod-42_x.y~z", "prod-42_x.y~z"},
        {"../x", "..%2Fx", "..%2Fx"},
        {"..", "%2E%2E", ".."},
        {".", "%2E", "."},
        {"...", "%2E%2E%2E", "..."},
        {"a.b", "a.b", "a.b"},
        {"a b?c#d%", "a%20b%3Fc%23d%25", "a%20b%3Fc%23d%25"},
        {"é+&=", "%C3%A9%2B%26%3D", "%C3%A9%2B%26%3D"},
        {"", "", ""},
    };
    for (const auto& [in, segment, component] : cases) {
        EXPECT_EQ(path_segment(in), segment) << in;
        EXPECT_EQ(query_component(in), component) << in;
    }
}

TEST(HttpEncoding, CanonicalReasons) {
    EXPECT_EQ(canonical_reason(404), "Not Found");
    EXPECT_EQ(canonical_reason(500), "Internal Server Error");
    EXPECT_EQ(canonical_reason(429), "Too Many Requests");
    EXPECT_EQ(canonical_reason(200), "OK");
    // Codes without a standard phrase, such as 599 and 0, yield nullopt.
    EXPECT_EQ(canonical_reason(599), std::nullopt);
    EXPECT_EQ(canonical_reason(0), std::nullopt);
}

}  // namespace
}  // namespace tavimor::net
