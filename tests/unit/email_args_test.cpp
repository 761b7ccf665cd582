// Reading send_smtp_email's arguments: the object and array forms of
// SmtpConfig and EmailMessage, and the registry's argument errors.
#include <gtest/gtest.h>

#include "email/smtp_types.h"
#include "support/call.h"
#include "support/recording_app.h"

namespace tavimor::email {
namespace {

// Returns a complete, valid SmtpConfig in object form with port 587. The error cases below start
// from it and change or drop one key, so each failing config differs from a passing one only in
// what its case name says.
Json good_config() {
    return Json::parse(R"({"host": "smtp.example.com", "port": 587, "username": "u", "password": "p",
                           "sender_email": "s@example.com", "sender_name": "Ada"})");
}
// A valid EmailMessage in object form with a single recipient. The config error cases pair it with
// a broken config so that only the config can fail.
Json good_message() { return Json::parse(R"({"to": ["a@example.com"], "subject": "s", "body_html": "<p>b</p>"})"); }

// Both the object form and the positional array form of SmtpConfig and EmailMessage must decode to
// the same field values.
TEST(EmailArguments, ObjectAndArrayForms) {
    // A null sender_name and an absent one both expect std::nullopt. An empty string stays a
    // present, empty name, so the two outcomes must be kept apart.
    struct Case {
        const char* name;
        Json config;
        std::optional<std::string> sender_name;
    } cases[] = {
        {"object, unknown keys ignored",
         Json::parse(R"({"extra": 1, "host": "smtp.example.com", "port": 465, "username": "u", "password": "p",
                         "sender_email": "s@example.com", "sender_name": "Ada", "Host": false})"),
         "Ada"},
        {"object without sender_name",
         Json::parse(R"({"host": "smtp.example.com", "port": 465, "username": "u", "password": "p",
                         "sender_email": "s@example.com"})"),
         std::nullopt},
        {"object with null sender_name",
         Json::parse(R"({"host": "smtp.example.com", "port": 465, "username": "u", "password": "p",
                         "sender_email": "s@example.com", "sender_name": null})"),
         std::nullopt},
        {"object with empty sender_name",
         Json::parse(R"({"host": "smtp.example.com", "port": 465, "username": "u", "password": "p",
                         "sender_email": "s@example.com", "sender_name": ""})"),
         ""},
        {"array of six", Json::parse(R"(["smtp.example.com", 465, "u", "p", "s@example.com", "Ada"])"), "Ada"},
        {"array of six, null name", Json::parse(R"(["smtp.example.com", 465, "u", "p", "s@example.com", null])"),
         std::nullopt},
    };
    // Every case must decode with port 465 and the same five texts. In the first case the extra
    // keys are ignored, "Host" included. Its value is false, which would fail as a string if it
    // matched host, so key matching is case-sensitive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = json::Decode<SmtpConfig>::from(c.config);
        // The decode result carries either the config or an error text; ASSERT_TRUE stops this
        // case and prints that text.
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->host, "smtp.example.com");
        EXPECT_EQ(config->port, 465);
        EXPECT_EQ(config->username, "u");
        EXPECT_EQ(config->password, "p");
        EXPECT_EQ(config->sender_email, "s@example.com");
        EXPECT_EQ(config->sender_name, c.sender_name);
    }

    // The object form lists its keys out of declaration order. The array form is positional (to,
    // subject, body_html), and both must give the same message.
    for (const Json& m : {Json::parse(R"({"body_html": "<p>b</p>", "subject": "s", "to": ["a@x.org", "B <b@y.org>"]})"),
                          Json::parse(R"([["a@x.org", "B <b@y.org>"], "s", "<p>b</p>"])")}) {
        auto message = json::Decode<EmailMessage>::from(m);
        ASSERT_TRUE(message) << message.error();
        EXPECT_EQ(message->to, (std::vector<std::string>{"a@x.org", "B <b@y.org>"}));
        EXPECT_EQ(message->subject, "s");
        EXPECT_EQ(message->body_html, "<p>b</p>");
    }
}

