// get_calendar_events against a fake Graph on loopback: the request on the
// wire, the status errors, and the events handed back unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>

#include "auth/calendar.h"
#include "auth/url_form.h"
#include "auth_support.h"
#include "support/call.h"
#include "support/recording_app.h"

namespace tavimor::auth {
namespace {

using tavimor::testing::LoopbackServer;
using tavimor::testing::RecordedRequest;

class FakeGraph {
public:
    struct Reply {
        int status = 200;
        std::string content_type = "application/json; odata.metadata=minimal";
        std::string body = R"({"value":[]})";
    };

    FakeGraph() {
        server_.server.Get("/v1.0/me/calendarView", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.method, req.target, req.headers, req.body});
            res.status = reply_.status;
            res.set_content(reply_.body, reply_.content_type);
        });
        server_.start();
    }
    MicrosoftEndpoints endpoints() const { return {"http://127.0.0.1:1", server_.base()}; }
    std::string base() const { return server_.base(); }
    void reply_with(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    Reply reply_;
    std::vector<RecordedRequest> requests_;
    LoopbackServer server_;
};

std::chrono::system_clock::time_point parse_time(const std::string& text) {
    std::tm tm{};
    const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    EXPECT_NE(rest, nullptr) << text;
    auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
    if (rest && *rest == '.') {
        std::string digits;
        for (++rest; *rest >= '0' && *rest <= '9'; ++rest) digits += *rest;
        digits.resize(9, '0');
        when += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(std::stoll(digits)));
    }
    EXPECT_STREQ(rest, "+00:00") << text;
    return when;
}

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

    const std::string time = R"(\d{4}-\d{2}-\d{2}T\d{2}%3A\d{2}%3A\d{2}(\.(\d{3}|\d{6}|\d{9}))?%2B00%3A00)";
    const std::regex form("/v1\\.0/me/calendarView\\?startDateTime=(" + time + ")&endDateTime=(" + time +
                          ")&%24select=id%2Csubject%2Cstart%2Cend%2Clocation%2ConlineMeeting%2CbodyPreview%2Cbody%2Cattendees");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.target, m, form)) << r.target;
    const auto query = query_of_url("http://x" + r.target);
    ASSERT_TRUE(query);
    const auto start = parse_time(query->at("startDateTime"));
    const auto end = parse_time(query->at("endDateTime"));
    EXPECT_LE(before, start);
    EXPECT_LE(start, after);
    EXPECT_LE(start + std::chrono::seconds(604800), end);
    EXPECT_LE(end, after + std::chrono::seconds(604800));
}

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
        ASSERT_EQ(got.ok(), c.expected.ok()) << c.name << ": " << (got ? Json(*got).dump() : got.error());
        if (got) {
            EXPECT_EQ(Json(*got), *c.expected) << c.name;
            EXPECT_EQ(Json(*got).dump(), c.expected->dump()) << c.name << ": members in the service's order";
            continue;
        }
        EXPECT_EQ(got.error().rfind(c.expected.error(), 0), 0u) << c.name << ": " << got.error();
        if (c.reply.status >= 400) {
            const std::string url = graph.base() + graph.requests().back().target;
            EXPECT_EQ(got.error(), c.expected.error() + url + ")") << c.name;
        }
    }
}

TEST(AuthCalendar, EmptyTokenMeetsThe401Path) {
    FakeGraph graph;
    graph.reply_with({401, "application/json", "{}"});
    auto got = get_calendar_events("", graph.endpoints());
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("401"), std::string::npos);
    auto auth = graph.requests().at(0).headers.find("Authorization");
    ASSERT_NE(auth, graph.requests().at(0).headers.end());
    EXPECT_EQ(auth->second.rfind("Bearer", 0), 0u);
}

TEST(AuthCalendar, GraphUnreachable) {
    const std::string base = "http://127.0.0.1:" + std::to_string(tavimor::testing::closed_port());
    auto got = get_calendar_events("t", {"http://127.0.0.1:1", base});
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(base + "/v1.0/me/calendarView?startDateTime="), std::string::npos) << got.error();
    EXPECT_EQ(got.error().find("Bearer"), std::string::npos) << "the token stays out of error texts";
}

TEST(AuthCalendar, CommandArguments) {
    tavimor::testing::RecordingApp app;
    AppState state;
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
        auto answer = tavimor::testing::call(app, state, "get_calendar_events", c.args);
        ASSERT_TRUE(answer.handled);
        EXPECT_FALSE(answer.reply.ok);
        EXPECT_EQ(answer.reply.error, c.error);
    }
}

}  // namespace
}  // namespace tavimor::auth
