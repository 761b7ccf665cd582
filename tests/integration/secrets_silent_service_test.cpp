// The secret commands against a Secret Service that never answers: a bus of
// the test's own (a dbus-daemon it starts) on which a connection owns
// "org.freedesktop.secrets" and drops every call made to it. A binary of its
// own, since libsecret keeps its connection for the life of the process.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/call.h"
#include "support/recording_app.h"

namespace tavimor {
namespace {

using namespace std::chrono_literals;
using tavimor::testing::call;
using tavimor::testing::RecordingApp;

// A dbus-daemon of the test's own, its address in DBUS_SESSION_BUS_ADDRESS,
// and on it a connection that owns the Secret Service's name and drops every
// method call that reaches it, so that no call is ever answered.
class SilentSecretService : public ::testing::Environment {
public:
    void SetUp() override {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        daemon_ = ::fork();
        ASSERT_GE(daemon_, 0);
        if (daemon_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string address;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
        ::close(out[0]);
        ASSERT_FALSE(address.empty()) << "dbus-daemon gave no address";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        GError* error = nullptr;
        silent_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_TRUE(silent_) << (error ? error->message : "no connection");
        g_dbus_connection_add_filter(silent_, &drop_calls, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            silent_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        ASSERT_TRUE(owned) << (error ? error->message : "no answer");
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
        ASSERT_EQ(reply, 1u) << "the name was not ours (1: primary owner)";
    }

    void TearDown() override {
        if (silent_) g_object_unref(silent_);
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }

private:
    static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    pid_t daemon_ = -1;
    GDBusConnection* silent_ = nullptr;
};
[[maybe_unused]] const auto* const kSilentService = ::testing::AddGlobalTestEnvironment(new SilentSecretService);

// Each command ends once the service's time-out has run out, with an error
// of the kind timed out that names the bound; the three wait side by side.
TEST(SecretsSilentService, EachCommandEndsAsTimedOutNamingTheBound) {
    const std::string value = "Value-That-Must-Not-Leak-91ad";
    struct Case {
        const char* command;
        Json args;
        const char* operation;
        tavimor::testing::Answer answer;
        std::chrono::steady_clock::duration took{};
    };
    std::vector<Case> cases{
        {"save_secret", Json{{"name", "api_key"}, {"value", value}}, "store", {}},
        {"read_secret", Json{{"name", "api_key"}}, "read", {}},
        {"delete_secret", Json{{"name", "m365_token"}}, "remove", {}},
    };
    std::vector<std::thread> threads;
    for (auto& c : cases) {
        threads.emplace_back([&c] {
            RecordingApp app;
            const auto start = std::chrono::steady_clock::now();
            c.answer = call(app, c.command, c.args, false, 90s);
            c.took = std::chrono::steady_clock::now() - start;
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(c.answer.handled);
        ASSERT_FALSE(c.answer.reply.ok()) << "answered " << c.answer.reply.value();
        const std::string& text = c.answer.reply.error();
        EXPECT_EQ(c.answer.reply.error_kind(), ErrorKind::TimedOut) << text;
        const std::string name = c.args["name"].get<std::string>();
        EXPECT_EQ(text.rfind(std::string("Failed to ") + c.operation + " the secret \"" + name +
                                 "\": the Secret Service did not answer within 25 seconds (",
                             0),
                  0u)
            << text;
        EXPECT_EQ(text.find(value), std::string::npos) << text;
        // The bound is the one in force: the wait ends when it has run out
        // for libsecret's set-up of the service and then for its session
        // (50 s here), never sooner, and never hangs.
        EXPECT_GE(c.took, 24s);
        EXPECT_LT(c.took, 80s);
    }
}

}  // namespace
}  // namespace tavimor
