#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "lib/app_state.h"
#include "lib/os_error.h"
#include "loopback_listener/loopback_listener.h"
#include "shell/log_facility.h"
#include "shell/app_context.h"
#include "shell/gtk_shell.h"
#include "shell/tray.h"

namespace tavimor {
namespace {

using shell::GtkShell;

// Showing the main window, as the tray menu, a click on the tray icon and a
// second launch do it: show, then focus; failures are ignored.
void show_main_window(GtkShell& app) { app.show_main_window(); }

void on_tray_menu(GtkShell& app, const std::string& id) {
    if (id == "quit") {
        app.exit(0);
    } else if (id == "show") {
        show_main_window(app);
    }
}

void on_tray_icon(GtkShell& app, shell::TrayIconEvent event) {
    if (event == shell::TrayIconEvent::Click) show_main_window(app);
}

Status setup_tray(GtkShell& app) {
    const std::vector<shell::TrayMenuItem> menu = {{"show", "Show Window", true}, {"quit", "Quit Tavimor AI", true}};
    // The tray menu's items are also application actions, so the desktop
    // (and tests) reach them where no tray host is running.
    for (const auto& item : menu) {
        app.add_action(item.id, [&app, id = item.id] { on_tray_menu(app, id); });
    }
    return shell::create_tray_icon(
        app, menu, [&app](const std::string& id) { on_tray_menu(app, id); },
        [&app](shell::TrayIconEvent event) { on_tray_icon(app, event); });
}

void on_run_event(GtkShell& app, shell::ShellHooks::RunEvent event) {
    if (event == shell::ShellHooks::RunEvent::Reopen) show_main_window(app);
}

// A close request hides the window and is refused, so the page (and a
// running recording) lives on.
bool hide_on_close(GtkShell& app) {
    if (auto status = app.hide_main_window(); !status) shell::fatal("Failed to hide the window: " + status.error());
    return true;
}

struct ContextJob {
    std::optional<shell::AppContext> context;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = shell::build_context();
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

// Builds the context on a named thread with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_startup_thread() {
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u * 1024 * 1024);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, build_context_thread, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) shell::fatal("unable to create thread with 8MiB stack: " + describe_os_error(error));
    pthread_setname_np(thread, "gen-context");
    pthread_join(thread, nullptr);
    if (!job.context) shell::fatal("the generated application context aborted while it was being created");
    return std::move(*job.context);
}

}  // namespace

void run() {
    // The one managed state, created before any command can run.
    static AppState state;

    // The OAuth redirect listener writes its records through the shell's log
    // facility (which accepts records once the application is built).
    loopback::set_log_sink([](loopback::LogLevel level, const std::string& target, const std::string& message) {
        shell::shell_log(static_cast<shell::LogLevel>(level), target, message);
    });
    static_assert(static_cast<int>(loopback::LogLevel::Trace) == static_cast<int>(shell::LogLevel::Trace) &&
                  static_cast<int>(loopback::LogLevel::Error) == static_cast<int>(shell::LogLevel::Error));

    shell::ShellHooks hooks;
    hooks.setup = setup_tray;
    hooks.on_close_request = hide_on_close;
    hooks.on_run_event = on_run_event;

    shell::AppContext context = build_context_on_startup_thread();

    auto app = GtkShell::build(std::move(context), state, std::move(hooks));
    if (!app) shell::fatal("error while building the application: " + app.error());
    const int status = (*app)->run();
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace tavimor
