// get_calendar_events against a fake Graph on loopback: the request on the
// wire, the status errors, and the events handed back unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <mutex>
#include <regex>

#include "auth/calendar.h"
#include "auth/url_form.h"
#include "auth_support.h"
#include "support/call.h"
#include "support/recording_app.h"
#include "support/silent_listener.h"

namespace tavimor::auth {
namespace {

using tavimor::testing::LoopbackServer;
using tavimor::testing::RecordedRequest;

class FakeGraph {
public:
    // The defaults answer 200 with an empty `value` list, so a FakeGraph given no reply returns no
    // events.
    struct Reply {
        int status = 200;
        std::string content_type = "application/json; odata.metadata=minimal";
        std::string body = R"({"value":[]})";
    };

    FakeGraph() {
        // The handler runs on the server's threads. It locks before touching `requests_`, `pages_`
        // or `reply_`, because the test thread may be changing replies or reading requests at the
        // same moment.
        server_.server.Get("/v1.0/me/calendarView", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.method, req.target, req.headers, req.body});
            // Only a `$skiptoken` registered through page_with selects a page. Every other
            // request, including a first request that has no `$skiptoken` at all, gets `reply_`.
            const auto page = pages_.find(req.get_param_value("$skiptoken"));
            const Reply& reply = page != pages_.end() ? page->second : reply_;
            res.status = reply.status;
            res.set_content(reply.body, reply.content_type);
        });
        server_.start();
    }
    // The first endpoint is a loopback address on port 1, which the calendar reads here leave
    // unused. The second endpoint points Graph at this server.
    MicrosoftEndpoints endpoints() const { return {"http://127.0.0.1:1", server_.base()}; }
    std::string base() const { return server_.base(); }
    void reply_with(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    // The reply to a request whose `$skiptoken` is `token` (a next page).
    void page_with(const std::string& token, Reply reply) {
        std::lock_guard lock(mutex_);
        pages_[token] = std::move(reply);
    }
    // A next-page link to the page of `token`, with the rest of the query
    // (`extra`) as Graph might add it.
    std::string link(const std::string& token, const std::string& extra = "") const {
        // For example, link("p2", "startDateTime=x&") gives base +
        // "/v1.0/me/calendarView?startDateTime=x&%24skiptoken=p2". The `$` is percent-encoded as
        // %24, and the handler reads the parameter back as `$skiptoken`.
        return server_.base() + "/v1.0/me/calendarView?" + extra + "%24skiptoken=" + token;
    }
    // Returns a copy taken under the lock, so the caller can read it while the server goes on
    // recording.
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Declared mutable so that the const requests() can still lock it.
    mutable std::mutex mutex_;
    Reply reply_;
    std::map<std::string, Reply> pages_;
    std::vector<RecordedRequest> requests_;
    // Declared last, so it is destroyed first, before the state its handler reads.
    LoopbackServer server_;
};

// Parses "YYYY-MM-DDTHH:MM:SS" as UTC through timegm, then adds any fraction. The rest of the text
// must be exactly "+00:00". Failures are recorded with EXPECT, so the test goes on and receives
// whatever time was parsed.
std::chrono::system_clock::time_point parse_time(const std::string& text) {
    std::tm tm{};
    const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    EXPECT_NE(rest, nullptr) << text;
    auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
    if (rest && *rest == '.') {
        std::string digits;
        for (++rest; *rest >= '0' && *rest <= '9'; ++rest) digits += *rest;
        // Pads or cuts the fraction to nine digits, giving nanoseconds. For example, ".401234"
        // becomes 401234000 ns, which is 0.401234 s.
        digits.resize(9, '0');
        when += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(std::stoll(digits)));
    }
    EXPECT_STREQ(rest, "+00:00") << text;
    return when;
}

