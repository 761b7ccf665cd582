// Internals of GtkShell shared by its translation units (window, menus, tray,
// dialogs). Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>

#include "shell/bridge.h"
#include "shell/gobject_ptr.h"
#include "shell/gtk_shell.h"

namespace tavimor::shell {

class GtkServices;

struct GtkShell::Impl {
    GtkShell* owner = nullptr;
    AppContext context;
    ShellHooks hooks;
    LaunchOptions launch;
    GtkApplication* application = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<GtkServices> services;
    std::unique_ptr<Bridge> bridge;
    // The thread that built the shell; its GTK-calling members assert it.
    MainThreadCheck main_thread;
    std::string key;
    // The URL of the link the top document last reported a user's click on.
    std::string reported_link_click;
    int exit_status = 0;
    bool activated = false;
    bool fullscreen = false;
    bool first_command_seen = false;
    bool first_answer_sent = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    void create_window();
    void on_activate();
    // Runs the setup hook, then passes the ready event; main thread, once,
    // from an idle callback after the window exists.
    void finish_start();
    double elapsed_ms() const;
};

// Dialogs, URL opening and revealing files for the page; main thread.
class GtkServices : public ShellServices {
public:
    explicit GtkServices(GtkShell::Impl& shell) : shell_(shell) {}
    void file_dialog(bool save, const Json& options, std::function<void(Reply)> done) override;
    void message_dialog(const std::string& kind, const Json& options, std::function<void(Reply)> done) override;
    Status open_url(const std::string& url) override;
    Status reveal_item_in_dir(const std::string& path) override;

private:
    GtkShell::Impl& shell_;
#if TAVIMOR_TEST_AUTOMATION
    bool answer_from_test_file(bool save, const Json& options, const std::function<void(Reply)>& done);
    std::size_t answered_dialogs_ = 0;
#endif
};

// The standard application menu bar for the window.
GtkWidget* build_menu_bar(GtkShell::Impl& shell, GtkAccelGroup* accelerators);

// A GdkPixbuf copy of the default window icon (owned by the caller).
GdkPixbuf* icon_pixbuf(const AppContext& context);

}  // namespace tavimor::shell
