// The calendar read: the next seven days of the signed-in user's calendar
// from Graph's calendar view, events passed on exactly as Graph sent them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "auth/endpoints.h"
#include "lib/json.h"
#include "lib/result.h"
#include "net/http_client.h"

namespace tavimor::auth {

// RFC 3339 in UTC with the offset "+00:00": seconds, then 3, 6 or 9
// fraction digits (the fewest of these that hold the fraction exactly), or
// none for a whole second. Pure.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// GET of the calendar view from `start` to `end` with the bearer token and
// the Prefer header that asks for UTC times. Pure.
net::Request build_calendar_request(const std::string& calendar_view_url, const std::string& token,
                                    std::chrono::system_clock::time_point start,
                                    std::chrono::system_clock::time_point end);

// One page of a reply.
struct CalendarPage {
    std::vector<Json> events;
    // The `@odata.nextLink` of the page, when it has one (a text).
    std::optional<std::string> next_link;
};

// The events of a reply: the elements of its `value` array (none when the
// member is missing or not an array) and its next-page link, or the error of
// a 400 to 599 status or of a body that is not JSON. A status's text is
// "HTTP status client error (" or "HTTP status server error (", the code, the
// reason phrase and the URL; a 401 is of kind Unauthorized (the meetings view
// signs the user out on it), every other failure of kind Failed. Pure.
Result<CalendarPage> read_calendar_reply(const std::string& url, const net::Response& reply);

struct CalendarBounds {
    RequestBounds request;  // for each page's request
    // Pages followed through `@odata.nextLink` at most; a reply that still
    // links further fails the read rather than drop events unseen.
    std::size_t max_pages = 100;
};

// The command: the request for the window from now to seven days later, then
// each `@odata.nextLink` with the same headers until a page has none; the
// events of all pages in the order the pages gave. A next link that does not
// lie under the Graph base of `endpoints` is not followed (the token would
// leave Graph) and fails the read. Blocks the calling thread (a runtime
// worker) until the last reply is in or a bound has passed.
Result<std::vector<Json>> get_calendar_events(const std::string& token,
                                              const MicrosoftEndpoints& endpoints = MicrosoftEndpoints::from_build(),
                                              const CalendarBounds& bounds = {});

}  // namespace tavimor::auth
