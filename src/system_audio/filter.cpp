// The exclusion rules of the system-audio capture.
//
// Entries are bundle identifiers or their beginnings, compared without regard
// to letter case. The 3CX softphone and its browser web app are never left
// out; while one of them runs, the browser's main application stays in as
// well (the web app plays through it); other browser web apps are left out
// only by an entry naming them exactly.
#include <string_view>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "lib/emit_log.h"
#include "system_audio/debug_text.h"
#include "system_audio/system_audio_capture.h"

namespace tavimor::system_audio {
namespace {

constexpr std::string_view k3cx = "3cx";
constexpr std::string_view k3cxWebApp = "dmmmfdbaapefjmjeomigbhpmjbbjgnph";
constexpr std::string_view kChrome = "com.google.chrome";
constexpr std::string_view kWebAppMark = "chrome.app";

// Full Unicode lower-casing, independent of the process's locale.
std::string lower(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_3cx(std::string_view lowered) { return contains(lowered, k3cx) || contains(lowered, k3cxWebApp); }

void log(AppHandle* app, const char* level, const std::string& message) {
    if (app) emit_log(*app, level, message);
}

}  // namespace

namespace {

// The second pass of the rules over `apps`, with its log lines through `app`
// (none when null): the applications left out, in their order.
std::vector<Application> apply_rules(const std::vector<Application>& apps, const std::vector<std::string>& excluded_apps,
                                     AppHandle* app) {
    std::vector<std::string> entries;
    entries.reserve(excluded_apps.size());
    for (const auto& e : excluded_apps) entries.push_back(lower(e));

    bool running_3cx = false;
    for (const auto& a : apps) {
        if (a.bundle_identifier && is_3cx(lower(*a.bundle_identifier))) {
            running_3cx = true;
            log(app, "INFO", "[SCK] 3CX detected as running. Chrome main process will be protected from exclusion.");
            break;
        }
    }

    std::vector<Application> excluded;
    for (const auto& a : apps) {
        if (!a.bundle_identifier) continue;  // never excluded
        const std::string& original = *a.bundle_identifier;
        const std::string b = lower(original);
        if (is_3cx(b)) {
            log(app, "INFO", "[SCK] ALLOWLIST: Found 3CX App ('" + original + "'). Ensuring it is NOT excluded.");
            continue;
        }
        if (running_3cx && b == kChrome) {
            log(app, "INFO", "[SCK] ALLOWLIST: Preserving Chrome main process because 3CX PWA is running.");
            continue;
        }
        if (contains(b, kWebAppMark)) {
            bool exact = false;
            for (const auto& e : entries) exact = exact || e == b;
            if (exact) {
                log(app, "DEBUG", "[SCK] Excluding PWA App (Exact Match): '" + original + "'");
                excluded.push_back(a);
            } else {
                log(app, "INFO", "[SCK] ALLOWLIST: Preserving Chrome PWA ('" + original + "') from wildcard exclusion.");
            }
            continue;
        }
        for (const auto& e : entries) {
            if (std::string_view(b).starts_with(e)) {
                log(app, "DEBUG", "[SCK] Excluding App: '" + original + "' (Matches: '" + e + "')");
                excluded.push_back(a);
                break;
            }
        }
    }
    return excluded;
}

}  // namespace

std::vector<Application> excluded_applications(const std::vector<Application>& applications,
                                               const std::vector<std::string>& entries) {
    if (entries.empty()) return {};
    return apply_rules(applications, entries, nullptr);
}

Result<ContentFilter> build_filter(const ShareableContent& content, const std::vector<std::string>& excluded_apps,
                                   AppHandle* app) {
    log(app, "TRACE", "[SCK] build_filter_with_content started.");
    if (content.displays.empty()) return Err("No display found");

    ContentFilter filter;
    filter.display = content.displays.front();
    filter.entries = excluded_apps;
    log(app, "DEBUG", "[SCK] Excluded Apps Config: " + debug_list(excluded_apps));
    if (excluded_apps.empty()) {
        log(app, "DEBUG", "[SCK] Excluded list empty. Capturing entire display.");
        filter.whole_display = true;
        return filter;
    }
    filter.whole_display = false;
    log(app, "DEBUG", "[SCK] Found " + std::to_string(content.applications.size()) + " running applications.");
    filter.excluded = apply_rules(content.applications, excluded_apps, app);
    return filter;
}

}  // namespace tavimor::system_audio
