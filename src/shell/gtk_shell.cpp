/*
 * Runs the desktop shell on GTK 3 and WebKitGTK. build() opens the log, creates the GtkApplication
 * and wires the Bridge to a sender that evaluates script in the page; run() drives the GLib main
 * loop, whose first activate signal creates the window, web view and menu bar. Every callback
 * reaches the shared Impl through the user-data pointer it was connected with, and Impl also
 * carries state passed between callbacks: the last link click the page reported and the
 * first-message timing flags. The page is served from embedded assets through the custom scheme.
 * Navigations go through decide_navigation, and an ended web process leads to a reload on the main
 * thread.
 */
#include "shell/gtk_shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <utility>

#include "assets/assets.h"
#include "lib/process.h"
#include "shell/gtk_shell_impl.h"
#include "shell/log_facility.h"
#include "shell/navigation_policy.h"

namespace tavimor::shell {
namespace {

// Registered in create_window; the page origin below uses this scheme, and is_own_page and the
// scripts' allow pattern accept only that origin.
constexpr const char* kScheme = "tavimor";
constexpr const char* kPageOrigin = "tavimor://localhost";
// What a process of the web engine may use before it is under memory pressure.
constexpr guint kPageMemoryLimitMiB = 200;

// The bootstrap the page finds before its own scripts: the launch key and the
// transport. Messages from the native side are buffered until the page's
// bridge module installs `onMessage`.
std::string bootstrap_script(const std::string& key) {
    // The early return keeps a second run from replacing the object, and the non-writable,
    // non-configurable property keeps page scripts from reassigning it. Queued messages are handed
    // over in arrival order when onMessage is first set: with q=[m1,m2] the setter calls h(m1),
    // then h(m2). The key is pasted between single quotes, so it must hold no quote or backslash.
    return "(function(){if(window.__TAVIMOR_IPC__)return;var q=[];var ipc={key:'" + key +
           "',post:function(t){window.webkit.messageHandlers.tavimor.postMessage(t);},"
           "deliver:function(m){if(ipc.onMessage){ipc.onMessage(m);}else{q.push(m);}}};"
           "Object.defineProperty(ipc,'onMessage',{configurable:false,enumerable:true,get:function(){return ipc._h;},"
           "set:function(h){ipc._h=h;while(q.length){h(q.shift());}}});"
           "Object.defineProperty(window,'__TAVIMOR_IPC__',{value:ipc,writable:false,configurable:false});})();";
}

// Each process of the web engine checks its footprint every 5 s against the
// limit: above a third of it, it releases its caches; above half, it also
// collects garbage at once. The page's web process idles at about 60 MB.
WebKitMemoryPressureSettings* page_memory_pressure_settings() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, kPageMemoryLimitMiB);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
    webkit_memory_pressure_settings_set_poll_interval(settings, 5.0);
    return settings;
}

// Every request is answered 200 OK with whatever serve_asset returns for the path; "/" is used
// when WebKit gives no path, and each asset log record goes to the debug log.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    auto served = assets::serve_asset(path ? path : "/", [](const std::string& record) {
        shell_log(LogLevel::Debug, "shell::assets", record);
    });
    // g_bytes_new copies the served bytes, so `served` may go away on return; the stream takes its
    // own reference on them, which is why the local reference is dropped at the end.
    auto* bytes = g_bytes_new(served.bytes.data(), served.bytes.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served.bytes.size())));
    webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    // From here WebKit holds the response; the GObjectPtrs drop only this function's references.
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    g_bytes_unref(bytes);
}

bool is_own_page(WebKitWebView* view) {
    const gchar* uri = webkit_web_view_get_uri(view);
    if (!uri) return false;
    const std::string_view u(uri);
    const std::string_view origin(kPageOrigin);
    return u.size() >= origin.size() + 1 && u.substr(0, origin.size()) == origin && u[origin.size()] == '/';
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    // The view's current URI is checked, not the sending frame; while another origin is shown,
    // messages never reach the bridge.
    if (!impl->view || !is_own_page(impl->view)) {
        std::fprintf(stderr, "bridge: refused a message from a page of another origin\n");
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        std::fprintf(stderr, "bridge: dropped a message that is not a string\n");
        return;
    }
    gchar* text = jsc_value_to_string(value);
    // Only the first accepted message since start, or since reload_page cleared the flag, is
    // timed.
    if (!impl->first_command_seen) {
        impl->first_command_seen = true;
        shell_log(LogLevel::Debug, "shell::bridge",
                  "first page request after " + std::to_string(static_cast<long>(impl->elapsed_ms())) + " ms");
    }
    // A failed conversion is passed on as an empty string.
    impl->bridge->handle_message(text ? text : "");
    // The message may carry a secret for a command: leave no copy behind.
    if (text) explicit_bzero(text, std::strlen(text));
    g_free(text);
}

