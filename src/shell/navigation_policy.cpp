#include "shell/navigation_policy.h"

#include "shell/bridge.h"

namespace tavimor::shell {
namespace {

bool is_own_page(std::string_view uri, std::string_view origin) {
    return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

// Documents a frame of the page may hold without leaving the machine.
bool is_frame_local_document(std::string_view uri) { return uri == "about:srcdoc" || uri == "about:blank"; }

}  // namespace

NavigationVerdict decide_navigation(const NavigationFacts& facts, std::string_view page_origin) {
    const bool main_page_click =
        facts.main_frame && facts.user_link_click && url_scheme_allowed(facts.uri);
    if (facts.kind == NavigationFacts::Kind::NewWindow) {
        // The app has one window: a link asking for a new one opens outside.
        return main_page_click ? NavigationVerdict::OpenOutside : NavigationVerdict::Refuse;
    }
    if (!facts.main_frame) {
        if (is_frame_local_document(facts.uri) || is_own_page(facts.uri, page_origin)) return NavigationVerdict::Load;
        return NavigationVerdict::Refuse;
    }
    if (is_own_page(facts.uri, page_origin)) return NavigationVerdict::Load;
    return main_page_click ? NavigationVerdict::OpenOutside : NavigationVerdict::Refuse;
}

}  // namespace tavimor::shell
