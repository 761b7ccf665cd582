// The loopback redirect listener over real sockets: its port, what it
// answers, what it drops, its log records, and how it stops.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "auth_support.h"
#include "loopback_listener/loopback_listener.h"
#include "loopback_listener/request_head.h"

namespace tavimor::loopback {
namespace {

using tavimor::testing::send_raw;
using tavimor::testing::refuses_connections;
using tavimor::testing::report_request;

struct Record {
    LogLevel level;
    std::string target;
    std::string message;
};

// What a listener did: the URLs handed to its callback, its log records, and
// whether it has let go of its callback (which happens when it stops).
struct Probe {
    std::mutex mutex;
    std::vector<std::string> urls;
    std::vector<Record> records;
    std::promise<void> released;
    std::future<void> released_future = released.get_future();

    bool wait_released() { return released_future.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
};

// Owned by the callback; its destruction tells the probe that the listener let go.
struct ReleaseSignal {
    explicit ReleaseSignal(std::shared_ptr<Probe> p) : probe(std::move(p)) {}
    ReleaseSignal(const ReleaseSignal&) = delete;
    ~ReleaseSignal() { probe->released.set_value(); }
    std::shared_ptr<Probe> probe;
};

std::uint16_t start_probed(const std::shared_ptr<Probe>& probe) {
    auto signal = std::make_shared<ReleaseSignal>(probe);
    auto port = start(
        [signal](std::string url) {
            std::lock_guard lock(signal->probe->mutex);
            signal->probe->urls.push_back(std::move(url));
        },
        [probe](LogLevel level, const std::string& target, const std::string& message) {
            std::lock_guard lock(probe->mutex);
            probe->records.push_back({level, target, message});
        });
    EXPECT_TRUE(port) << port.error();
    return port ? *port : 0;
}

// Starts a listener with `options` whose callbacks record in `probe`: the URLs
// handed over and each failure (as "failure: " and its reason) in
// probe->urls. Both callbacks hold the probe's release signal.
Result<Started> start_probed(const std::shared_ptr<Probe>& probe, ListenerOptions options) {
    auto signal = std::make_shared<ReleaseSignal>(probe);
    options.on_failure = [signal](std::string reason) {
        std::lock_guard lock(signal->probe->mutex);
        signal->probe->urls.push_back("failure: " + reason);
    };
    return start_listener(
        [signal](std::string url) {
            std::lock_guard lock(signal->probe->mutex);
            signal->probe->urls.push_back(std::move(url));
        },
        std::move(options));
}

const std::string kCallbackWithoutHeader =
    "Client fetched callback path but the request didn't contain the expected header.";

// Two listeners started side by side must get different ports. Each is then stopped by an empty
// report. That report gets no answer, lets go of the URL callback, and leaves its port refusing
// connections.
TEST(AuthListener, EachListenerGetsItsOwnPortOnTheLoopbackAddress) {
    auto a = std::make_shared<Probe>();
    auto b = std::make_shared<Probe>();
    const auto port_a = start_probed(a);
    const auto port_b = start_probed(b);
    ASSERT_NE(port_a, 0);
    ASSERT_NE(port_b, 0);
    EXPECT_NE(port_a, port_b);
    // The pairs are copies, so each loop pass holds its own shared_ptr to the probe. The first
    // listener is stopped and checked before the second is touched.
    for (auto [port, probe] : {std::pair{port_a, a}, std::pair{port_b, b}}) {
        EXPECT_EQ(send_raw(port, report_request("")), "");
        EXPECT_TRUE(probe->wait_released());
        EXPECT_TRUE(refuses_connections(port));
    }
}

// All steps run in order against one listener, and none of them stops it. Only the final report
// with a URL ends it, and that URL is the only one the callback may see.
TEST(AuthListener, AnswersThePageDropsBadHeadsAndStopsAtTheReport) {
    auto probe = std::make_shared<Probe>();
    const auto port = start_probed(probe);
    // Appended to every Host header and report URL, so they name the port this listener actually
    // took.
    const std::string at = ":" + std::to_string(port);

    // Host plus 32 filler lines, with the Full-Url line still to come. This head carries more
    // headers than the listener takes, so even a well-formed report in it is dropped without an
    // answer or a callback.
    std::string many_headers = "GET /auth/callback?code=x HTTP/1.1\r\nHost: localhost" + at + "\r\n";
    for (int i = 0; i < 32; ++i) many_headers += "X-Filler-" + std::to_string(i) + ": 1\r\n";

    // One request sent on its own connection, and the exact bytes expected back before the
    // listener closes it.
    struct Step {
        const char* name;
        std::string request;
        std::string answer;  // empty: closed without an answer
    } steps[] = {
        {"redirect at localhost", "GET /auth/callback?code=x&state=y HTTP/1.1\r\nHost: localhost" + at + "\r\n\r\n",
         answer_with_page("localhost", port)},
        {"redirect at the address", "GET /auth/callback?code=x HTTP/1.1\r\nHost: 127.0.0.1" + at + "\r\n\r\n",
         answer_with_page("127.0.0.1", port)},
        {"favicon", "GET /favicon.ico HTTP/1.1\r\nHost: localhost" + at + "\r\n\r\n", answer_with_page("localhost", port)},
        {"callback path without the header", "GET /cb HTTP/1.1\r\nHost: localhost" + at + "\r\n\r\n",
         answer_with_page("localhost", port)},
        {"33 headers", many_headers + "Full-Url: http://localhost" + at + "/auth/callback?code=x\r\n\r\n", ""},
        {"not HTTP", "hello\r\n\r\n", ""},
        {"nothing sent", "", ""},
    };
    // Each step opens a fresh connection through send_raw. An empty `answer` means the listener
    // closed the connection without writing anything.
    for (const auto& step : steps) EXPECT_EQ(send_raw(port, step.request), step.answer) << step.name;

    {
        // The log callback writes under this mutex. Taking it here keeps the checks from racing a
        // late record.
        std::lock_guard lock(probe->mutex);
        EXPECT_TRUE(probe->urls.empty());
        // Exactly one record is expected, from the /cb step. The two /auth/callback redirects and
        // the favicon get the page silently, and the dropped heads leave no record either.
        ASSERT_EQ(probe->records.size(), 1u);
        EXPECT_EQ(probe->records[0].level, LogLevel::Error);
        EXPECT_EQ(probe->records[0].target, kLogTarget);
        EXPECT_EQ(probe->records[0].message, kCallbackWithoutHeader);
    }

    // This report carries a URL, so the listener hands the URL to the callback, closes the
    // connection unanswered, stops, and lets go of the callback.
    const std::string url = "http://localhost" + at + "/auth/callback?code=x&state=y";
    EXPECT_EQ(send_raw(port, report_request(url)), "");
    ASSERT_TRUE(probe->wait_released());
    EXPECT_TRUE(refuses_connections(port));
    std::lock_guard lock(probe->mutex);
    EXPECT_EQ(probe->urls, std::vector<std::string>{url});
}

// A report whose URL is empty stops the listener just as a real one does. It hands nothing to the
// callback and logs nothing.
TEST(AuthListener, EmptyReportStopsWithoutCallingBack) {
    auto probe = std::make_shared<Probe>();
    const auto port = start_probed(probe);
    EXPECT_EQ(send_raw(port, report_request("")), "");
    ASSERT_TRUE(probe->wait_released());
    EXPECT_TRUE(refuses_connections(port));
    std::lock_guard lock(probe->mutex);
    EXPECT_TRUE(probe->urls.empty());
    EXPECT_TRUE(probe->records.empty());
}

// Every case needs a fresh listener, because a report that is taken stops the listener that took
// it.
TEST(AuthListener, ReadsHeadsWholeUpToTheBound) {
    struct Case {
        const char* name;
        std::string request;
    } cases[] = {
        // The report line ends early; the head goes on past one read.
        {"report before padding", "GET /cb HTTP/1.1\r\nFull-Url: http://localhost/auth/callback?code=early\r\n"
                                  "X-Padding: " + std::string(6000, 'p') + "\r\n\r\n"},
        // The report line lies past the 4048th byte.
        {"report after padding", "GET /cb HTTP/1.1\r\nX-Padding: " + std::string(4030, 'p') +
                                     "\r\nFull-Url: http://localhost/auth/callback?code=early\r\n\r\n"},
        // What follows the head does not count against its bound.
        {"report before a long body", "POST /cb HTTP/1.1\r\nFull-Url: http://localhost/auth/callback?code=early\r\n"
                                      "Content-Length: 20000\r\n\r\n" + std::string(20000, 'b')},
        {"report of 12 KB", "GET /cb HTTP/1.1\r\nFull-Url: http://localhost/auth/callback?code=early&x=" +
                                std::string(12000, 'x') + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = std::make_shared<Probe>();
        const auto port = start_probed(probe);
        // Even with the 6000-byte padding, the 20000-byte body, or the 12 KB URL, the report is
        // found and the connection is closed without an answer.
        EXPECT_EQ(send_raw(port, c.request), "");
        ASSERT_TRUE(probe->wait_released());
        std::lock_guard lock(probe->mutex);
        ASSERT_EQ(probe->urls.size(), 1u);
        // This is a prefix check, as rfind(…, 0) only matches at position 0. The 12 KB case
        // carries "&x=…" after the common part.
        EXPECT_EQ(probe->urls[0].rfind("http://localhost/auth/callback?code=early", 0), 0u);
    }
}

// The request line alone is longer than kHeadLimit. The browser gets the error page, on_failure
// receives the reason, and the listener stops as it does after a report.
TEST(AuthListener, AHeadPastTheBoundEndsTheSignInWithAnErrorPage) {
    auto probe = std::make_shared<Probe>();
    ListenerOptions options;
    // This log callback throws away the records of this listener.
    options.log = [](LogLevel, const std::string&, const std::string&) {};
    auto started = start_probed(probe, std::move(options));
    ASSERT_TRUE(started) << started.error();
    // There is no header and no blank line beyond the request line. The bound is crossed inside
    // the request line itself.
    const std::string request = "GET /auth/callback?code=" + std::string(kHeadLimit, 'c') + " HTTP/1.1\r\n\r\n";
    EXPECT_EQ(send_raw(started->port, request), answer_head_too_long());
    ASSERT_TRUE(probe->wait_released());
    EXPECT_TRUE(refuses_connections(started->port));
    std::lock_guard lock(probe->mutex);
    // The only entry is the failure, prefixed by the on_failure callback from start_probed. No URL
    // was handed over.
    EXPECT_EQ(probe->urls, std::vector<std::string>{"failure: the browser's request is longer than 16384 bytes"});
}

// A head_time_limit of 200 ms keeps the test short. The two stalled connections must end by this
// bound, and they must not block the third request while they are open.
TEST(AuthListener, ServesConnectionsSideBySideAndBoundsEachOne) {
    auto probe = std::make_shared<Probe>();
    ListenerOptions options;
    options.log = [](LogLevel, const std::string&, const std::string&) {};
    options.head_time_limit = std::chrono::milliseconds(200);
    auto started = start_probed(probe, std::move(options));
    ASSERT_TRUE(started) << started.error();
    const auto port = started->port;

    // An idle connection and one that stops in the middle of its head.
    const int idle = tavimor::testing::connect_loopback(port);
    // Both descriptors stay open until the explicit close calls below. Only the listener's time
    // limit can end them sooner.
    const int partial = tavimor::testing::connect_loopback(port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(partial, 0);
    const std::string half = "GET /auth/callback?code=x HTTP/1.1\r\nHost: localhost\r\n";
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
    ASSERT_EQ(::send(partial, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));

    // Others are served meanwhile...
    EXPECT_EQ(send_raw(port, "GET /auth/callback HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              answer_with_page("localhost", port));
    // ...and the two are ended by the time limit: the idle one without an
    // answer, the partial one judged on what it sent.
    char byte;
    // recv blocks until the listener gives up on the idle connection. A return of 0 means it
    // closed the connection without writing a byte.
    EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);
    std::string answer;
    char buffer[4096];
    // Reads until the listener closes the connection (n of 0) or an error occurs (n of -1). The
    // answer may arrive in several pieces.
    for (ssize_t n; (n = ::recv(partial, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    // The partial head still had its Host line, so the page is built for "localhost" even though
    // the head never ended.
    EXPECT_EQ(answer, answer_with_page("localhost", port));
    ::close(idle);
    ::close(partial);

    // The owner's stop ends the listener without a report.
    started->stop();
    // stop() lets go of both callbacks, the URL one and on_failure. Only then is the release
    // signal's promise fulfilled.
    ASSERT_TRUE(probe->wait_released());
    EXPECT_TRUE(refuses_connections(port));
    // Calling stop() a second time on a stopped listener must neither throw nor fail the checks
    // that follow.
    started->stop();  // once more: harmless
    std::lock_guard lock(probe->mutex);
    // Stopping by the owner is not a failure, so on_failure added no "failure: " entry.
    EXPECT_TRUE(probe->urls.empty());
}

// start() is called here without a log callback, so its records must reach the process-wide sink
// from set_log_sink.
TEST(AuthListener, ListenersWithoutASinkLogToTheInstalledOne) {
    auto installed = std::make_shared<Probe>();
    set_log_sink([installed](LogLevel level, const std::string& target, const std::string& message) {
        std::lock_guard lock(installed->mutex);
        installed->records.push_back({level, target, message});
    });
    std::promise<void> released;
    // The shared_ptr deleter only fulfils the stack promise and never deletes it. The promise is
    // fulfilled when the last copy of the callback is destroyed, and the test waits for that
    // before `released` goes out of scope.
    auto port = start([guard = std::shared_ptr<std::promise<void>>(&released, [](std::promise<void>* p) {
                          p->set_value();
                      })](std::string) {});
    ASSERT_TRUE(port);
    EXPECT_EQ(send_raw(*port, "GET /cb HTTP/1.1\r\n\r\n"), answer_with_page("127.0.0.1", *port));
    // Only used to stop the listener. The answer is not checked.
    send_raw(*port, report_request(""));
    ASSERT_EQ(released.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The sink is cleared before the records are read, so listeners in later tests cannot write
    // into `installed`.
    set_log_sink({});
    std::lock_guard lock(installed->mutex);
    ASSERT_EQ(installed->records.size(), 1u);
    EXPECT_EQ(installed->records[0].target, kLogTarget);
    EXPECT_EQ(installed->records[0].message, kCallbackWithoutHeader);
}

}  // namespace
}  // namespace tavimor::loopback