// Checks the headers and the exact query layout. It then checks that the window starts between the
// clock readings taken around the call and spans seven days (604800 s).
TEST(AuthCalendar, RequestOnTheWire) {
    FakeGraph graph;
    const auto before = std::chrono::system_clock::now();
    auto events = get_calendar_events("eyJ0.token", graph.endpoints());
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(events) << events.error();
    const auto requests = graph.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers.find("Authorization")->second, "Bearer eyJ0.token");
    EXPECT_EQ(r.headers.find("Prefer")->second, "outlook.timezone=\"UTC\"");

    // On the wire, colons appear as %3A and the plus sign as %2B. An optional fraction of 3, 6 or
    // 9 digits is allowed, and the `$select` list must keep this order.
    const std::string time = R"(\d{4}-\d{2}-\d{2}T\d{2}%3A\d{2}%3A\d{2}(\.(\d{3}|\d{6}|\d{9}))?%2B00%3A00)";
    const std::regex form("/v1\\.0/me/calendarView\\?startDateTime=(" + time + ")&endDateTime=(" + time +
                          ")&%24select=id%2Csubject%2Cstart%2Cend%2Clocation%2ConlineMeeting%2CbodyPreview%2Cbody%2Cattendees");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.target, m, form)) << r.target;
    // query_of_url needs an absolute URL, so a placeholder scheme and host are put in front of the
    // target. parse_time then receives the decoded values, with ':' and "+00:00".
    const auto query = query_of_url("http://x" + r.target);
    ASSERT_TRUE(query);
    const auto start = parse_time(query->at("startDateTime"));
    const auto end = parse_time(query->at("endDateTime"));
    // Together these bound the start to the moment of the call and the end to seven days after it,
    // allowing for the call's own duration.
    EXPECT_LE(before, start);
    EXPECT_LE(start, after);
    EXPECT_LE(start + std::chrono::seconds(604800), end);
    EXPECT_LE(end, after + std::chrono::seconds(604800));
}

// Each case's reply is served as the whole answer. A success must return the events exactly as
// sent, while an error must begin with the expected text.
TEST(AuthCalendar, Replies) {
    const std::string events =
        R"([{"@odata.etag":"W/\"1\"","id":"AAMk1","subject":"Weekly","start":{"dateTime":"2026-03-02T09:00:00.0000000","timeZone":"UTC"},)"
        R"("end":{"dateTime":"2026-03-02T09:30:00.0000000","timeZone":"UTC"},"isCancelled":false},{"id":"AAMk2","subject":"1:1"}])";
    struct Case {
        const char* name;
        FakeGraph::Reply reply;
        Result<Json> expected;  // the events, or the error text's start
    } cases[] = {
        {"events passed through", {200, "application/json", R"({"@odata.context":"ctx","value":)" + events + "}"},
         Json::parse(events)},
        {"no events", {200, "application/json", R"({"value":[]})"}, Json::array()},
        {"no value", {200, "application/json", R"({"error":null})"}, Json::array()},
        {"value not a list", {200, "application/json", R"({"value":{"id":"x"}})"}, Json::array()},
        {"JSON that is not an object", {200, "application/json", "[1,2]"}, Json::array()},
        {"an HTML page", {200, "text/html", "<html><body>Sign in</body></html>"}, Err("error decoding response body")},
        {"an empty body", {200, "application/json", ""}, Err("error decoding response body")},
        {"401", {401, "application/json", R"({"error":{"code":"InvalidAuthenticationToken"}})"},
         Err("HTTP status client error (401 Unauthorized) for url (")},
        {"403", {403, "application/json", "{}"}, Err("HTTP status client error (403 Forbidden) for url (")},
        {"500", {500, "text/plain", "boom"}, Err("HTTP status server error (500 Internal Server Error) for url (")},
        {"503 with events", {503, "application/json", R"({"value":[{"id":"x"}]})"},
         Err("HTTP status server error (503 Service Unavailable) for url (")},
    };
    FakeGraph graph;
    for (const auto& c : cases) {
        graph.reply_with(c.reply);
        auto got = get_calendar_events("t", graph.endpoints());
        // Comparing success first makes a mismatch print either the whole returned JSON or the
        // error.
        ASSERT_EQ(got.ok(), c.expected.ok()) << c.name << ": " << (got ? Json(*got).dump() : got.error());
        if (got) {
            EXPECT_EQ(Json(*got), *c.expected) << c.name;
            // Comparing the dumps also checks member order, so the first event must keep
            // "@odata.etag" first and "isCancelled" last, as the service wrote them.
            EXPECT_EQ(Json(*got).dump(), c.expected->dump()) << c.name << ": members in the service's order";
            continue;
        }
        // rfind with position 0 tests for a prefix.
        EXPECT_EQ(got.error().rfind(c.expected.error(), 0), 0u) << c.name << ": " << got.error();
        // A status error must end with the exact URL requested, which is the base plus the
        // recorded target, followed by ")". The graph is shared by all cases, so back() is this
        // case's request.
        if (c.reply.status >= 400) {
            const std::string url = graph.base() + graph.requests().back().target;
            EXPECT_EQ(got.error(), c.expected.error() + url + ")") << c.name;
        }
    }
}

