#include "apps/running_apps.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "apps/sound_clients.h"
#include "lib/emit_log.h"
#include "lib/utf8.h"

namespace tavimor::apps {
namespace {

// A property as a text, or none when it is missing or empty.
std::optional<std::string> present(const std::optional<std::string>& property) {
    if (!property || property->empty()) return std::nullopt;
    return utf8::lossy(*property);
}

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

void to_json(Json& out, const RunningApp& app) {
    out = Json::object();
    out["name"] = app.name;
    out["bundle_id"] = app.bundle_id;
}

std::optional<RunningApp> app_from_client(const SoundClient& client) {
    auto name = present(client.application_name);
    if (!name) return std::nullopt;
    auto id = present(client.application_id);
    if (!id) id = present(client.process_binary);
    if (!id) return std::nullopt;
    return RunningApp{std::move(*name), std::move(*id)};
}

std::string lower_case(std::string_view text) {
    if (text.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is the root locale: no Turkish dotless i or other
    // language-specific mappings.
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) return std::string(text);
    // Full case mapping may grow a text (U+0130 becomes two code points).
    std::string out(text.size() * 3 + 4, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                    text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::string(text);
}

void sort_by_name(std::vector<RunningApp>& apps) {
    // Each key is computed once; the order is that of comparing the keys
    // afresh at every step, since lower-casing is deterministic.
    std::vector<std::string> keys;
    keys.reserve(apps.size());
    for (const auto& app : apps) keys.push_back(lower_case(app.name));
    std::vector<std::size_t> order(apps.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::string_view compares through char_traits<char>, which orders
    // bytes as unsigned char, i.e. UTF-8 byte order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::string_view(keys[a]) < std::string_view(keys[b]);
    });
    std::vector<RunningApp> sorted;
    sorted.reserve(apps.size());
    for (std::size_t i : order) sorted.push_back(std::move(apps[i]));
    apps = std::move(sorted);
}

std::vector<RunningApp> running_apps_from(const std::vector<SoundClient>& clients) {
    std::vector<RunningApp> apps;
    for (const auto& client : clients) {
        if (auto app = app_from_client(client)) apps.push_back(std::move(*app));
    }
    sort_by_name(apps);
    return apps;
}

std::vector<RunningApp> get_running_applications() { return running_apps_from(list_sound_clients()); }

std::vector<RunningApp> get_running_apps(AppHandle& app) {
    emit_log(app, "INFO", "Fetching running applications...");
    return get_running_applications();
}

}  // namespace tavimor::apps
