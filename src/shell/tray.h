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

}  // namespace tavimor::shell