// A page of events as Graph writes it, linking to `next` when given.
std::string page_body(const std::vector<std::string>& ids, const std::optional<std::string>& next = std::nullopt) {
    // With ids {"a"}, this builds a `value` list holding {"id":"a","subject":"s a"} beside
    // "@odata.context". "@odata.nextLink" is added only when `next` is given.
    Json page = {{"@odata.context", "ctx"}, {"value", Json::array()}};
    for (const auto& id : ids) page["value"].push_back({{"id", id}, {"subject", "s " + id}});
    if (next) page["@odata.nextLink"] = *next;
    return page.dump();
}

// Three pages are chained by skiptokens. The ids must come back in page order. Each next link must
// be requested exactly as written, extra query included, and must carry the first request's
// headers.
TEST(AuthCalendar, FollowsNextLinksWithTheSameHeaders) {
    FakeGraph graph;
    graph.reply_with({200, "application/json", page_body({"a", "b"}, graph.link("p2", "startDateTime=x&"))});
    graph.page_with("p2", {200, "application/json", page_body({"c"}, graph.link("p3"))});
    graph.page_with("p3", {200, "application/json", page_body({"d", "e"})});
    auto got = get_calendar_events("eyJ0.token", graph.endpoints());
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> ids;
    for (const auto& e : *got) ids.push_back(e["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

    const auto requests = graph.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The first request carries no skiptoken, so it was answered with `reply_`.
    EXPECT_EQ(requests[0].target.find("skiptoken"), std::string::npos) << "the first request stays as it was";
    EXPECT_EQ(graph.base() + requests[1].target, graph.link("p2", "startDateTime=x&"));
    EXPECT_EQ(graph.base() + requests[2].target, graph.link("p3"));
    for (const auto& r : requests) {
        EXPECT_EQ(r.headers.find("Authorization")->second, "Bearer eyJ0.token");
        EXPECT_EQ(r.headers.find("Prefer")->second, "outlook.timezone=\"UTC\"");
    }
}

// In each case, the first page links to `first_link`. Each case expects an error with a given
// start, the number of requests it took, and the kind Failed.
TEST(AuthCalendar, PagingFailures) {
    FakeGraph graph;
    struct Case {
        const char* name;
        std::string first_link;
        std::size_t max_pages;
        std::string error_start;
        std::size_t requests;
    } cases[] = {
        // Every page links on: the bound ends the read with an error, not a short list.
        {"page bound", graph.link("loop"), 3, "The calendar has more than 3 pages of events", 3},
        {"link off Graph", "https://graph.example.net/v1.0/me/calendarView?%24skiptoken=p2", 100,
         "The calendar's next page lies outside Microsoft Graph and was not read: https://graph.example.net/", 1},
        // A later page's status error names that page's URL, digits and all.
        {"503 on a page whose URL holds 401", graph.link("p503", "startDateTime=2026-03-02T09%3A15%3A07.401234%2B00%3A00&"),
         100, "HTTP status server error (503 Service Unavailable) for url (" + graph.link("p503", "startDateTime=2026-03-02T09%3A15%3A07.401234%2B00%3A00&") + ")", 2},
    };
    // The "loop" page links to itself, so only the page bound can end the read. With max_pages 3,
    // that means three requests: the first page and two loop pages.
    graph.page_with("loop", {200, "application/json", page_body({"x"}, graph.link("loop"))});
    graph.page_with("p503", {503, "application/json", "{}"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The graph is shared across cases, so each case counts its own requests as a difference.
        const auto before = graph.requests().size();
        graph.reply_with({200, "application/json", page_body({"a"}, c.first_link)});
        CalendarBounds bounds;
        bounds.max_pages = c.max_pages;
        auto got = get_calendar_events("t", graph.endpoints(), bounds);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().rfind(c.error_start, 0), 0u) << got.error();
        EXPECT_EQ(graph.requests().size() - before, c.requests);
        EXPECT_EQ(got.error_kind(), ErrorKind::Failed) << "only a 401 status reads as a sign-out";
    }
}

// The meetings view signs the user out on the kind Unauthorized: only a 401
// status has it, on the first page or a later one, whatever digits the URL holds.
TEST(AuthCalendar, OnlyThe401StatusIsUnauthorized) {
    FakeGraph graph;
    // A 401 must give Unauthorized, and each of the other four statuses must give some other kind.
    for (const int status : {401, 400, 403, 500, 503}) {
        graph.reply_with({status, "application/json", "{}"});
        auto got = get_calendar_events("t", graph.endpoints());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error_kind() == ErrorKind::Unauthorized, status == 401) << got.error();
    }
    // Here the 401 comes on the second page: the first page succeeds and links to it.
    graph.page_with("p401", {401, "application/json", "{}"});
    graph.reply_with({200, "application/json", page_body({"a"}, graph.link("p401"))});
    auto later = get_calendar_events("t", graph.endpoints());
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().rfind("HTTP status client error (401 Unauthorized) for url (", 0), 0u) << later.error();
    EXPECT_EQ(later.error_kind(), ErrorKind::Unauthorized);
}

