// The secret commands when no Secret Service can be reached: the session bus
// address points at nothing. A binary of its own, since libsecret keeps its
// connection for the life of the process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "support/call.h"
#include "support/recording_app.h"

namespace tavimor {
namespace {

using tavimor::testing::call;
using tavimor::testing::RecordingApp;

class NoSessionBus : public ::testing::Environment {
public:
    // Runs before any test, so libsecret's first lookup of the session bus finds this address,
    // which nothing listens on; the last argument 1 replaces any address already set.
    void SetUp() override { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavimor/bus", 1); }
};
// Registering at namespace scope adds the environment before main runs the tests; gtest then owns
// the object.
[[maybe_unused]] const auto* const kNoBus = ::testing::AddGlobalTestEnvironment(new NoSessionBus);

TEST(SecretsNoService, EachCommandAnswersAnErrorWithoutTheValue) {
    const std::string value = "Value-That-Must-Not-Leak-4f2c";
    struct Case {
        const char* command;
        Json args;
        const char* operation;
    } cases[] = {
        {"save_secret", Json{{"name", "api_key"}, {"value", value}}, "store"},
        {"save_secret", Json{{"name", "smtp_password"}, {"value", ""}}, "store"},
        {"read_secret", Json{{"name", "api_key"}}, "read"},
        {"delete_secret", Json{{"name", "m365_token"}}, "remove"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh app, so the empty-events check below sees only that case's
        // command.
        RecordingApp app;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const auto answer = call(app, c.command, c.args);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string name = c.args["name"].get<std::string>();

        ASSERT_TRUE(answer.handled) << c.command;
        ASSERT_FALSE(answer.reply.ok()) << c.command << " answered " << answer.reply.value();
        const std::string& text = answer.reply.error();
        // An rfind starting at position 0 can match only there, so this checks that the error
        // begins with the expected text.
        EXPECT_EQ(text.rfind(std::string("Failed to ") + c.operation + " the secret \"" + name + "\": ", 0), 0u)
            << text;
        // The template leaves out the operation word, so the operation plus the service's status
        // must exceed 8 characters: with "read", over 4 characters of status.
        EXPECT_GT(text.size(), std::string("Failed to  the secret \"\": ").size() + name.size() + 8)
            << "the service's status follows: " << text;
        EXPECT_EQ(text.find(value), std::string::npos) << text;
        EXPECT_EQ(out.find(value), std::string::npos);
        EXPECT_EQ(err.find(value), std::string::npos);
        // A failed command must record no events at all.
        EXPECT_TRUE(app.events().empty()) << c.command;
    }
}

}  // namespace
}  // namespace tavimor
