// The tray (menu-bar) icon through libayatana-appindicator3. Main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "shell/gtk_shell.h"

namespace tavimor::shell {

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

// The icon events the indicator protocol reports. A raw press/release is
// not delivered by the protocol; a middle click arrives as Click.
enum class TrayIconEvent { Click };

// Creates the icon with a copy of the default window icon, the menu (opened
// by a click on the icon), and the two handlers. The shell keeps the icon for
// the life of the process.
Status create_tray_icon(GtkShell& shell, const std::vector<TrayMenuItem>& menu,
                        std::function<void(const std::string& id)> on_menu,
                        std::function<void(TrayIconEvent)> on_icon);

// Shows `text` as a line at the top of the tray's menu, which cannot be
// chosen, and in the icon's title ("Tavimor AI: <text>"); empty: no line, the
// plain title. Does nothing before the icon exists.
void set_tray_notice(GtkShell& shell, const std::string& text);

}  // namespace tavimor::shell
