#include "shell/recording_notice.h"

#include <gio/gio.h>

#include "shell/log_facility.h"

namespace tavimor::shell {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kBody = "The window is closed, and the microphone is still recording. Show the window to stop it.";
// Every call on the bus ends within this bound.
constexpr int kCallBoundMs = 10'000;
// How often the recording's state is looked at while the window is hidden.
constexpr guint kFollowIntervalMs = 1000;

void log_warning(const std::string& message) { shell_log(LogLevel::Warn, "shell::notice", message); }

}  // namespace

struct RecordingNotice::Impl {
    Hooks hooks;
    bool hidden = false;
    bool shown = false;             // the notice is up (or being put up)
    // The one notification: at most one Notify is on its way at a time, and
    // the server's id is kept once it answers. A notice that went while its
    // Notify was on its way is withdrawn when the answer comes; one that
    // came back meanwhile keeps that notification, so no second is sent.
    bool notify_pending = false;
    guint32 notification_id = 0;    // the server's id once Notify answered
    GDBusConnection* bus = nullptr;
    bool bus_requested = false;
    guint action_subscription = 0;
    guint closed_subscription = 0;
    guint follow_source = 0;

    ~Impl() {
        if (follow_source) g_source_remove(follow_source);
        if (bus) {
            if (action_subscription) g_dbus_connection_signal_unsubscribe(bus, action_subscription);
            if (closed_subscription) g_dbus_connection_signal_unsubscribe(bus, closed_subscription);
            g_object_unref(bus);
        }
    }

    // Puts the notice up or takes it down to match the window and the
    // recording.
    void update() {
        const bool wanted = hidden && hooks.recording_open && hooks.recording_open();
        if (wanted == shown) return;
        shown = wanted;
        if (hooks.tray_notice) hooks.tray_notice(wanted ? kStillRecordingSummary : "");
        if (wanted) {
            notify();
        } else {
            withdraw();
        }
    }

    void follow(bool on) {
        if (on && !follow_source) {
            follow_source = g_timeout_add(kFollowIntervalMs, +[](gpointer data) -> gboolean {
                static_cast<Impl*>(data)->update();
                return G_SOURCE_CONTINUE;
            }, this);
        } else if (!on && follow_source) {
            g_source_remove(follow_source);
            follow_source = 0;
        }
    }

    // Asks for the session bus once; when it is there, the notice follows
    // whatever the window and the recording are by then.
    void ensure_bus() {
        if (bus || bus_requested) return;
        bus_requested = true;
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, +[](GObject*, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            GError* error = nullptr;
            self->bus = g_bus_get_finish(result, &error);
            if (!self->bus) {
                log_warning(std::string("no session bus for the recording notice: ") +
                            (error ? error->message : "unknown error"));
                if (error) g_error_free(error);
                return;
            }
            self->subscribe();
            if (self->shown && !self->notification_id) self->send_notify();
        }, this);
    }

    void subscribe() {
        action_subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, kInterface, "ActionInvoked", kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
                auto* self = static_cast<Impl*>(data);
                guint32 id = 0;
                const gchar* action = nullptr;
                g_variant_get(parameters, "(u&s)", &id, &action);
                if (id == 0 || id != self->notification_id) return;
                if (self->hooks.show_window) self->hooks.show_window();
            },
            this, nullptr);
        closed_subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, kInterface, "NotificationClosed", kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
                auto* self = static_cast<Impl*>(data);
                guint32 id = 0;
                guint32 reason = 0;
                g_variant_get(parameters, "(uu)", &id, &reason);
                // Dismissed by the user: the tray keeps saying it.
                if (id != 0 && id == self->notification_id) self->notification_id = 0;
            },
            this, nullptr);
    }

    void notify() {
        if (bus) {
            send_notify();
        } else {
            ensure_bus();
        }
    }

    void send_notify() {
        if (notify_pending) return;  // its answer decides (see notify_pending)
        notify_pending = true;
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // "default": a click on the notification itself.
        for (const char* item : {"default", "Show Window", "show", "Show Window"}) g_variant_builder_add(&actions, "s", item);
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
        g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("com.tavimor.ai"));
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("device"));
        GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Tavimor AI", notification_id, "audio-input-microphone",
                                             kStillRecordingSummary, kBody, &actions, &hints, 0);
        g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, kCallBoundMs, nullptr,
                               +[](GObject* source, GAsyncResult* result, gpointer data) {
                                   auto* self = static_cast<Impl*>(data);
                                   self->notify_pending = false;
                                   GError* error = nullptr;
                                   GVariant* reply =
                                       g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                                   if (!reply) {
                                       log_warning(std::string("the notification could not be shown: ") +
                                                   (error ? error->message : "unknown error"));
                                       if (error) g_error_free(error);
                                       return;
                                   }
                                   guint32 id = 0;
                                   g_variant_get(reply, "(u)", &id);
                                   g_variant_unref(reply);
                                   self->notification_id = id;
                                   // The notice went while the call was on its way.
                                   if (!self->shown) self->withdraw();
                               },
                               this);
    }

    void withdraw() {
        if (!bus || !notification_id) return;
        const guint32 id = notification_id;
        notification_id = 0;
        g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, kCallBoundMs, nullptr, nullptr, nullptr);
    }
};

RecordingNotice::RecordingNotice(Hooks hooks) : impl_(std::make_unique<Impl>()) { impl_->hooks = std::move(hooks); }

RecordingNotice::~RecordingNotice() = default;

void RecordingNotice::window_visibility(bool visible) {
    impl_->hidden = !visible;
    // While hidden, the recording is followed: a recording that starts
    // (stand-by triggered by speech) puts the notice up, one that ends takes
    // it down.
    impl_->follow(!visible);
    impl_->update();
}

}  // namespace tavimor::shell