// Returning TRUE keeps GTK from destroying the window; without a hook the close goes ahead.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (impl->hooks.on_close_request) return impl->hooks.on_close_request(*impl->owner) ? TRUE : FALSE;
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    // A new top document starts with no event listeners of its own.
    if (event == WEBKIT_LOAD_STARTED && impl->bridge) impl->bridge->forget_page();
    // Only the finished load is logged, with its time since process start.
    if (event == WEBKIT_LOAD_FINISHED) {
        const gchar* uri = webkit_web_view_get_uri(view);
        shell_log(LogLevel::Info, "shell::webview",
                  std::string("page loaded: ") + (uri ? uri : "") + " after " +
                      std::to_string(static_cast<long>(impl->elapsed_ms())) + " ms");
    }
}

// WebKit's UI-side API does not say which frame a navigation comes from, so
// the top document reports its users' link clicks itself (link_click_script):
// a click on a link navigates from the main page only when the page reported
// a click on that very URL just before. A click in a frame is not seen by the
// top document (and the e-mail preview's frame runs no scripts).
constexpr const char* kLinkClickHandler = "tavimorLinkClick";

// The listener runs in the bubbling phase, skips synthetic clicks and clicks the page already
// cancelled, and for a click on a link or anything inside one posts the link's resolved href.
std::string link_click_script() {
    return std::string("(function(){window.addEventListener('click',function(e){if(!e.isTrusted||e.defaultPrevented)return;"
                       "var t=e.target;var a=t&&t.closest?t.closest('a[href]'):null;"
                       "if(a)window.webkit.messageHandlers.") +
           kLinkClickHandler + ".postMessage(String(a.href));},false);})();";
}

// Stores the href for on_decide_policy; a newer report replaces an unused older one, and reports
// while another origin is shown are ignored.
void on_link_click_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (!impl->view || !is_own_page(impl->view)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    impl->reported_link_click = text ? text : "";
    g_free(text);
}

// Navigation requests of the web view, decided by decide_navigation. Frames
// load only srcdoc and blank documents (the page's own ones); everything else
// is taken as a navigation of the top document.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    // Other decision types, such as responses, are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* impl = static_cast<GtkShell::Impl*>(data);
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationFacts facts;
    facts.kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationFacts::Kind::NewWindow
                                                                        : NavigationFacts::Kind::Navigation;
    facts.uri = uri;
    const bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                            webkit_navigation_action_is_user_gesture(action);
    // The stored report is taken and cleared on every navigation decision, so it can vouch only
    // for the very next one.
    const std::string reported = std::exchange(impl->reported_link_click, std::string());
    if (link_click) {
        facts.user_link_click = true;
        facts.main_frame = reported == uri;
    } else {
        // Without a user link click, only srcdoc and blank documents count as frame loads.
        facts.main_frame = uri != "about:srcdoc" && uri != "about:blank";
    }
    switch (decide_navigation(facts, kPageOrigin)) {
        case NavigationVerdict::Load:
            webkit_policy_decision_use(decision);
            break;
        case NavigationVerdict::Refuse:
            shell_log(LogLevel::Debug, "shell::webview", "refused a navigation to " + uri);
            webkit_policy_decision_ignore(decision);
            break;
        // The navigation itself is always ignored; a failure of the system opener is only logged.
        case NavigationVerdict::OpenOutside:
            webkit_policy_decision_ignore(decision);
            shell_log(LogLevel::Info, "shell::webview", "handing " + uri + " to the system's URL opener");
            if (auto opened = impl->services->open_url(uri); !opened)
                shell_log(LogLevel::Warn, "shell::webview", opened.error());
            break;
    }
    // TRUE tells WebKit the decision was made here.
    return TRUE;
}

