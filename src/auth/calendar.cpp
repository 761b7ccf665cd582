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
        char fraction[16];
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

Result<std::vector<Json>> read_calendar_reply(const std::string& url, const net::Response& reply) {
    if (reply.status >= 400 && reply.status <= 599) {
        const auto reason = net::canonical_reason(reply.status);
        return Err(std::string(reply.status < 500 ? "HTTP status client error" : "HTTP status server error") + " (" +
                   std::to_string(reply.status) + " " + reason.value_or("<unknown status code>") + ") for url (" +
                   url + ")");
    }
    auto body = reply.json();
    if (!body) return Err(body.error());
    std::vector<Json> events;
    if (body->is_object()) {
        const auto value = body->find("value");
        if (value != body->end() && value->is_array()) events.assign(value->begin(), value->end());
    }
    return events;
}

Result<std::vector<Json>> get_calendar_events(const std::string& token, const MicrosoftEndpoints& endpoints) {
    const auto start = std::chrono::system_clock::now();
    const auto end = std::chrono::system_clock::now() + std::chrono::seconds(604'800);
    const auto request = build_calendar_request(endpoints.calendar_view_url(), token, start, end);
    net::HttpClient client;
    auto reply = client.send(request);
    if (!reply) return Err(reply.error());
    return read_calendar_reply(request.url(), *reply);
}

}  // namespace tavimor::auth
