// The standard application menu as a GTK menu bar: the application menu
// (About, Hide, Quit), File (Close Window), Edit (acting on the web view's
// focused content), View (Full Screen), Window and an empty (disabled) Help menu, with
// the usual shortcuts.
#include "shell/gtk_shell_impl.h"

namespace tavimor::shell {
namespace {

using Action = void (*)(GtkShell::Impl&);

// Closure data for one menu item: the shell to act on and the action to run, allocated once per
// item.
struct ItemData {
    GtkShell::Impl* shell;
    Action action;
};

// Creates a mnemonic item whose activate signal runs action on shell; the ItemData is deleted by
// the closure's destroy notify when the handler goes away with the item. A shortcut is added only
// when both an accelerator group and a nonzero key are given, with Control as the default
// modifier.
GtkWidget* add_item(GtkWidget* menu, const char* label, GtkShell::Impl& shell, Action action,
                    GtkAccelGroup* accelerators = nullptr, guint key = 0, GdkModifierType mods = GDK_CONTROL_MASK) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    auto* data = new ItemData{&shell, action};
    g_signal_connect_data(
        item, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
            auto* d = static_cast<ItemData*>(p);
            d->action(*d->shell);
        }),
        data, [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags(0));
    if (accelerators && key) gtk_widget_add_accelerator(item, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

// Appends a titled top-level item to the bar and returns its empty submenu for the caller to fill.
GtkWidget* add_menu(GtkWidget* bar, const char* title) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
}

// Does nothing before the web view exists; otherwise the command acts on whatever the view has
// focused.
void editing(GtkShell::Impl& shell, const char* command) {
    if (shell.view) webkit_web_view_execute_editing_command(shell.view, command);
}

// A close request, as the window's close button sends it: the window's
// handler decides (it hides the window).
void close_window(GtkShell::Impl& shell) {
    if (!shell.window) return;
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // The delete event must name the window's GdkWindow; the extra reference is taken because
    // gdk_event_free releases it.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(shell.window))));
    event->any.send_event = TRUE;
    // Dispatching through GTK makes the event reach the window's delete-event handler the same way
    // a click on the close button would.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void about(GtkShell::Impl& shell) {
    // GObjectPtr takes ownership of the pixbuf that icon_pixbuf hands to the caller and releases
    // it after the dialog call.
    GObjectPtr<GdkPixbuf> icon(icon_pixbuf(shell.context));
    gtk_show_about_dialog(shell.window, "program-name", shell.context.product_name.c_str(), "version",
                          shell.context.version.c_str(), "logo", icon.get(), "title",
                          ("About " + shell.context.product_name).c_str(), nullptr);
}

}  // namespace

// Menus are appended in order, so the application menu comes first and Help last, which the
// disabling at the end relies on.
GtkWidget* build_menu_bar(GtkShell::Impl& shell, GtkAccelGroup* acc) {
    GtkWidget* bar = gtk_menu_bar_new();

    GtkWidget* app = add_menu(bar, shell.context.product_name.c_str());
    add_item(app, ("About " + shell.context.product_name).c_str(), shell, about);
    add_separator(app);
    add_item(app, ("Hide " + shell.context.product_name).c_str(), shell,
             [](GtkShell::Impl& s) { (void)s.owner->hide_main_window(); }, acc, GDK_KEY_h);
    add_separator(app);
    add_item(app, ("Quit " + shell.context.product_name).c_str(), shell, [](GtkShell::Impl& s) { s.owner->exit(0); },
             acc, GDK_KEY_q);

    GtkWidget* file = add_menu(bar, "_File");
    add_item(file, "Close Window", shell, close_window, acc, GDK_KEY_w);

    GtkWidget* edit = add_menu(bar, "_Edit");
    add_item(edit, "Undo", shell, [](GtkShell::Impl& s) { editing(s, WEBKIT_EDITING_COMMAND_UNDO); }, acc, GDK_KEY_z);
    // Redo shares the z key with Undo and differs only by adding Shift.
    add_item(edit, "Redo", shell, [](GtkShell::Impl& s) { editing(s, WEBKIT_EDITING_COMMAND_REDO); }, acc, GDK_KEY_z,
             GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    add_separator(edit);
    add_item(edit, "Cut", shell, [](GtkShell::Impl& s) { editing(s, WEBKIT_EDITING_COMMAND_CUT); }, acc, GDK_KEY_x);
    add_item(edit, "Copy", shell, [](GtkShell::Impl& s) { editing(s, WEBKIT_EDITING_COMMAND_COPY); }, acc, GDK_KEY_c);
    add_item(edit, "Paste", shell, [](GtkShell::Impl& s) { editing(s, WEBKIT_EDITING_COMMAND_PASTE); }, acc, GDK_KEY_v);
    add_item(edit, "Select All", shell, [](GtkShell::Impl& s) { editing(s, WEBKIT_EDITING_COMMAND_SELECT_ALL); }, acc,
             GDK_KEY_a);

    GtkWidget* view = add_menu(bar, "_View");
    add_item(view, "Full Screen", shell,
             [](GtkShell::Impl& s) {
                 if (!s.window) return;
                 // The flag is flipped before GTK is asked, so it records the last request made
                 // here, not the state the window reports.
                 s.fullscreen = !s.fullscreen;
                 if (s.fullscreen) {
                     gtk_window_fullscreen(s.window);
                 } else {
                     gtk_window_unfullscreen(s.window);
                 }
             },
             acc, GDK_KEY_F11, GdkModifierType(0));

    GtkWidget* window = add_menu(bar, "_Window");
    add_item(window, "Minimize", shell, [](GtkShell::Impl& s) { if (s.window) gtk_window_iconify(s.window); }, acc,
             GDK_KEY_m);
    // No accelerator group is passed, so Maximize has no shortcut; it asks GTK for the current
    // state on each use.
    add_item(window, "Maximize", shell, [](GtkShell::Impl& s) {
        if (!s.window) return;
        if (gtk_window_is_maximized(s.window)) {
            gtk_window_unmaximize(s.window);
        } else {
            gtk_window_maximize(s.window);
        }
    });
    add_separator(window);
    // Runs the same action as File > Close Window but without a second Control+W binding.
    add_item(window, "Close Window", shell, close_window);

    // The Help menu has no items; GTK would open it as an empty box, so its
    // title is shown disabled.
    add_menu(bar, "_Help");
    // Help is the last child of the bar, so the last list element is its title item; only the list
    // is freed, not the widgets.
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
    gtk_widget_set_sensitive(GTK_WIDGET(g_list_last(tops)->data), FALSE);
    g_list_free(tops);
    return bar;
}

}  // namespace tavimor::shell