// Reasons outside the three cases read "ended".
const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed or was killed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was terminated by the app";
    }
    return "ended";
}

// The page's web process ended: the window shows a stale picture and the page
// is gone with its state. The native side winds down what the page drove (a
// recording is stopped so that its file is complete), then the page is loaded
// afresh.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    shell_log(LogLevel::Error, "shell::webview",
              std::string("the page's web process ") + termination_text(reason) + "; reloading the page");
    if (impl->bridge) impl->bridge->forget_page();
    GtkShell* owner = impl->owner;
    // Whoever calls reload, from any thread, the reload is queued onto the main thread through
    // dispatch.
    auto reload = [owner] {
        owner->dispatch([owner] { owner->reload_page(); });
    };
    // With a hook, the hook decides when the reload happens; without one it is queued at once.
    if (impl->hooks.on_page_lost) {
        impl->hooks.on_page_lost(*owner, reload);
    } else {
        reload();
    }
}

#if TAVIMOR_TEST_AUTOMATION
// A WebDriver session asks for a browsing context: the window's own view
// serves (the app has no other).
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    shell_log(LogLevel::Info, "shell::automation", "a WebDriver session took the window's web view");
    // No new view is created: the session drives the window's own view.
    return impl->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    shell_log(LogLevel::Info, "shell::automation", "a WebDriver session started");
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->context.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that do not parse stay 0: "1.4" gives 1.4.0, and a version not starting with digits
    // gives 0.0.0.
    std::sscanf(impl->context.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), impl);
}
#endif

void on_activate_signal(GApplication*, gpointer data) { static_cast<GtkShell::Impl*>(data)->on_activate(); }

}  // namespace

// Milliseconds since the process started (the kernel's start time of this
// process against the boot-time clock; 10 ms resolution).
double GtkShell::Impl::elapsed_ms() const {
    FILE* stat = std::fopen("/proc/self/stat", "r");
    // Without /proc the time since `started` is used instead.
    if (!stat) return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
    std::fclose(stat);
    buffer[n] = '\0';
    // Field 22 (starttime) follows the command name's closing parenthesis.
    const char* p = std::strrchr(buffer, ')');
    unsigned long long start_ticks = 0;
    if (p) {
        // Counting from field 2 (the name), each space starts the next field: in ") S 1 ..." the
        // space before S makes field 3. The loop stops just after the space that opens field 22.
        int field = 2;
        for (++p; *p && field < 22; ++p) {
            if (*p == ' ') ++field;
        }
        // With no ')' found, start_ticks stays 0 and the result is the whole time since boot.
        start_ticks = std::strtoull(p, nullptr, 10);
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // starttime counts clock ticks since boot: at 100 ticks per second, 1234 ticks give 12340 ms,
    // taken from the boot-time clock's current reading.
    const double start_ms = 1000.0 * static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 - start_ms;
}

GdkPixbuf* icon_pixbuf(const AppContext& context) {
    // The pixbuf uses the pixel data without copying it, so a heap copy is handed over and freed
    // by the destroy callback with the pixbuf. icon_rgba must hold kIconSize*kIconSize*4 bytes,
    // rows packed with no padding.
    auto* copy = static_cast<guchar*>(g_memdup2(context.icon_rgba.data(), context.icon_rgba.size()));
    return gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, AppContext::kIconSize, AppContext::kIconSize,
                                    AppContext::kIconSize * 4, [](guchar* pixels, gpointer) { g_free(pixels); },
                                    nullptr);
}

