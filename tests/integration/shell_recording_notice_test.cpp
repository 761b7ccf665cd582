// The "Still recording" notification against a notification server that
// answers Notify late (as one started on first use does), on a private
// D-Bus session bus: at most one notification is up at a time, and every one
// sent is withdrawn when the window shows or the recording ends.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell/recording_notice.h"

namespace tavimor::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInterfaceXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
  </interface>
</node>)";

// Runs the default main context for `duration`.
void run_for(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
}

// A notification server on a connection of its own that answers each Notify
// `delay` after it came, and counts the notifications it holds open.
class LateNotificationServer {
public:
    explicit LateNotificationServer(std::chrono::milliseconds delay) : delay_(delay) {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            fail(error);
            return;
        }
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!connection_) {
            fail(error);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, &error);
        if (!node) {
            fail(error);
            return;
        }
        static const GDBusInterfaceVTable vtable = {&LateNotificationServer::on_call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                          node->interfaces[0], &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (!registration_) {
            fail(error);
            return;
        }
        GVariant* owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        if (!owned) {
            fail(error);
            return;
        }
        guint32 answer = 0;
        g_variant_get(owned, "(u)", &answer);
        g_variant_unref(owned);
        if (answer != 1) failure_ = "the notification service's name is taken";
    }
    ~LateNotificationServer() {
        if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
        if (connection_) g_object_unref(connection_);
    }

    const std::string& failure() const { return failure_; }
    std::set<guint32> open() const { return open_; }
    std::size_t most_open() const { return most_open_; }
    std::size_t notifies() const { return notifies_; }

private:
    void fail(GError* error) {
        failure_ = error ? error->message : "unknown error";
        if (error) g_error_free(error);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<LateNotificationServer*>(data);
        if (std::string(method) == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            self->open_.erase(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        ++self->notifies_;
        guint32 replaces = 0;
        g_variant_get_child(parameters, 1, "u", &replaces);
        // Shown now; the answer with its id comes late.
        const guint32 id = (replaces && self->open_.count(replaces)) ? replaces : ++self->last_id_;
        self->open_.insert(id);
        self->most_open_ = std::max(self->most_open_, self->open_.size());
        struct Late {
            GDBusMethodInvocation* invocation;
            guint32 id;
        };
        g_timeout_add(static_cast<guint>(self->delay_.count()), +[](gpointer late_data) -> gboolean {
            auto* late = static_cast<Late*>(late_data);
            g_dbus_method_invocation_return_value(late->invocation, g_variant_new("(u)", late->id));
            delete late;
            return G_SOURCE_REMOVE;
        }, new Late{invocation, id});
    }

    std::chrono::milliseconds delay_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    std::string failure_;
    std::set<guint32> open_;
    std::size_t most_open_ = 0;
    std::size_t notifies_ = 0;
    guint32 last_id_ = 0;
};

class RecordingNoticeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A bus of this test's own, set up before anything asks for the
        // session bus (which then stays this one for the process).
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
    }
    static void TearDownTestSuite() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    static GTestDBus* bus_;
};
GTestDBus* RecordingNoticeTest::bus_ = nullptr;

// Each case: the window's and the recording's steps, each taken well within
// the server's answer time of the one before, then an end that should leave
// no notification up.
TEST_F(RecordingNoticeTest, AtMostOneIsUpAndEveryOneSentIsWithdrawnThoughTheServerAnswersLate) {
    constexpr auto kAnswerDelay = 250ms;
    LateNotificationServer server(kAnswerDelay);
    ASSERT_EQ(server.failure(), "");

    bool recording = true;
    std::vector<std::string> tray;
    RecordingNotice notice({[&recording] { return recording; }, [] {},
                            [&tray](const std::string& text) { tray.push_back(text); }});
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const auto hide = [&notice] { notice.window_visibility(false); };
    const auto show = [&notice] { notice.window_visibility(true); };
    const std::vector<std::vector<Step>> cases = {
        {{"hide", hide}, {"show", show}, {"hide", hide}, {"show", show}},
        {{"hide", hide}, {"show", show}, {"hide", hide}, {"show", show}, {"hide", hide}, {"show", show}},
        {{"hide", hide}, {"show", show}, {"hide", hide}, {"recording ends", [&recording] { recording = false; }}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        recording = true;
        for (const auto& step : cases[c]) {
            SCOPED_TRACE(step.name);
            step.act();
            run_for(50ms);
        }
        // Past the server's answers, and past the notice's next look at the
        // recording (once a second) when the recording ended.
        run_for(recording ? kAnswerDelay + 100ms : 1200ms);
        EXPECT_TRUE(server.open().empty()) << server.open().size() << " notification(s) stay up";
        EXPECT_LE(server.most_open(), 1u);
        EXPECT_EQ(tray.back(), "");
        show();  // the next case starts from a visible window
        run_for(50ms);
    }
    EXPECT_GE(server.notifies(), cases.size());
}

}  // namespace
}  // namespace tavimor::shell
