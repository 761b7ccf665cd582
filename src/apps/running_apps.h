// The running applications that the settings view offers for exclusion from
// the system-audio capture. On Linux an "application" is a client of the
// sound server that plays (owns a sink input), the streams that the
// capture's filter judges: its name is the client's `application.name`, its
// bundle id the client's `application.id`, else its
// `application.process.binary`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "lib/json.h"

namespace tavimor::apps {

struct RunningApp {
    std::string name;
    std::string bundle_id;
    bool operator==(const RunningApp&) const = default;
};

// {"name": ..., "bundle_id": ...}, in this order.
void to_json(Json& out, const RunningApp& app);

// One client of the sound server as it reports itself; a property that the
// client does not carry is none.
struct SoundClient {
    std::optional<std::string> application_name;
    std::optional<std::string> application_id;
    std::optional<std::string> process_binary;
};

// The record for `client`, or none when it has no name or neither an id nor
// a binary. An empty property counts as absent. Invalid UTF-8 in a property
// is replaced by U+FFFD. Pure.
std::optional<RunningApp> app_from_client(const SoundClient& client);

// Lower-cases `text` (valid UTF-8) by the Unicode rules of the root locale,
// independent of the user's locale. Pure; thread-safe.
std::string lower_case(std::string_view text);

// Sorts by the lower-cased name compared as UTF-8 bytes (the shorter of two
// names with an equal prefix first); equal keys keep their order. Pure.
void sort_by_name(std::vector<RunningApp>& apps);

// The records of `clients` in the server's order, left-out clients dropped,
// then sorted by name. Duplicates stay. Pure.
std::vector<RunningApp> running_apps_from(const std::vector<SoundClient>& clients);

// Asks the sound server for its playing clients and answers the sorted
// records; an empty list when no server answers. Blocks the calling thread
// for the query (bounded by a few seconds when the server hangs); any thread.
std::vector<RunningApp> get_running_applications();

// The command: sends "INFO" "Fetching running applications..." and answers
// the list. Main thread (the registry runs it there); never fails.
std::vector<RunningApp> get_running_apps(AppHandle& app);

}  // namespace tavimor::apps