// Runs the read on a thread of its own, so that a read that never ends
// fails the test instead of holding it.
std::optional<Result<std::vector<Json>>> read_within(std::chrono::seconds limit, std::string graph_base,
                                                     CalendarBounds bounds) {
    // The promise is held through a shared_ptr, and the thread gets copies of the arguments. This
    // lets the detached thread still set the value after read_within has returned on a time-out.
    auto done = std::make_shared<std::promise<Result<std::vector<Json>>>>();
    auto future = done->get_future();
    std::thread([done, graph_base, bounds] {
        done->set_value(get_calendar_events("t", {"http://127.0.0.1:1", graph_base}, bounds));
    }).detach();
    // On time-out, this returns nullopt and leaves the read running on its thread.
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// The listener accepts the connection but never answers. The 300 ms total limit is shorter than
// the 2000 ms connect limit, so the total limit must be the one that ends the read. The 60 s outer
// limit turns a read that never ends into a failure.
TEST(AuthCalendar, SilentGraphEndsTheReadAtTheBound) {
    tavimor::testing::SilentListener silent;  // connects, never answers
    CalendarBounds bounds;
    bounds.request.connect = std::chrono::milliseconds(2000);
    bounds.request.total = std::chrono::milliseconds(300);
    const std::string base = "http://127.0.0.1:" + std::to_string(silent.port());
    auto got = read_within(std::chrono::seconds(60), base, bounds);
    ASSERT_TRUE(got.has_value()) << "the read did not end";
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error().rfind("error sending request for url (" + base + "/v1.0/me/calendarView?startDateTime=", 0), 0u)
        << got->error();
    EXPECT_NE(got->error().find("timed out"), std::string::npos) << got->error();
}

// An empty token is still sent as an Authorization header that begins with "Bearer", and the 401
// it receives must come out as an error naming 401.
TEST(AuthCalendar, EmptyTokenMeetsThe401Path) {
    FakeGraph graph;
    graph.reply_with({401, "application/json", "{}"});
    auto got = get_calendar_events("", graph.endpoints());
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("401"), std::string::npos);
    const auto requests = graph.requests();  // a copy: the iterator below points into it
    ASSERT_FALSE(requests.empty());
    auto auth = requests[0].headers.find("Authorization");
    ASSERT_NE(auth, requests[0].headers.end());
    EXPECT_EQ(auth->second.rfind("Bearer", 0), 0u);
}

// Nothing listens on the closed port. The connection error must name the requested URL but leave
// out the token.
TEST(AuthCalendar, GraphUnreachable) {
    const std::string base = "http://127.0.0.1:" + std::to_string(tavimor::testing::closed_port());
    auto got = get_calendar_events("t", {"http://127.0.0.1:1", base});
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(base + "/v1.0/me/calendarView?startDateTime="), std::string::npos) << got.error();
    EXPECT_EQ(got.error().find("Bearer"), std::string::npos) << "the token stays out of error texts";
}

// The command is called by name through the app's dispatcher. `handled` shows the command exists,
// and a missing or wrongly typed `token` must give these exact texts.
TEST(AuthCalendar, CommandArguments) {
    tavimor::testing::RecordingApp app;
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {Json::object(),
         "invalid args `token` for command `get_calendar_events`: command get_calendar_events missing required key token"},
        {Json{{"token", 5}},
         "invalid args `token` for command `get_calendar_events`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto answer = tavimor::testing::call(app, "get_calendar_events", c.args);
        // A command that was not handled would leave no reply to check.
        ASSERT_TRUE(answer.handled);
        EXPECT_FALSE(answer.reply.ok());
        EXPECT_EQ(answer.reply.error(), c.error);
    }
}

}  // namespace
}  // namespace tavimor::auth