// Arguments go through the command registry. Each error is the registry's prefix naming the
// failing argument, followed by the decoder's message.
TEST(EmailArguments, ArgumentErrorsComeFromTheRegistry) {
    const std::string config_error = "invalid args `config` for command `send_smtp_email`: ";
    const std::string message_error = "invalid args `message` for command `send_smtp_email`: ";
    // config_with overwrites one key of the good config and config_without erases keys, so each
    // case is the good config plus one deliberate change.
    auto config_with = [](const char* key, Json value) {
        Json c = good_config();
        c[key] = std::move(value);
        return c;
    };
    auto config_without = [](std::initializer_list<const char*> keys) {
        Json c = good_config();
        for (const char* k : keys) c.erase(k);
        return c;
    };
    // The cases fix these rules. Config is checked before message, so "no arguments" reports
    // config. Among missing fields, the first in declaration order is named: username before
    // password. A mistyped field is reported even when others are missing. For port, 65536 and -1
    // are an invalid value, while "587", null and 587.5 are an invalid type. Password type errors
    // omit the value, while sender_name's quotes it. An array config needs exactly six elements.
    struct Case {
        const char* name;
        Json args;
        std::string error;
    } cases[] = {
        {"no arguments", Json::object(), config_error + "command send_smtp_email missing required key config"},
        {"no message",
         {{"config", good_config()}},
         message_error + "command send_smtp_email missing required key message"},
        {"config not a record",
         {{"config", "x"}, {"message", good_message()}},
         config_error + "invalid type: string \"x\", expected struct SmtpConfig"},
        {"host missing",
         {{"config", config_without({"host"})}, {"message", good_message()}},
         config_error + "missing field `host`"},
        {"first missing field in declaration order",
         {{"config", config_without({"password", "username"})}, {"message", good_message()}},
         config_error + "missing field `username`"},
        {"a wrong type wins over missing fields",
         {{"config", Json::parse(R"({"sender_email": 7, "port": 25})")}, {"message", good_message()}},
         config_error + "invalid type: integer `7`, expected a string"},
        {"port as text",
         {{"config", config_with("port", "587")}, {"message", good_message()}},
         config_error + "invalid type: string \"587\", expected u16"},
        {"port null",
         {{"config", config_with("port", nullptr)}, {"message", good_message()}},
         config_error + "invalid type: null, expected u16"},
        {"port too large",
         {{"config", config_with("port", 65536)}, {"message", good_message()}},
         config_error + "invalid value: integer `65536`, expected u16"},
        {"port negative",
         {{"config", config_with("port", -1)}, {"message", good_message()}},
         config_error + "invalid value: integer `-1`, expected u16"},
        {"port fraction",
         {{"config", config_with("port", 587.5)}, {"message", good_message()}},
         config_error + "invalid type: floating point `587.5`, expected u16"},
        {"sender_name a number",
         {{"config", config_with("sender_name", 5)}, {"message", good_message()}},
         config_error + "invalid type: integer `5`, expected a string"},
        {"a mistyped password is not quoted",
         {{"config", config_with("password", 123456)}, {"message", good_message()}},
         config_error + "invalid type: integer, expected a string"},
        {"a password that is true is not quoted",
         {{"config", config_with("password", true)}, {"message", good_message()}},
         config_error + "invalid type: boolean, expected a string"},
        {"a password that is a fraction is not quoted",
         {{"config", config_with("password", 0.5)}, {"message", good_message()}},
         config_error + "invalid type: floating point, expected a string"},
        {"a password that is an object",
         {{"config", config_with("password", Json::object())}, {"message", good_message()}},
         config_error + "invalid type: map, expected a string"},
        {"array of five",
         {{"config", Json::parse(R"(["h", 25, "u", "p", "s@example.com"])")}, {"message", good_message()}},
         config_error + "invalid length 5, expected struct SmtpConfig with 6 elements"},
        {"array of seven",
         {{"config", Json::parse(R"(["h", 25, "u", "p", "s@example.com", null, 1])")}, {"message", good_message()}},
         config_error + "invalid length 7, expected fewer elements in array"},
        {"message array of two",
         {{"config", good_config()}, {"message", Json::parse(R"([["a@example.com"], "s"])")}},
         message_error + "invalid length 2, expected struct EmailMessage with 3 elements"},
        {"to as a text",
         {{"config", good_config()},
          {"message", Json::parse(R"({"to": "a@example.com", "subject": "s", "body_html": ""})")}},
         message_error + "invalid type: string \"a@example.com\", expected a sequence"},
        {"a recipient not a text",
         {{"config", good_config()},
          {"message", Json::parse(R"({"to": ["a@example.com", 5], "subject": "s", "body_html": ""})")}},
         message_error + "invalid type: integer `5`, expected a string"},
        {"subject missing, body mistyped",
         {{"config", good_config()}, {"message", Json::parse(R"({"to": [], "body_html": false})")}},
         message_error + "invalid type: boolean `false`, expected a string"},
        {"message missing subject",
         {{"config", good_config()}, {"message", Json::parse(R"({"to": [], "body_html": ""})")}},
         message_error + "missing field `subject`"},
    };
    // One RecordingApp serves every case, so the final check covers events from all of the failed
    // calls together.
    testing::RecordingApp app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // testing::call runs the command by name with the given arguments and reports whether it
        // was handled, the reply, and how many replies were sent.
        auto answer = testing::call(app, "send_smtp_email", c.args);
        // handled stays true even though the arguments fail: the command was found and answered
        // with an error reply.
        ASSERT_TRUE(answer.handled);
        EXPECT_FALSE(answer.reply.ok());
        EXPECT_EQ(answer.reply.error(), c.error);
        // Each failing call must send exactly one reply, neither none nor a duplicate.
        EXPECT_EQ(answer.replies, 1);
    }
    // No case may leave an event behind, so argument failures stop before anything is recorded.
    EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace tavimor::email
