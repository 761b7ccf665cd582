/*
 * Reads the calendar view from Graph. rfc3339_utc writes the window's ends, and
 * build_calendar_request puts them and a field list into the query with the bearer token and a UTC
 * Prefer header. get_calendar_events sends that request and then each next-page link, and
 * read_calendar_reply turns every reply into its events and next link, or into an error. Events
 * are appended page by page in order, and any failure returns only the error, dropping the events
 * already gathered.
 */
#include "auth/calendar.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "auth/url_form.h"

namespace tavimor::auth {

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto nanos = (since_epoch - seconds).count();
    // Before the epoch the remainder is negative: -1.5 s gives seconds -1 and nanos -500000000,
    // which becomes seconds -2 and nanos 500000000, so that the fraction counts forward from a
    // whole second.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string out = text;
    if (nanos != 0) {
        char fraction[24];  // room for "." and any long long: the compiler cannot tell that nanos stays below 1e9
        // 250000000 ns gives ".250", 1000 ns gives ".000001", and 1500 ns needs all nine digits:
        // ".000001500".
        if (nanos % 1'000'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        } else if (nanos % 1'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1'000));
        } else {
            std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
        }
        out += fraction;
    }
    return out + "+00:00";
}

net::Request build_calendar_request(const std::string& calendar_view_url, const std::string& token,
                                    std::chrono::system_clock::time_point start,
                                    std::chrono::system_clock::time_point end) {
    // The window's ends and the field list go through form_encode as query pairs.
    const std::string query = form_encode(FormPairs{
        {"startDateTime", rfc3339_utc(start)},
        {"endDateTime", rfc3339_utc(end)},
        {"$select", "id,subject,start,end,location,onlineMeeting,bodyPreview,body,attendees"},
    });
    net::Request get = net::Request::get(calendar_view_url + "?" + query);
    get.bearer_auth(token);
    get.header("Prefer", "outlook.timezone=\"UTC\"");
    return get;
}

namespace {

// The request for the page at `url`: the same method and headers as `previous`.
net::Request next_page_request(const net::Request& previous, const std::string& url) {
    // Only the method and headers are carried over, so the time limits are not; the loop sets them
    // again on each pass.
    net::Request next(previous.method(), url);
    for (const auto& h : previous.headers()) next.header(h.name, h.value);
    return next;
}

}  // namespace

Result<CalendarPage> read_calendar_reply(const std::string& url, const net::Response& reply) {
    // Only 400 to 599 count as failure; any other status has its body read as a page.
    if (reply.status >= 400 && reply.status <= 599) {
        const auto reason = net::canonical_reason(reply.status);
        // The text reads "HTTP status client error (404 <reason>) for url (<url>)", with "<unknown
        // status code>" when the status has no reason phrase.
        return Err(std::string(reply.status < 500 ? "HTTP status client error" : "HTTP status server error") + " (" +
                   std::to_string(reply.status) + " " + reason.value_or("<unknown status code>") + ") for url (" +
                   url + ")",
                   reply.status == 401 ? ErrorKind::Unauthorized : ErrorKind::Failed);
    }
    auto body = reply.json();
    if (!body) return err(body);
    CalendarPage page;
    // A body that is not an object gives an empty page with no next link, which ends the read.
    if (body->is_object()) {
        const auto value = body->find("value");
        if (value != body->end() && value->is_array()) page.events.assign(value->begin(), value->end());
        const auto next = body->find("@odata.nextLink");
        if (next != body->end() && next->is_string()) page.next_link = next->get<std::string>();
    }
    return page;
}

Result<std::vector<Json>> get_calendar_events(const std::string& token, const MicrosoftEndpoints& endpoints,
                                              const CalendarBounds& bounds) {
    const auto start = std::chrono::system_clock::now();
    // 604800 seconds is seven days.
    const auto end = std::chrono::system_clock::now() + std::chrono::seconds(604'800);
    auto request = build_calendar_request(endpoints.calendar_view_url(), token, start, end);
    net::HttpClient client;
    std::vector<Json> events;
    // `pages` counts the pages read so far, including the one about to be sent.
    for (std::size_t pages = 1;; ++pages) {
        request.time_limits(bounds.request.connect, bounds.request.total);
        auto reply = client.send(request);
        if (!reply) return err(reply);
        auto page = read_calendar_reply(request.url(), *reply);
        if (!page) return err(page);
        events.insert(events.end(), std::make_move_iterator(page->events.begin()),
                      std::make_move_iterator(page->events.end()));
        if (!page->next_link) return events;
        // The "/" stops a longer host that merely begins with the base's text from passing.
        if (!page->next_link->starts_with(endpoints.graph_base + "/")) {
            return Err("The calendar's next page lies outside Microsoft Graph and was not read: " + *page->next_link);
        }
        // With max_pages 100, the hundredth page still carrying a link fails the whole read.
        if (pages >= bounds.max_pages) {
            return Err("The calendar has more than " + std::to_string(bounds.max_pages) +
                       " pages of events; none are shown rather than some");
        }
        // The new request carries the same bearer token and Prefer header to the next page.
        request = next_page_request(request, *page->next_link);
    }
}

}  // namespace tavimor::auth
