// Requests to the AI service that failed for a passing cause are sent
// again: no reply at all (no connection, a bound that passed, a transfer that
// broke off), HTTP 429 and HTTP 5xx. Each new try waits longer than the one
// before, or as long as the service's Retry-After asks (up to a bound).
// A request that could not be built, and any other status, is answered at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ai/ai_service.h"
#include "lib/app_handle.h"
#include "lib/result.h"
#include "net/http_client.h"

namespace tavimor::ai {

// The longest wait a Retry-After header can ask for; a longer one is cut to
// this, so a reply cannot hold a chunk for hours.
inline constexpr std::chrono::seconds kMaxRetryAfter{60};

// 429 (too many requests) and 500 to 599. Pure.
bool is_passing_status(int status);

// The wait that a reply's Retry-After header asks for, as seconds or as an
// HTTP date (measured from `now`), at most kMaxRetryAfter; none when the
// header is missing or unreadable. A date in the past asks for no wait. Pure.
std::optional<std::chrono::milliseconds> retry_after(const net::Response& reply,
                                                     std::chrono::system_clock::time_point now);

// Sends `request` on `client` and sends it again after each passing failure,
// waiting config.retry_waits[i] before try i + 2 (or the reply's Retry-After,
// when longer), until it has been sent 1 + retry_waits.size() times. Answers
// the last try's outcome: the error of a failed transfer or the reply,
// whatever its status. Logs each new try at WARN as "<what> failed (<cause>);
// trying again in <wait> (try <n> of <m>)". Blocks the calling thread for the
// transfers and the waits.
Result<net::Response> send_with_retries(AppHandle& app, net::HttpClient& client, const net::Request& request,
                                        const ServiceConfig& config, const std::string& what);

}  // namespace tavimor::ai
