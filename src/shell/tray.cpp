#include "shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <filesystem>

#include "shell/gtk_shell_impl.h"

namespace tavimor::shell {
namespace {

struct TrayState {
    AppIndicator* indicator = nullptr;
    std::function<void(const std::string&)> on_menu;
    std::function<void(TrayIconEvent)> on_icon;
    std::vector<std::string> ids;
    GtkWidget* notice = nullptr;  // the menu's first line, hidden while empty
};

// The one icon of the process, once made.
TrayState* g_tray = nullptr;

// Appends FOLDER to the default icon theme's search path unless it is there.
void add_to_icon_search_path(const std::filesystem::path& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = folder == paths[i];
    g_strfreev(paths);
    if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

}  // namespace

Status create_tray_icon(GtkShell& shell, const std::vector<TrayMenuItem>& menu,
                        std::function<void(const std::string& id)> on_menu, std::function<void(TrayIconEvent)> on_icon) {
    // The indicator protocol takes icons by file: write the copy of the
    // window icon into the user's runtime folder.
    const auto folder = std::filesystem::path(g_get_user_runtime_dir()) / shell.context().identifier;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Err("cannot create " + folder.string() + ": " + ec.message());
    const auto icon_path = folder / "tray-icon.png";
    GObjectPtr<GdkPixbuf> icon(icon_pixbuf(shell.context()));
    GErrorSlot error;
    if (!gdk_pixbuf_save(icon.get(), icon_path.c_str(), "png", error.out(), nullptr)) {
        return Err("cannot write the tray icon: " + error.message_or("unknown error"));
    }

    auto* state = new TrayState{nullptr, std::move(on_menu), std::move(on_icon), {}};
    GtkWidget* gtk_menu = gtk_menu_new();
    GtkWidget* first_item = nullptr;
    for (const auto& item : menu) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        g_object_set_data_full(G_OBJECT(widget), "tavimor-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer p) {
                             auto* s = static_cast<TrayState*>(p);
                             const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "tavimor-id"));
                             if (s->on_menu && id) s->on_menu(id);
                         }),
                         state);
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
        if (!first_item) first_item = widget;
    }
    gtk_widget_show_all(gtk_menu);
    state->notice = gtk_menu_item_new_with_label("");
    gtk_widget_set_sensitive(state->notice, FALSE);
    gtk_widget_set_no_show_all(state->notice, TRUE);
    gtk_menu_shell_prepend(GTK_MENU_SHELL(gtk_menu), state->notice);

    // Without a tray host the indicator library falls back to a status icon
    // and looks for the icon folder in the icon theme's search path, reading
    // past the end of that list when the folder is not in it
    // (libayatana-appindicator 0.5.92). With the folder in the path already,
    // the search ends at it.
    add_to_icon_search_path(folder);
    const std::string stem = icon_path.stem().string();
    state->indicator = app_indicator_new_with_path(shell.context().identifier.c_str(), stem.c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (!state->indicator) {
        delete state;
        return Err("the tray icon could not be created");
    }
    app_indicator_set_icon_full(state->indicator, icon_path.c_str(), shell.context().product_name.c_str());
    app_indicator_set_menu(state->indicator, GTK_MENU(gtk_menu));
    app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The protocol reports no raw clicks: a click that opens the menu, and a
    // middle click (the secondary activation), are taken as clicks on the
    // icon. The menu is exported over D-Bus and never shown as a GTK widget
    // here: its opening is reported on the exported root item, as the tray
    // host's AboutToShow call and its "opened" event.
    DbusmenuServer* server_ref = nullptr;
    g_object_get(state->indicator, "dbus-menu-server", &server_ref, nullptr);
    GObjectPtr<DbusmenuServer> server(server_ref);
    DbusmenuMenuitem* root_ref = nullptr;
    if (server) g_object_get(server.get(), DBUSMENU_SERVER_PROP_ROOT_NODE, &root_ref, nullptr);
    GObjectPtr<DbusmenuMenuitem> root(root_ref);
    if (!root) return Err("the tray menu was not exported");
    g_signal_connect(root.get(), DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(+[](DbusmenuMenuitem*, gpointer p) -> gboolean {
                         auto* s = static_cast<TrayState*>(p);
                         if (s->on_icon) s->on_icon(TrayIconEvent::Click);
                         return FALSE;
                     }),
                     state);
    g_signal_connect(root.get(), DBUSMENU_MENUITEM_SIGNAL_EVENT,
                     G_CALLBACK(+[](DbusmenuMenuitem*, const gchar* name, GVariant*, guint, gpointer p) -> gboolean {
                         auto* s = static_cast<TrayState*>(p);
                         if (name && std::string_view(name) == "opened" && s->on_icon) s->on_icon(TrayIconEvent::Click);
                         return FALSE;
                     }),
                     state);
    if (first_item) app_indicator_set_secondary_activate_target(state->indicator, first_item);
    app_indicator_set_title(state->indicator, shell.context().product_name.c_str());
    // The icon lives as long as the process; the state is never freed.
    g_tray = state;
    return {};
}

void set_tray_notice(GtkShell& shell, const std::string& text) {
    if (!g_tray) return;
    const std::string& product = shell.context().product_name;
    if (text.empty()) {
        gtk_widget_hide(g_tray->notice);
        app_indicator_set_title(g_tray->indicator, product.c_str());
        return;
    }
    gtk_menu_item_set_label(GTK_MENU_ITEM(g_tray->notice), text.c_str());
    gtk_widget_show(g_tray->notice);
    app_indicator_set_title(g_tray->indicator, (product + ": " + text).c_str());
}

}  // namespace tavimor::shell