void GtkShell::Impl::create_window() {
    // Both directories sit under the user's XDG data and cache folders, in a per-identifier
    // subfolder.
    const auto data_dir = std::filesystem::path(g_get_user_data_dir()) / context.identifier / "webview";
    const auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / context.identifier / "webview";
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    // One page that never browses: the smallest cache model, and processes
    // that give memory back before they grow (network and web processes).
    WebKitMemoryPressureSettings* pressure = page_memory_pressure_settings();
    // This call applies the settings to the network process, the context property below to the web
    // processes; the object is freed only after both uses.
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    auto* web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                                        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data_manager);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_context, kScheme, serve_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Secure and CORS-enabled: the page gets a secure context and its fetches to the scheme are
    // allowed.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string origin_pattern = std::string(kPageOrigin) + "/*";
    const gchar* allow[] = {origin_pattern.c_str(), nullptr};
    const std::string script_text = bootstrap_script(key);
    WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The detail in the signal name limits this handler to messages posted to the "tavimor"
    // handler; link clicks get their own handler below.
    g_signal_connect(content, "script-message-received::tavimor", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, "tavimor");
    const std::string link_text = link_click_script();
    WebKitUserScript* link_script = webkit_user_script_new(link_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, link_script);
    webkit_user_script_unref(link_script);
    const std::string link_signal = std::string("script-message-received::") + kLinkClickHandler;
    g_signal_connect(content, link_signal.c_str(), G_CALLBACK(on_link_click_message), this);
    webkit_user_content_manager_register_script_message_handler(content, kLinkClickHandler);

    // Stays false in builds without automation support, so there the view is never marked as
    // controlled by automation.
    bool automated = false;
#if TAVIMOR_TEST_AUTOMATION
    // Test build, started with the automation flag: WebKitWebDriver reaches
    // this context through the inspector server it names in the environment.
    if (launch.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
        automated = true;
    }
#endif
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, "is-controlled-by-automation", automated, nullptr));
    g_object_unref(web_context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // With no page cache, documents left behind are not kept in memory.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // The page is a flat form: drawn without GL compositing, the web process
    // loads no GL driver and keeps no layer textures (about 50 MB less).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(window, context.window.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(context.window.width),
                                static_cast<int>(context.window.height));
    // The window and the default icon keep their own references; this one is dropped on return.
    GObjectPtr<GdkPixbuf> icon(icon_pixbuf(context));
    gtk_window_set_icon(window, icon.get());
    gtk_window_set_default_icon(icon.get());
    gtk_widget_set_name(GTK_WIDGET(window), context.window.label.c_str());

    // The window keeps its own reference to the accelerator group, which the menu bar's shortcuts
    // are added to.
    GObjectPtr<GtkAccelGroup> accelerators(gtk_accel_group_new());
    gtk_window_add_accel_group(window, accelerators.get());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Menu bar on top at its natural height; the view below takes all remaining space.
    gtk_box_pack_start(GTK_BOX(box), build_menu_bar(*this, accelerators.get()), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
    // The unary + turns the capture-free lambda into a plain function pointer for G_CALLBACK.
    g_signal_connect(window, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* impl = static_cast<GtkShell::Impl*>(data);
                         if (impl->hooks.on_visibility) impl->hooks.on_visibility(*impl->owner, true);
                     }), this);
    g_signal_connect(window, "hide", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         // The window's end as the application quits is no hiding.
                         if (gtk_widget_in_destruction(widget)) return;
                         auto* impl = static_cast<GtkShell::Impl*>(data);
                         if (impl->hooks.on_visibility) impl->hooks.on_visibility(*impl->owner, false);
                     }), this);

    // The load starts before the window is shown.
    webkit_web_view_load_uri(view, context.window.url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    shell_log(LogLevel::Debug, "shell::window",
              "window shown after " + std::to_string(static_cast<long>(elapsed_ms())) + " ms");
}

