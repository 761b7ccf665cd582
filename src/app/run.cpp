#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_library_loader.h"
#include "lib/os_error.h"
#include "shell/log_facility.h"
#include "shell/app_context.h"
#include "shell/gtk_shell.h"
#include "shell/launch_options.h"
#include "shell/recording_notice.h"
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

// Once the window is up: the command library starts loading on a thread of
// its own, then the tray icon is made.
Status finish_start(GtkShell& app) {
    start_loading_command_library();
    return setup_tray(app);
}

void on_run_event(GtkShell& app, shell::ShellHooks::RunEvent event) {
    if (event == shell::ShellHooks::RunEvent::Reopen) show_main_window(app);
}

// Whether a recording is open; none can be before the command library is
// loaded. Any thread; never waits for the library.
bool recording_open() {
    const CommandLibrary* library = loaded_command_library();
    return library && library->recording_open();
}

// The page's web process ended: a recording it ran would go on without anyone
// able to stop it, so it is stopped here (its WAV file completed), on a worker
// because the stop waits for the sound server; then the page is reloaded.
void on_page_lost(GtkShell& app, std::function<void()> reload) {
    std::thread([&app, reload = std::move(reload)] {
        if (recording_open()) {
            if (auto stopped = command_library().stop_recording(app)) {
                shell::shell_log(shell::LogLevel::Warn, "recorder",
                                 "stopped the recording of the ended page; its file is " + *stopped);
            } else {
                shell::shell_log(shell::LogLevel::Error, "recorder",
                                 "could not stop the recording of the ended page: " + stopped.error());
            }
        }
        reload();
    }).detach();
}

// A close request hides the window and is refused, so the page (and a
// running recording) lives on.
bool hide_on_close(GtkShell& app) {
    if (auto status = app.hide_main_window(); !status) shell::fatal("Failed to hide the window: " + status.error());
    return true;
}

// The notice that a hidden window still records; made on the first change of
// the window's visibility, main thread only.
void on_visibility(GtkShell& app, bool visible) {
    static shell::RecordingNotice notice({
        [] { return recording_open(); },
        [&app] { show_main_window(app); },
        [&app](const std::string& text) { shell::set_tray_notice(app, text); },
    });
    notice.window_visibility(visible);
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

void run(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto launch = shell::parse_launch_arguments(args, GtkShell::automation_flag());
    if (!launch) {
        std::fprintf(stderr, "%s: %s\n", kPackageName, launch.error().c_str());
        std::exit(2);
    }

    shell::ShellHooks hooks;
    // The commands come from the command library, loaded once the window is
    // up; a command that comes before it waits for it.
    hooks.command_handler = [](Request request) { return command_library().handle(std::move(request)); };
    hooks.setup = finish_start;
    hooks.on_close_request = hide_on_close;
    hooks.on_run_event = on_run_event;
    hooks.on_page_lost = on_page_lost;
    hooks.on_visibility = on_visibility;

    shell::AppContext context = build_context_on_startup_thread();

    auto app = GtkShell::build(std::move(context), std::move(hooks), *launch);
    if (!app) shell::fatal("error while building the application: " + app.error());
    const int status = (*app)->run();
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace tavimor
