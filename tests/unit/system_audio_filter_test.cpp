// The exclusion rules of the system-audio capture, on content made up by the
// test: which applications a filter leaves out, and the "[SCK] " lines it logs.
#include <gtest/gtest.h>

#include "system_audio/debug_text.h"
#include "system_audio/system_audio_capture.h"
#include "support/recording_app.h"

namespace tavimor::system_audio {
namespace {

using testing::RecordingApp;

// Every content built here has this one display, so the tables can check that its id 7 and its
// monitor source "speakers.monitor" reach the filter unchanged.
Display speakers() { return Display{7, "speakers", "speakers.monitor"}; }

// Applications with ids 1, 2, ... in the given order; "" stands for an
// application without a bundle identifier.
ShareableContent content_of(const std::vector<std::string>& bundle_ids) {
    ShareableContent c;
    // One display is pushed so that build_filter finds one; the test of a missing display takes
    // only the applications of this content.
    c.displays.push_back(speakers());
    // Ids start at 1 and rise by one per entry, so {"a", "", "b"} gives ids 1, 2 and 3, and the
    // app without an identifier still takes an id.
    std::uint32_t id = 1;
    for (const auto& b : bundle_ids) {
        Application a;
        a.id = id++;
        // An empty string leaves bundle_identifier unset rather than holding "", so the filter
        // sees an application with no identifier at all.
        if (!b.empty()) a.bundle_identifier = b;
        c.applications.push_back(a);
    }
    return c;
}

std::vector<std::string> excluded_ids(const ContentFilter& f) {
    std::vector<std::string> out;
    for (const auto& a : f.excluded) out.push_back(a.bundle_identifier.value_or("<none>"));
    return out;
}

// One row of the rules table. name labels failures, apps feeds content_of, entries is the
// exclusion list, and excluded holds the expected identifiers in the order the filter lists them.
struct FilterCase {
    const char* name;
    std::vector<std::string> apps;
    std::vector<std::string> entries;
    std::vector<std::string> excluded;
    std::vector<std::string> lines;  // every log line after the first two, in order
};

// Every call to build_filter logs this line first, including a call that then fails for want of a
// display.
const std::string kTrace = "TRACE [SCK] build_filter_with_content started.";

// Each row is checked twice: through build_filter with its log, and through excluded_applications
// alone. In the first row, entries are compared as prefixes after lower-casing, so
// "Com.Example.Player" starts with "com.example" and is excluded. "org.example" contains "example"
// but does not begin with it, so it stays.
TEST(SystemAudioFilter, RulesTable) {
    const std::vector<FilterCase> cases = {
        {"prefix in any letter case; a non-prefix excludes nothing",
         {"com.example.player", "Com.Example.Player", "org.other", "org.example"},
         {"com.example", "example"},
         {"com.example.player", "Com.Example.Player"},
         {"DEBUG [SCK] Found 4 running applications.",
          "DEBUG [SCK] Excluding App: 'com.example.player' (Matches: 'com.example')",
          "DEBUG [SCK] Excluding App: 'Com.Example.Player' (Matches: 'com.example')"}},
        {"entries are lower-cased; the first matching entry is named",
         {"org.zoom.client"},
         {"ORG.ZOOM", "org"},
         {"org.zoom.client"},
         {"DEBUG [SCK] Found 1 running applications.",
          "DEBUG [SCK] Excluding App: 'org.zoom.client' (Matches: 'org.zoom')"}},
        {"full Unicode lower-casing of entries and identifiers",
         {"com.ÄPFEL.Player", "com.apfel.player"},
         {"COM.ÄPFEL"},
         {"com.ÄPFEL.Player"},
         {"DEBUG [SCK] Found 2 running applications.",
          "DEBUG [SCK] Excluding App: 'com.ÄPFEL.Player' (Matches: 'com.äpfel')"}},
        {"an empty entry begins every identifier that reaches the prefix rule",
         {"a.b", "", "com.google.chrome.app.xyz", "c.d"},
         {""},
         {"a.b", "c.d"},
         {"DEBUG [SCK] Found 4 running applications.",
          "DEBUG [SCK] Excluding App: 'a.b' (Matches: '')",
          "INFO [SCK] ALLOWLIST: Preserving Chrome PWA ('com.google.chrome.app.xyz') from wildcard exclusion.",
          "DEBUG [SCK] Excluding App: 'c.d' (Matches: '')"}},
        {"while 3CX runs the browser's main application stays",
         {"com.google.Chrome", "com.3cx.Phone"},
         {"com.google.chrome", "com.3cx"},
         {},
         {"DEBUG [SCK] Found 2 running applications.",
          "INFO [SCK] 3CX detected as running. Chrome main process will be protected from exclusion.",
          "INFO [SCK] ALLOWLIST: Preserving Chrome main process because 3CX PWA is running.",
          "INFO [SCK] ALLOWLIST: Found 3CX App ('com.3cx.Phone'). Ensuring it is NOT excluded."}},
        {"without 3CX the browser and identifiers beginning with it are excluded, its web apps are not",
         {"com.google.chrome", "com.google.chrome.canary", "com.google.Chrome.app.abcdef"},
         {"com.google.chrome"},
         {"com.google.chrome", "com.google.chrome.canary"},
         {"DEBUG [SCK] Found 3 running applications.",
          "DEBUG [SCK] Excluding App: 'com.google.chrome' (Matches: 'com.google.chrome')",
          "DEBUG [SCK] Excluding App: 'com.google.chrome.canary' (Matches: 'com.google.chrome')",
          "INFO [SCK] ALLOWLIST: Preserving Chrome PWA ('com.google.Chrome.app.abcdef') from wildcard exclusion."}},
        {"a web app is excluded by an entry equal to its whole identifier, in any letter case",
         {"com.google.Chrome.app.abcdef", "com.google.chrome.app.abcdefg"},
         {"COM.GOOGLE.CHROME.APP.ABCDEF"},
         {"com.google.Chrome.app.abcdef"},
         {"DEBUG [SCK] Found 2 running applications.",
          "DEBUG [SCK] Excluding PWA App (Exact Match): 'com.google.Chrome.app.abcdef'",
          "INFO [SCK] ALLOWLIST: Preserving Chrome PWA ('com.google.chrome.app.abcdefg') from wildcard exclusion."}},
        {"3CX in capitals is never excluded, even when an entry matches",
         {"com.3CX.Softphone", "com.other"},
         {"com"},
         {"com.other"},
         {"DEBUG [SCK] Found 2 running applications.",
          "INFO [SCK] 3CX detected as running. Chrome main process will be protected from exclusion.",
          "INFO [SCK] ALLOWLIST: Found 3CX App ('com.3CX.Softphone'). Ensuring it is NOT excluded.",
          "DEBUG [SCK] Excluding App: 'com.other' (Matches: 'com')"}},
        {"the 3CX web app counts as 3CX before the web-app rule",
         {"com.google.Chrome.app.dmmmfdbaapefjmjeomigbhpmjbbjgnph", "com.google.chrome"},
         {"com.google.chrome.app.dmmmfdbaapefjmjeomigbhpmjbbjgnph", "com.google.chrome"},
         {},
         {"DEBUG [SCK] Found 2 running applications.",
          "INFO [SCK] 3CX detected as running. Chrome main process will be protected from exclusion.",
          "INFO [SCK] ALLOWLIST: Found 3CX App ('com.google.Chrome.app.dmmmfdbaapefjmjeomigbhpmjbbjgnph'). "
          "Ensuring it is NOT excluded.",
          "INFO [SCK] ALLOWLIST: Preserving Chrome main process because 3CX PWA is running."}},
        {"only the browser's exact identifier is protected while 3CX runs",
         {"com.3cx.phone", "com.google.chrome.beta"},
         {"com.google.chrome"},
         {"com.google.chrome.beta"},
         {"DEBUG [SCK] Found 2 running applications.",
          "INFO [SCK] 3CX detected as running. Chrome main process will be protected from exclusion.",
          "INFO [SCK] ALLOWLIST: Found 3CX App ('com.3cx.phone'). Ensuring it is NOT excluded.",
          "DEBUG [SCK] Excluding App: 'com.google.chrome.beta' (Matches: 'com.google.chrome')"}},
        {"applications without a bundle identifier are never excluded, nor count as 3CX",
         {"", ""},
         {"", "x"},
         {},
         {"DEBUG [SCK] Found 2 running applications."}},
        {"excluded applications come in the order met",
         {"b.two", "a.one", "b.three"},
         {"a", "b"},
         {"b.two", "a.one", "b.three"},
         {"DEBUG [SCK] Found 3 running applications.", "DEBUG [SCK] Excluding App: 'b.two' (Matches: 'b')",
          "DEBUG [SCK] Excluding App: 'a.one' (Matches: 'a')", "DEBUG [SCK] Excluding App: 'b.three' (Matches: 'b')"}},
    };

    for (const auto& c : cases) {
        // Adds the row's name to any failure message in this iteration.
        SCOPED_TRACE(c.name);
        // A fresh recorder per row keeps each row's log lines apart from the rows before it.
        RecordingApp app;
        auto filter = build_filter(content_of(c.apps), c.entries, &app);
        // ASSERT stops the row here, so the dereferences below never touch an error value.
        ASSERT_TRUE(filter) << filter.error();
        // Every row has at least one entry, even the row whose only entry is "", so no row
        // captures the whole display.
        EXPECT_FALSE(filter->whole_display);
        EXPECT_EQ(filter->display.id, 7u);
        EXPECT_EQ(excluded_ids(*filter), c.excluded);
        // The filter keeps the entries as given, not lower-cased: the "ORG.ZOOM" row expects
        // "ORG.ZOOM" back.
        EXPECT_EQ(filter->entries, c.entries);
        // The capture stream judges applications that appear later by the
        // same rules, without log lines.
        ContentFilter judged;
        // The same applications and entries go through excluded_applications with no recorder. The
        // result must equal build_filter's list, order included.
        judged.excluded = excluded_applications(content_of(c.apps).applications, c.entries);
        EXPECT_EQ(excluded_ids(judged), c.excluded) << "judged one by one";
        // The first two lines never depend on the applications: the trace line, then the entries
        // in debug_list form.
        std::vector<std::string> expected = {kTrace, "DEBUG [SCK] Excluded Apps Config: " + debug_list(c.entries)};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(app.log_lines(), expected);
    }
}

// With no entries nothing is matched, so the filter takes the whole display. The log ends after
// the "empty" line, with no "Found N running applications" line.
TEST(SystemAudioFilter, EmptyListCapturesTheWholeDisplay) {
    RecordingApp app;
    auto filter = build_filter(content_of({"com.example.player", "com.3cx.phone"}), {}, &app);
    ASSERT_TRUE(filter) << filter.error();
    EXPECT_TRUE(filter->whole_display);
    EXPECT_TRUE(filter->excluded.empty());
    EXPECT_EQ(filter->display.monitor_source, "speakers.monitor");
    EXPECT_EQ(app.log_lines(), (std::vector<std::string>{kTrace, "DEBUG [SCK] Excluded Apps Config: []",
                                                         "DEBUG [SCK] Excluded list empty. Capturing entire display."}));
}

// Both an empty and a non-empty list fail the same way. The log holds only the trace line per
// call, so the display check comes before the config line and before the empty-list branch.
TEST(SystemAudioFilter, NoDisplayFailsAfterTheTraceLine) {
    RecordingApp app;
    ShareableContent nothing;
    nothing.applications = content_of({"a.b"}).applications;
    for (const auto& entries : {std::vector<std::string>{}, std::vector<std::string>{"a"}}) {
        auto filter = build_filter(nothing, entries, &app);
        ASSERT_FALSE(filter);
        EXPECT_EQ(filter.error(), "No display found");
    }
    // One shared recorder across both calls, hence two trace lines and nothing else.
    EXPECT_EQ(app.log_lines(), (std::vector<std::string>{kTrace, kTrace}));
}

// With a null app handle build_filter logs nothing, yet "COM.EXAMPLE" still lower-cases to a
// prefix of "com.example.a" and leaves "org.b" alone.
TEST(SystemAudioFilter, WithoutAnAppHandleNothingIsLoggedAndTheDecisionIsTheSame) {
    auto filter = build_filter(content_of({"com.example.a", "org.b"}), {"COM.EXAMPLE"}, nullptr);
    ASSERT_TRUE(filter);
    EXPECT_EQ(excluded_ids(*filter), std::vector<std::string>{"com.example.a"});
}

TEST(SystemAudioFilter, ConfigLineQuotesEntriesInDebugForm) {
    EXPECT_EQ(debug_list({}), "[]");
    EXPECT_EQ(debug_list({"a\"b", "c\\d", "tab\there", "line\n", "bell\x07", "Über"}),
              "[\"a\\\"b\", \"c\\\\d\", \"tab\\there\", \"line\\n\", \"bell\\u{7}\", \"Über\"]");
    EXPECT_EQ(debug_quote("/tmp/x y/create.sh"), "\"/tmp/x y/create.sh\"");
}

}  // namespace
}  // namespace tavimor::system_audio