void GtkShell::Impl::on_activate() {
    // GtkApplication emits activate again when another launch reaches this primary instance; only
    // the first one creates the window.
    if (activated) {
        // A second launch of the application reached this instance.
        if (hooks.on_run_event) hooks.on_run_event(*owner, ShellHooks::RunEvent::Reopen);
        return;
    }
    activated = true;
    // Nothing shown here releases this hold, so the loop runs until exit() or another quit of the
    // application.
    g_application_hold(G_APPLICATION(application));
    create_window();
    // The setup hook (the tray icon) and the ready event come next, once the
    // main loop has nothing more urgent to do: mapping and drawing the
    // window and the page's first requests go first.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            // Runs once: G_SOURCE_REMOVE drops the idle source after this call.
            static_cast<GtkShell::Impl*>(data)->finish_start();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkShell::Impl::finish_start() {
    if (hooks.setup) {
        // A failed setup ends the process through fatal with status 101.
        if (auto status = hooks.setup(*owner); !status) fatal("Failed to setup app: " + status.error());
    }
    if (hooks.on_run_event) hooks.on_run_event(*owner, ShellHooks::RunEvent::Ready);
    shell_log(LogLevel::Debug, "shell::window",
              "set-up finished after " + std::to_string(static_cast<long>(elapsed_ms())) + " ms");
}

// The back pointer exists before build connects any signal that reads impl->owner.
GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

GtkShell::~GtkShell() {
    // The bridge goes first, while the shell, services and view its callbacks refer to are still
    // intact; then the application's reference is dropped.
    impl_->bridge.reset();
    if (impl_->application) g_object_unref(impl_->application);
}

std::string_view GtkShell::automation_flag() {
#if TAVIMOR_TEST_AUTOMATION
    return "--automation";
#else
    return {};
#endif
}

Result<std::unique_ptr<GtkShell>> GtkShell::build(AppContext context, ShellHooks hooks,
                                                  const LaunchOptions& launch) {
    auto impl = std::make_unique<Impl>();
    impl->launch = launch;
    impl->context = std::move(context);
    // Checked before any side effect such as opening the log.
    if (!hooks.command_handler) return Err("the shell was given no command handler");
    impl->hooks = std::move(hooks);

    auto dir = default_log_dir();
    if (!dir) return Err("the home folder is unknown, so the log folder cannot be found");
    auto facility = LogFacility::open(*dir);
    if (!facility) return Err("cannot open the log file in " + dir->string() + ": " + facility.error());
    // Installed before GTK starts, so shell_log already works for the registration warning below.
    install_log_facility(std::move(facility).value());

    // Null arguments: GTK parses no command line. Failure means no display can be opened.
    if (!gtk_init_check(nullptr, nullptr)) return Err("cannot open the display");
    impl->application = gtk_application_new(impl->context.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GErrorSlot error;
    // When registration fails, for example with no session bus, the application is rebuilt
    // NON_UNIQUE and runs alone.
    if (!g_application_register(G_APPLICATION(impl->application), nullptr, error.out())) {
        // Without a session bus the application cannot be unique; run alone.
        shell_log(LogLevel::Warn, "shell::app",
                  "running without single-instance support: " + error.message_or("no bus"));
        g_object_unref(impl->application);
        impl->application = gtk_application_new(impl->context.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    }
    // The constructor is private, hence new rather than make_unique.
    std::unique_ptr<GtkShell> shell(new GtkShell(std::move(impl)));
    Impl* raw = shell->impl_.get();
    raw->services = std::make_unique<GtkServices>(*raw);
    // Generated now, before activate's create_window pastes it into the bootstrap script.
    raw->key = Bridge::generate_key();
    GtkShell* handle = shell.get();
    // The sender captures the raw Impl pointer; the destructor resets the bridge before anything
    // else, so the bridge never outlives it.
    raw->bridge = std::make_unique<Bridge>(
        raw->key, *handle, *raw->services, [handle](std::function<void()> work) { handle->dispatch(std::move(work)); },
        [raw](const std::string& message) {
            if (!raw->view) return;
            if (!raw->first_answer_sent) {
                raw->first_answer_sent = true;
                shell_log(LogLevel::Debug, "shell::bridge",
                          "first answer to the page after " + std::to_string(static_cast<long>(raw->elapsed_ms())) + " ms");
            }
            // `message` is spliced in as a JavaScript expression: {"id":1} gives
            // deliver({"id":1}). The && guard makes it a no-op where the bootstrap did not run;
            // the result is not awaited.
            const std::string script = "window.__TAVIMOR_IPC__&&window.__TAVIMOR_IPC__.deliver(" + message + ");";
            webkit_web_view_evaluate_javascript(raw->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        },
        raw->hooks.command_handler);
    // Activate arrives from inside g_application_run, with the Impl as user data.
    g_signal_connect(raw->application, "activate", G_CALLBACK(on_activate_signal), raw);
    return shell;
}

int GtkShell::run() {
    impl_->main_thread.assert_on_main("GtkShell::run");
    // argc 0 means GApplication sees no command line; this blocks until the application quits.
    g_application_run(G_APPLICATION(impl_->application), 0, nullptr);
    // The Exit event fires after the loop has ended, just before the status set by exit() is
    // returned.
    if (impl_->hooks.on_run_event) impl_->hooks.on_run_event(*this, ShellHooks::RunEvent::Exit);
    return impl_->exit_status;
}

void GtkShell::emit(const std::string& event, const Json& payload) {
    // The null check covers calls after the destructor has reset the bridge.
    if (impl_->bridge) impl_->bridge->emit(event, payload);
}

std::optional<std::filesystem::path> GtkShell::log_dir() const { return default_log_dir(); }

std::filesystem::path GtkShell::resource_dir() const {
    // Run from the build tree, the source tree's resources serve; installed,
    // the prefix's share folder.
    const std::string exe = process::own_program_path().string();
    // rfind with position 0 is a starts-with test on the program path.
    if (std::string_view(exe).rfind(TAVIMOR_BUILD_BINARY_DIR "/", 0) == 0) return TAVIMOR_BUILD_RESOURCE_DIR;
    return TAVIMOR_INSTALLED_RESOURCE_DIR;
}

Status GtkShell::open_url(const std::string& url) {
    // On the main thread the opener is called directly: waiting there for a dispatched task would
    // never end, since the loop could not run it.
    if (g_main_context_is_owner(g_main_context_default())) return impl_->services->open_url(url);
    // From a runtime worker: the launch happens on the main thread; wait for it.
    auto outcome = std::make_shared<std::promise<Status>>();
    auto future = outcome->get_future();
    dispatch([this, url, outcome] { outcome->set_value(impl_->services->open_url(url)); });
    return future.get();
}

void GtkShell::dispatch(std::function<void()> work) {
    // GLib carries one pointer, so the function is boxed; the destroy notify frees it after its
    // single run.
    auto* boxed = new std::function<void()>(std::move(work));
    // A null context means the default one: on its owner thread the work runs at once inside this
    // call, elsewhere it is queued at default priority.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::reload_page() {
    impl_->main_thread.assert_on_main("GtkShell::reload_page");
    if (!impl_->view) return;
    // Cleared so the first-request and first-answer timings are logged again for the new page.
    impl_->first_command_seen = false;
    impl_->first_answer_sent = false;
    webkit_web_view_load_uri(impl_->view, impl_->context.window.url.c_str());
}

void GtkShell::show_main_window() {
    impl_->main_thread.assert_on_main("GtkShell::show_main_window");
    if (!impl_->window) return;
    gtk_widget_show(GTK_WIDGET(impl_->window));
    // Showing maps a hidden window; presenting also raises it and asks for focus.
    gtk_window_present(impl_->window);
    shell_log(LogLevel::Debug, "shell::window", "window shown on request");
}

Status GtkShell::hide_main_window() {
    impl_->main_thread.assert_on_main("GtkShell::hide_main_window");
    // Unlike show_main_window, a missing window is reported as an error.
    if (!impl_->window) return Err("the window `main` does not exist");
    gtk_widget_hide(GTK_WIDGET(impl_->window));
    shell_log(LogLevel::Debug, "shell::window", "window hidden");
    return {};
}

void GtkShell::exit(int status) {
    impl_->main_thread.assert_on_main("GtkShell::exit");
    impl_->exit_status = status;
    // The quit ends g_application_run, and run() then returns this status.
    g_application_quit(G_APPLICATION(impl_->application));
}

const AppContext& GtkShell::context() const { return impl_->context; }

void GtkShell::add_action(const std::string& name, std::function<void()> handler) {
    impl_->main_thread.assert_on_main("GtkShell::add_action");
    GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
    auto* boxed = new std::function<void()>(std::move(handler));
    // The closure's destroy notify frees the boxed handler when the connection goes away with the
    // action.
    g_signal_connect_data(
        action.get(), "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) { (*static_cast<std::function<void()>*>(p))(); }), boxed,
        [](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); }, GConnectFlags(0));
    // The action map keeps its own reference, so the local one is dropped at return.
    g_action_map_add_action(G_ACTION_MAP(impl_->application), G_ACTION(action.get()));
}

void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // _Exit runs no atexit handlers or destructors, hence the explicit flush of stderr before it.
    std::_Exit(101);
}

}  // namespace tavimor::shell
