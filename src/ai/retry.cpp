/*
 * Decides whether a failed request is worth sending again and how long to wait first.
 * send_with_retries sends, asks passing_cause whether the outcome is passing, and then sleeps for
 * the configured wait or for retry_after's longer one. retry_after reads Retry-After as a delay in
 * seconds or, through http_date, as an HTTP date. The loop stops at the first final outcome or
 * when the tries run out, and returns that outcome unchanged.
 */
#include "ai/retry.h"

#include <ctime>
#include <thread>

#include "lib/emit_log.h"

namespace tavimor::ai {
namespace {

std::optional<std::chrono::system_clock::time_point> http_date(const std::string& text) {
    // IMF-fixdate, the form every current server sends: "Sun, 06 Nov 1994 08:49:37 GMT".
    std::tm parts{};
    // strptime must consume the whole text: anything after "GMT" rejects the date. timegm then
    // reads the fields as UTC.
    const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    if (!end || *end != '\0') return std::nullopt;
    const std::time_t seconds = ::timegm(&parts);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

// The cause of a passing failure in words, or none when the outcome is final.
std::optional<std::string> passing_cause(const Result<net::Response>& reply) {
    if (!reply) {
        // RefusedInput means the request could not be built, so sending it again would fail the
        // same way.
        if (reply.error_kind() == ErrorKind::RefusedInput) return std::nullopt;
        return reply.error();
    }
    // A body that broke off counts as passing even under a 2xx status.
    if (reply->body_error) return reply->body_error->text;
    if (is_passing_status(reply->status)) {
        // For example 503 gives "HTTP 503 Service Unavailable".
        return "HTTP " + std::to_string(reply->status) + " " + net::canonical_reason(reply->status).value_or("");
    }
    return std::nullopt;
}

// "2 s", or "250 ms" below a second or for a part of one.
std::string describe_wait(std::chrono::milliseconds wait) {
    // For example 2000 ms gives "2 s", while 2500 ms and 250 ms both stay in milliseconds.
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
    return std::to_string(wait.count()) + " ms";
}

}  // namespace

bool is_passing_status(int status) { return status == 429 || (status >= 500 && status <= 599); }

std::optional<std::chrono::milliseconds> retry_after(const net::Response& reply,
                                                     std::chrono::system_clock::time_point now) {
    const auto value = reply.header_value("Retry-After");
    if (!value || value->empty()) return std::nullopt;
    std::chrono::milliseconds wait{0};
    if (value->find_first_not_of("0123456789") == std::string::npos) {
        // More digits than a bound of minutes needs only means "long".
        wait = value->size() > 6 ? kMaxRetryAfter : std::chrono::seconds(std::stol(*value));
    } else if (auto when = http_date(*value)) {
        wait = std::chrono::duration_cast<std::chrono::milliseconds>(*when - now);
        // A date in the past asks for no wait, never a negative one.
        if (wait.count() < 0) wait = std::chrono::milliseconds(0);
    } else {
        return std::nullopt;
    }
    return std::min<std::chrono::milliseconds>(wait, kMaxRetryAfter);
}

Result<net::Response> send_with_retries(AppHandle& app, net::HttpClient& client, const net::Request& request,
                                        const ServiceConfig& config, const std::string& what) {
    // For example two configured waits give three tries.
    const std::size_t tries = config.retry_waits.size() + 1;
    for (std::size_t done = 1;; ++done) {
        auto reply = client.send(request);
        const auto cause = passing_cause(reply);
        // On the last try even a passing failure is returned as it stands.
        if (!cause || done == tries) return reply;
        // The index stays in range because done < tries whenever this line runs.
        auto wait = config.retry_waits[done - 1];
        if (reply) {
            // Retry-After can only make the wait longer, never shorter than the configured one.
            if (auto asked = retry_after(*reply, std::chrono::system_clock::now()); asked && *asked > wait) wait = *asked;
        }
        emit_log(app, "WARN", what + " failed (" + *cause + "); trying again in " + describe_wait(wait) + " (try " +
                                  std::to_string(done + 1) + " of " + std::to_string(tries) + ")");
        std::this_thread::sleep_for(wait);
    }
}

}  // namespace tavimor::ai
