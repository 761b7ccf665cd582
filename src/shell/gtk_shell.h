// The desktop shell on GTK 3 and WebKitGTK 4.1: the application (single
// instance), the window `main` with the web view showing the embedded page
// through the "tavimor" scheme, the bridge's transport, the standard menus, the
// tray icon, dialogs and the URL opener.
//
// Threads: every member runs on the main (GTK) thread unless it says
// otherwise; `emit` and `dispatch` may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/app_handle.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/launch_options.h"

namespace tavimor::shell {

class GtkShell;

// The handlers that run() registers with the shell.
struct ShellHooks {
    // Takes the page's application commands (required).
    CommandHandler command_handler;
    // Runs once when the event loop is ready, after the window exists; an
    // error is fatal ("Failed to setup app: ...").
    std::function<Status(GtkShell&)> setup;
    // Every close request of a window; answers true to prevent the close.
    std::function<bool(GtkShell&)> on_close_request;
    // Run events; only Reopen matters to the application.
    enum class RunEvent { Ready, Reopen, Exit };
    std::function<void(GtkShell&, RunEvent)> on_run_event;
    // The page's web process ended (crash, kill, memory limit). Runs on the
    // main thread and must not block; calls `reload` (from any thread, once)
    // when the native side is ready for a fresh page.
    std::function<void(GtkShell&, std::function<void()> reload)> on_page_lost;
    // The window was shown (true) or hidden (false). Main thread.
    std::function<void(GtkShell&, bool visible)> on_visibility;
};

class GtkShell : public AppHandle {
public:
    // Creates the application and the log facility (the log folder is made
    // when missing). Fatal errors are returned as text.
    // With `launch.automation` (test build only), the web view is offered to
    // a WebDriver session.
    static Result<std::unique_ptr<GtkShell>> build(AppContext context, ShellHooks hooks,
                                                   const LaunchOptions& launch = {});

    // The command-line flag that switches automation on; empty in a build
    // without the test-only automation support.
    static std::string_view automation_flag();
    ~GtkShell() override;

    // Runs the event loop until the application exits; answers the exit status.
    int run();

    // AppHandle (any thread).
    void emit(const std::string& event, const Json& payload) override;
    std::optional<std::filesystem::path> log_dir() const override;
    std::filesystem::path resource_dir() const override;
    Status open_url(const std::string& url) override;

    // Runs `work` on the main thread; any thread.
    void dispatch(std::function<void()> work);

    // Loads the window's page afresh.
    void reload_page();

    // Window operations on `main` (no-ops when it does not exist).
    void show_main_window();
    Status hide_main_window();
    // Asks the event loop to end; the process exits with `status`.
    void exit(int status);

    const AppContext& context() const;

    // Registers an application action, reachable from the desktop (and from
    // tests) through the application's D-Bus interface, e.g.
    // `gapplication action com.tavimor.ai quit`.
    void add_action(const std::string& name, std::function<void()> handler);

    struct Impl;

private:
    explicit GtkShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Writes `text` to standard error and ends the process with status 101.
[[noreturn]] void fatal(const std::string& text);

}  // namespace tavimor::shell
