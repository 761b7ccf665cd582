// The shell's launch rules: the command-line arguments (the automation flag
// exists only where the build names it) and the navigation policy of the
// window's web view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/launch_options.h"
#include "shell/navigation_policy.h"

namespace tavimor::shell {
namespace {

// An empty flag is a build with no automation flag, where every argument is refused. With a flag,
// only the list holding that one flag is accepted. An extra argument refuses the whole list, and
// any other word, such as a file name, is refused.
TEST(LaunchArguments, AcceptTheAutomationFlagOnlyWhereTheBuildNamesIt) {
    const struct {
        std::vector<std::string> args;
        std::string_view flag;
        bool ok;
        bool automation;
    } cases[] = {
        {{}, "", true, false},
        {{}, "--automation", true, false},
        {{"--automation"}, "--automation", true, true},
        {{"--automation"}, "", false, false},  // the shipped build
        {{"--automation", "--other"}, "--automation", false, false},
        {{"file.wav"}, "", false, false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_launch_arguments(c.args, c.flag);
        // The message shows the first argument, or "(none)", and the flag being tested.
        ASSERT_EQ(parsed.ok(), c.ok) << (c.args.empty() ? "(none)" : c.args[0]) << " flag=" << c.flag;
        if (parsed) {
            EXPECT_EQ(parsed->automation, c.automation);
        }
    }
    // The refusal quotes the unknown argument and says that the app takes none.
    auto refused = parse_launch_arguments(std::vector<std::string>{"--automation"}, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "unknown command-line argument \"--automation\" (the app takes no arguments)");
}

// Each facts entry holds the kind, the URL, whether the target is the window itself (false for a
// frame), and whether a user's click started it. The page's origin loads in the window, and about:
// pages load only in frames. A user's click sends web and mail links (and new windows) outside.
// Script-driven navigations, frames going to the web, file links and new windows of the page are
// refused.
TEST(NavigationPolicy, KeepsTheWindowOnThePageAndLetsFramesLoadTheirDocuments) {
    using K = NavigationFacts::Kind;
    using V = NavigationVerdict;
    const struct {
        const char* what;
        NavigationFacts facts;
        V verdict;
    } cases[] = {
        {"the page itself", {K::Navigation, "tavimor://localhost/index.html", true, false}, V::Load},
        {"a reload by script", {K::Navigation, "tavimor://localhost/", true, false}, V::Load},
        {"a look-alike host", {K::Navigation, "tavimor://localhostx/index.html", true, false}, V::Refuse},
        {"the preview's srcdoc frame", {K::Navigation, "about:srcdoc", false, false}, V::Load},
        {"a blank frame", {K::Navigation, "about:blank", false, false}, V::Load},
        {"the window itself to a blank page", {K::Navigation, "about:blank", true, false}, V::Refuse},
        {"a user's click on a web link in the page", {K::Navigation, "https://example.org/", true, true}, V::OpenOutside},
        {"a script sending the page to the web", {K::Navigation, "https://example.org/", true, false}, V::Refuse},
        {"a click on a web link in a frame", {K::Navigation, "https://example.org/", false, true}, V::Refuse},
        {"a frame loading from the web", {K::Navigation, "http://example.org/pixel.png", false, false}, V::Refuse},
        {"a user's click on a file link", {K::Navigation, "file:///etc/passwd", true, true}, V::Refuse},
        {"a user's click on a mail link", {K::Navigation, "mailto:someone@example.org", true, true}, V::OpenOutside},
        {"a new window from a user's click", {K::NewWindow, "https://example.org/", true, true}, V::OpenOutside},
        {"a new window from a script", {K::NewWindow, "https://example.org/", true, false}, V::Refuse},
        {"a new window of the page", {K::NewWindow, "tavimor://localhost/index.html", true, true}, V::Refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_navigation(c.facts, "tavimor://localhost"), c.verdict) << c.what;
    }
}

}  // namespace
}  // namespace tavimor::shell
