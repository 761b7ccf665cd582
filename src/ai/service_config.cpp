/*
 * Builds the service configuration and the values derived from it. from_build starts from the
 * defaults declared with the struct and replaces the host and the retry waits when test overrides
 * are set. v1 and v2 join the base, a version path and the escaped product id. bounded puts the
 * connect and stall limits on a request.
 */
#include "ai/ai_service.h"

#include <cstdlib>

#include "lib/test_overrides.h"
#include "net/http_client.h"

namespace tavimor::ai {

ServiceConfig ServiceConfig::from_build() {
    ServiceConfig config;
    config.api_base = TAVIMOR_TEST_OVERRIDE("TAVIMOR_TEST_AI_API_BASE").value_or(TAVIMOR_AI_API_BASE);
    if (const auto retry = TAVIMOR_TEST_OVERRIDE("TAVIMOR_TEST_AI_RETRY_MS")) {
        // For example "250" gives waits of 250 ms and 500 ms; text that strtol cannot read gives 0
        // ms.
        const auto first = std::chrono::milliseconds(std::strtol(retry->c_str(), nullptr, 10));
        config.retry_waits = {first, 2 * first};
    }
    return config;
}

namespace {
std::string versioned(const std::string& base, const char* version, const std::string& product_id) {
    std::string host = base;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host + version + net::path_segment(product_id);
}
}  // namespace

std::string ServiceConfig::v1(const std::string& product_id) const { return versioned(api_base, "/1/ai/", product_id); }
std::string ServiceConfig::v2(const std::string& product_id) const { return versioned(api_base, "/2/ai/", product_id); }

net::Request& ServiceConfig::bounded(net::Request& request) const {
    return request.progress_limits(connect_limit, stall_limit);
}
net::Request ServiceConfig::bounded(net::Request&& request) const {
    request.progress_limits(connect_limit, stall_limit);
    // The rvalue overload returns the request by moving it, so a temporary can be bounded inline.
    return std::move(request);
}

void to_json(Json& json, const ModelInfo& model) {
    json = Json::object();
    json["id"] = model.id;
    json["name"] = model.name;
}

}  // namespace tavimor::ai
