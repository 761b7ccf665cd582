// What the window's web view does with a navigation: the window's own frame
// stays on the embedded page; documents that the page builds in its frames
// (srcdoc and blank frames, e.g. the e-mail preview) load; a user's click on
// a link of the main page to an allowed scheme goes to the system's URL
// opener. Portable: the GTK shell fills in the facts from WebKit.
#pragma once

#include <string_view>

namespace tavimor::shell {

struct NavigationFacts {
    enum class Kind { Navigation, NewWindow };
    Kind kind = Kind::Navigation;
    std::string_view uri;
    // The navigation replaces the document of the window's own (top) frame.
    bool main_frame = true;
    // A click on a link, made by the user (not by a script).
    bool user_link_click = false;
};

enum class NavigationVerdict {
    Load,          // let the web view load it
    Refuse,        // do not load it
    OpenOutside,   // do not load it; hand it to the system's URL opener
};

// `page_origin` is the embedded page's origin, e.g. "tavimor://localhost".
NavigationVerdict decide_navigation(const NavigationFacts& facts, std::string_view page_origin);

}  // namespace tavimor::shell
