// The running-applications list without a sound server: which clients become
// records, the Unicode lower-casing and the stable name order.
#include <gtest/gtest.h>

#include "apps/running_apps.h"

namespace tavimor::apps {
namespace {

// Ids number the names in input order, so the expected lists show where each record started and
// whether ties kept their order.
std::vector<RunningApp> apps_named(std::initializer_list<const char*> names) {
    std::vector<RunningApp> out;
    int n = 0;
    for (const char* name : names) out.push_back({name, "id." + std::to_string(n++)});
    return out;
}

TEST(AppsSort, OrderTable) {
    // sort_by_name compares lower-cased names byte by byte and is stable: names equal after
    // lower-casing keep their input order, the bundle id is ignored, and a non-ASCII lead byte
    // sorts after every ASCII one, "~" included.
    struct Case {
        const char* what;
        std::vector<RunningApp> input;
        std::vector<RunningApp> expected;
    } cases[] = {
        {"an upper-case initial sorts by its lower-case form",
         apps_named({"Zoom", "safari", "Firefox"}),
         {{"Firefox", "id.2"}, {"safari", "id.1"}, {"Zoom", "id.0"}}},
        {"names that differ only in case keep the server's order",
         apps_named({"mixer", "Mixer", "MIXER", "alpha"}),
         {{"alpha", "id.3"}, {"mixer", "id.0"}, {"Mixer", "id.1"}, {"MIXER", "id.2"}}},
        {"the same, listed the other way round",
         apps_named({"MIXER", "Mixer", "mixer"}),
         {{"MIXER", "id.0"}, {"Mixer", "id.1"}, {"mixer", "id.2"}}},
        {"a non-ASCII first character sorts after every ASCII one",
         apps_named({"Écoute", "zsh", "~tilde", "Zoom"}),
         {{"Zoom", "id.3"}, {"zsh", "id.1"}, {"~tilde", "id.2"}, {"Écoute", "id.0"}}},
        {"non-ASCII upper case is lower-cased before comparing",
         apps_named({"ÉCOUTE", "écoutf", "écoutd"}),
         {{"écoutd", "id.2"}, {"ÉCOUTE", "id.0"}, {"écoutf", "id.1"}}},
        {"a name that is a prefix of another comes first",
         apps_named({"Spotify Beta", "spotify", "Spotify2"}),
         {{"spotify", "id.1"}, {"Spotify Beta", "id.0"}, {"Spotify2", "id.2"}}},
        {"byte order, not dictionary order: a blank sorts before letters and digits",
         apps_named({"a1", "a b", "aB"}),
         {{"a b", "id.1"}, {"a1", "id.0"}, {"aB", "id.2"}}},
        {"two instances of one application stay, side by side",
         {{"Zoom", "us.zoom"}, {"Alpha", "a"}, {"Zoom", "us.zoom"}},
         {{"Alpha", "a"}, {"Zoom", "us.zoom"}, {"Zoom", "us.zoom"}}},
        {"the bundle id takes no part in the order",
         {{"same", "z.id"}, {"Same", "a.id"}},
         {{"same", "z.id"}, {"Same", "a.id"}}},
        {"an empty list stays empty", {}, {}},
    };
    for (auto& c : cases) {
        // A copy, since sort_by_name sorts in place.
        auto apps = c.input;
        sort_by_name(apps);
        EXPECT_EQ(apps, c.expected) << c.what;
    }
}

TEST(AppsSort, LowerCaseFollowsUnicodeNotTheLocale) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Zoom", "zoom"},
        {"ÀÉÎÕÜ", "àéîõü"},
        {"ΟΔΟΣ", "οδος"},            // capital sigma, final form at the end
        {"İstanbul", "i̇stanbul"},   // U+0130 grows into i + combining dot
        {"IRMAK", "irmak"},          // root locale: no Turkish dotless i
        {"Ｆｕｌｌ", "ｆｕｌｌ"},
        {"日本語", "日本語"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << c.in;
}

TEST(AppsSort, WhichClientsBecomeRecords) {
    using O = std::optional<std::string>;
    // The client fields are name, bundle id and process binary. A record needs a non-empty name;
    // its id is the bundle id, or the binary when that is absent or empty, and with neither the
    // client is dropped. Invalid UTF-8 in either field becomes the replacement character.
    struct Case {
        const char* what;
        SoundClient client;
        std::optional<RunningApp> expected;
    } cases[] = {
        {"name and id", {O("Zoom"), O("us.zoom.xos"), O("zoom")}, RunningApp{"Zoom", "us.zoom.xos"}},
        {"no id: the process binary", {O("Firefox"), std::nullopt, O("firefox-esr")},
         RunningApp{"Firefox", "firefox-esr"}},
        {"an empty id counts as none", {O("Firefox"), O(""), O("firefox-esr")}, RunningApp{"Firefox", "firefox-esr"}},
        {"the id keeps its letter case", {O("Teams"), O("Com.Microsoft.Teams"), O("teams")},
         RunningApp{"Teams", "Com.Microsoft.Teams"}},
        {"neither id nor binary", {O("Server module"), std::nullopt, std::nullopt}, std::nullopt},
        {"empty id and empty binary", {O("x"), O(""), O("")}, std::nullopt},
        {"no name", {std::nullopt, O("org.example"), O("example")}, std::nullopt},
        {"an empty name", {O(""), O("org.example"), O("example")}, std::nullopt},
        {"invalid UTF-8 is replaced", {O("Bad\xff" "name"), O("id\xc3"), std::nullopt},
         RunningApp{"Bad\xEF\xBF\xBDname", "id\xEF\xBF\xBD"}},
    };
    // Compared as optionals, so a dropped client must give nullopt.
    for (const auto& c : cases) EXPECT_EQ(app_from_client(c.client), c.expected) << c.what;
}

TEST(AppsSort, ClientsToSortedList) {
    using O = std::optional<std::string>;
    // Conversion then sort: the client without id or binary is dropped, the duplicate Zoom stays
    // twice, pactl takes its binary as id, and the three names order by their lower-cased forms.
    const std::vector<SoundClient> clients = {
        {O("Zoom"), O("us.zoom.xos"), O("zoom")},
        {O("pactl"), std::nullopt, O("pactl")},
        {O("Module client"), std::nullopt, std::nullopt},
        {O("safari"), O("com.apple.Safari"), std::nullopt},
        {O("Zoom"), O("us.zoom.xos"), O("zoom")},
    };
    EXPECT_EQ(running_apps_from(clients), (std::vector<RunningApp>{{"pactl", "pactl"},
                                                                   {"safari", "com.apple.Safari"},
                                                                   {"Zoom", "us.zoom.xos"},
                                                                   {"Zoom", "us.zoom.xos"}}));
}

TEST(AppsSort, JsonFormKeepsMemberOrder) {
    // Members appear in declaration order, name before bundle_id, not sorted.
    const Json list = std::vector<RunningApp>{{"Zoom", "us.zoom.xos"}};
    EXPECT_EQ(list.dump(), R"([{"name":"Zoom","bundle_id":"us.zoom.xos"}])");
}

}  // namespace
}  // namespace tavimor::apps
