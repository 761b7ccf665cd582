// The calendar read: the next seven days of the signed-in user's calendar
// from Graph's calendar view, events passed on exactly as Graph sent them.
#pragma once

#include <chrono>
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

// The events of a reply: the elements of its `value` array (none when the
// member is missing or not an array), or the error text of a 400 to 599
// status (code, reason phrase and URL) or of a body that is not JSON. Pure.
Result<std::vector<Json>> read_calendar_reply(const std::string& url, const net::Response& reply);

// The command: one request for the window from now to seven days later.
// Blocks the calling thread (a runtime worker) until the reply is in.
Result<std::vector<Json>> get_calendar_events(const std::string& token,
                                              const MicrosoftEndpoints& endpoints = MicrosoftEndpoints::from_build());

}  // namespace tavimor::auth
