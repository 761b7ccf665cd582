// The page bridge: the launch key, malformed messages, the permission set,
// the URL scheme rule, events only while listened for.
#include <gtest/gtest.h>

#include <thread>

#include <deque>

#include "lib/commands.h"
#include "shell/bridge.h"
#include "shell/message_envelope.h"
#include "support/recording_app.h"

namespace tavimor::shell {
namespace {

// Records every shell call instead of acting on it. File dialogs always pick "/picked/file.wav",
// and message dialogs answer with message_answer, which a test may change before calling.
class FakeServices : public ShellServices {
public:
    void file_dialog(bool save, const Json& options, std::function<void(Reply)> done) override {
        dialogs.push_back((save ? "save " : "open ") + options.dump());
        done(Reply::success("/picked/file.wav"));
    }
    void message_dialog(const std::string& kind, const Json&, std::function<void(Reply)> done) override {
        dialogs.push_back(kind);
        done(message_answer);
    }
    Status open_url(const std::string& url) override {
        opened.push_back(url);
        return {};
    }
    Status reveal_item_in_dir(const std::string& path) override {
        revealed.push_back(path);
        return {};
    }
    std::vector<std::string> dialogs, opened, revealed;
    Reply message_answer = Reply::success(true);
};

// Runs the bridge with a main-thread queue that the test drains.
class BridgeTest : public ::testing::Test {
protected:
    // The bridge is built with the key "k3y", a main-thread dispatcher that only queues work under
    // the mutex, a poster that parses each outgoing message into posted, and the ground command
    // handler. Its lambdas use mutex, queue and posted, which are declared, and therefore
    // constructed, before bridge.
    BridgeTest()
        : bridge("k3y", app, services, [this](std::function<void()> f) {
              std::lock_guard lock(mutex);
              queue.push_back(std::move(f));
          },
                 [this](const std::string& m) { posted.push_back(Json::parse(m)); }, ground_command_handler) {}

    // The ground library's own commands (greet, read_log_file) stand for the
    // application's: the bridge reaches no module.
    static bool ground_command_handler(Request request) {
        // Built once on first use and kept for every later call.
        static const std::vector<CommandSpec> table = ground_commands();
        return dispatch_command(table, std::move(request));
    }

    // Runs queued main-thread work until `posted` has `n` messages or
    // `rounds` rounds of 10 ms have passed.
    void drain_until(std::size_t n, int rounds = 1000) {
        for (int i = 0; i < rounds && posted.size() < n; ++i) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(mutex);
                // Work is swapped out under the lock and run after the lock is released. This
                // matters because queued work may queue more through the dispatcher, which takes
                // the same mutex.
                work.swap(queue);
            }
            for (auto& f : work) f();
            if (posted.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Sends a JSON message and waits up to about ten seconds for one new posted message. Returns
    // null when none arrives.
    Json send(const Json& message) {
        const std::size_t before = posted.size();
        bridge.handle_message(message.dump());
        drain_until(before + 1);
        return posted.size() > before ? posted.back() : Json();
    }
    // Hands `text` to the bridge as the page posted it; the answer, or null.
    Json send_text(const std::string& text) {
        const std::size_t before = posted.size();
        bridge.handle_message(text);
        // Waits only 30 rounds, about 0.3 seconds, since several callers expect no answer at all.
        drain_until(before + 1, 30);
        return posted.size() > before ? posted.back() : Json();
    }
    // Wraps args in a keyed request with the next id, so the first call in each test has id 1.
    Json call(const std::string& cmd, Json args = Json::object()) {
        return send(Json{{"key", "k3y"}, {"id", ++next_id}, {"cmd", cmd}, {"args", std::move(args)}});
    }

    testing::RecordingApp app;
    FakeServices services;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::vector<Json> posted;
    Bridge bridge;
    int next_id = 0;
};

// Argument and lookup errors are refused_input, and command names are matched with their case.
// read_log_file without a path fails with kind failed and uses its text as the detail. Ids run
// from 1 to 4 across the four calls.
TEST_F(BridgeTest, ApplicationCommandsRoundTrip) {
    Json r = call("greet", {{"name", "Ada"}});
    EXPECT_EQ(r, (Json{{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", "Hello, Ada! You've been greeted from C++!"}}));
    r = call("greet", {{"name", 3}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "invalid args `name` for command `greet`: invalid type: integer `3`, expected a string");
    EXPECT_EQ(r["errorKind"], "refused_input");
    r = call("Greet", {{"name", "x"}});
    EXPECT_EQ(r["error"], "Command Greet not found");
    EXPECT_EQ(r["errorKind"], "refused_input");
    // A runtime command answers through the main-thread dispatch.
    r = call("read_log_file");
    EXPECT_EQ(r["id"], 4);
    EXPECT_EQ(r["error"], "unknown path");
    EXPECT_EQ(r["errorKind"], "failed");
    EXPECT_EQ(r["errorDetail"], "unknown path");
}

// A failure's kind and detail travel beside its text; a failure without a
// detail of its own has its text as the detail.
TEST_F(BridgeTest, FailuresCarryTheirKindAndDetail) {
    services.message_answer = Err("The dialog failed: no display", ErrorKind::Failed, "no display");
    Json r = call("plugin:dialog|message", {{"message", "Hi"}});
    EXPECT_EQ(r, (Json{{"kind", "reply"},
                       {"id", 1},
                       {"ok", false},
                       {"error", "The dialog failed: no display"},
                       {"errorKind", "failed"},
                       {"errorDetail", "no display"}}));
    r = call("Greet");
    EXPECT_EQ(r["errorKind"], "refused_input");
    EXPECT_EQ(r["errorDetail"], "Command Greet not found");
}

// None of these gets an answer or leaves an event in app: no key, a wrong key, a longer key, a key
// that is not a string, a missing id, a string id, text that is not a JSON object, and an unkeyed
// message past kMaxMessageBytes.
TEST_F(BridgeTest, RequestsWithoutTheKeyOrMalformedRunNothing) {
    const std::string bad[] = {
        R"({"id":1,"cmd":"greet","args":{"name":"x"}})",
        R"({"key":"wrong","id":1,"cmd":"greet","args":{"name":"x"}})",
        R"({"key":"k3y0","id":1,"cmd":"greet","args":{"name":"x"}})",
        R"({"key":5,"id":1,"cmd":"greet"})",
        R"({"key":"k3y","cmd":"greet"})",
        R"({"key":"k3y","id":"1","cmd":"greet"})",
        "not json at all",
        "[1,2,3]",
        "",
        std::string(Bridge::kMaxMessageBytes + 1, ' '),
    };
    for (const auto& text : bad) bridge.handle_message(text);
    // Thirty rounds give any stray answer time to arrive before the check.
    drain_until(1, 30);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(app.events().empty());
    // With the key but a command that is not a string: an error answer.
    Json r = send(Json{{"key", "k3y"}, {"id", 9}, {"cmd", 12}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["id"], 9);
}

// Builds n opening brackets followed by n closing ones, giving n arrays nested in each other.
std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Builds an object with members named "0" through members - 1, each set to 0.
std::string wide_object(std::size_t members) {
    std::string out = "{";
    for (std::size_t k = 0; k < members; ++k) out += (k ? ",\"" : "\"") + std::to_string(k) + "\":0";
    return out + "}";
}

// A keyed message that fails to parse still gets an error answer carrying its id, with the reason
// and position after "invalid request: ". Nesting 128 arrays inside the name fails while 120
// passes, and 200000 members fail while 99990 plus the name pass.
TEST_F(BridgeTest, KeyedMessagesThatDoNotParseAreAnsweredByTheirId) {
    const std::string head = R"({"key":"k3y","id":7,"cmd":"greet","args":)";
    struct Case {
        std::string text;
        std::string error_start;
    } cases[] = {
        // Deep enough to overflow the stack of anything recursive.
        {head + "{\"name\":" + deep_array(60000) + "}}", "invalid request: recursion limit exceeded at line 1 column "},
        {head + "{\"name\":" + deep_array(128) + "}}", "invalid request: recursion limit exceeded at line 1 column "},
        {head + wide_object(200000) + "}", "invalid request: more than 100000 values at line 1 column "},
        {head + R"({"name":"\uD800"}})", "invalid request: unexpected end of hex escape at line 1 column "},
        {head + "{\"name\":\"\xC3\x28\"}}", "invalid request: invalid unicode code point at line 1 column "},
        {head + R"({"name":"x"}} trailing)", "invalid request: trailing characters at line 1 column "},
        {head + R"({"name":"x"}})" + "{}", "invalid request: trailing characters at line 1 column "},
        {head + R"({"name":"x")", "invalid request: EOF while parsing an object at line 1 column "},
        // The id after the broken part is read all the same.
        {R"({"key":"k3y","args":{"name":"\ud800","deep":[[{"]":"}"}]]},"cmd":"greet","id":7})",
         "invalid request: unexpected end of hex escape at line 1 column "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        Json r = send_text(c.text);
        ASSERT_TRUE(r.is_object()) << "no answer";
        EXPECT_EQ(r["id"], 7);
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["error"].get<std::string>().rfind(c.error_start, 0), 0u) << r["error"];
    }
    // Within the bounds the same shapes are read and dispatched.
    EXPECT_EQ(send_text(head + "{\"name\":\"\\uD83D\\uDE00\",\"x\":" + deep_array(120) + "}}")["value"],
              "Hello, \xF0\x9F\x98\x80! You've been greeted from C++!");
    EXPECT_EQ(send_text(head + wide_object(99990).replace(1, 0, "\"name\":\"w\",") + "}")["value"],
              "Hello, w! You've been greeted from C++!");
}

// Without a readable integer id there is no one to answer. Without the exact key, the text is
// refused before parsing, however deep or large it is, and a key spelled with an escape does not
// count as the key.
TEST_F(BridgeTest, UnreadableOrUnkeyedMessagesStayUnanswered) {
    const std::string cases[] = {
        // No readable id.
        R"({"key":"k3y","cmd":"greet","args":{"name":"\uD800"}})",
        R"({"key":"k3y","id":1.5,"args":"\uD800"})",
        R"({"key":"k3y","id":"7","args":"\uD800"})",
        R"({"key":"k3y","id")",
        // Unkeyed, however broken or large: refused before it is parsed.
        R"({"id":7,"cmd":"greet","args":{"name":"\uD800"}})",
        R"({"key":"k\u0033y","id":7,"args":"\uD800"})",
        R"({"key":"wrong","id":7,"args":)" + deep_array(60000) + "}",
        R"({"id":7,"args":)" + wide_object(200000) + "}",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_TRUE(send_text(text).is_null());
    }
}

// Past kMaxMessageBytes, which is 67108864 bytes (64 MiB), a keyed message is still answered by
// its id with the size error, unlike the unkeyed one above, which gets no answer.
TEST_F(BridgeTest, AnOversizedKeyedMessageIsAnswered) {
    std::string text = R"({"key":"k3y","id":3,"cmd":"greet","args":{"name":")";
    text.append(Bridge::kMaxMessageBytes, 'a');
    text += "\"}}";
    Json r = send_text(text);
    EXPECT_EQ(r["id"], 3);
    EXPECT_EQ(r["error"], "invalid request: the message is larger than 67108864 bytes");
}

// read_envelope scans only the top-level members. Nested key and id members, and lookalikes inside
// strings, are ignored, and a later duplicate wins. A key with an escape, or an id that is not an
// integer or is out of range, gives no value. Scanning stops at the first broken spot but keeps
// what it read before it, and text after the object is ignored.
TEST(MessageEnvelope, ReadsTheTopLevelKeyAndId) {
    struct Case {
        std::string text;
        std::optional<std::string> key;
        std::optional<std::int64_t> id;
    } cases[] = {
        {R"({"key":"abc","id":12})", "abc", 12},
        {R"( { "id" : -4 , "key" : "abc" } trailing)", "abc", -4},
        {R"({"args":{"key":"inner","id":1},"list":[{"id":2}],"s":"\"id\":3"})", std::nullopt, std::nullopt},
        {R"({"id":1,"id":2,"key":"a","key":"b"})", "b", 2},
        {R"({"key":"a\u0062","id":1.0})", std::nullopt, std::nullopt},
        {R"({"id":9223372036854775807})", std::nullopt, 9223372036854775807},
        {R"({"id":9223372036854775808})", std::nullopt, std::nullopt},
        {R"({"key":"a","id":5,"x":[[[)", "a", 5},
        {R"({"key":"a" "id":5})", "a", std::nullopt},
        {R"([{"key":"a","id":5}])", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const MessageEnvelope e = read_envelope(c.text);
        EXPECT_EQ(e.key, c.key);
        EXPECT_EQ(e.id, c.id);
    }
}

// Commands outside the permission set get the same refusal whatever their arguments, and none of
// them reaches the services, so opened stays empty. A near name such as dialog|openx is refused
// too.
TEST_F(BridgeTest, ShellCommandsOutsideThePermissionSetAreRefused) {
    for (const char* cmd : {"plugin:shell|execute", "plugin:shell|spawn", "plugin:log|set_level", "plugin:oauth|start",
                            "plugin:fs|write_text_file", "plugin:fs|remove", "plugin:opener|open_path", "plugin:dialog|openx"}) {
        Json r = call(cmd, {{"program", "sh"}, {"args", {"-c", "touch /tmp/x"}}});
        EXPECT_EQ(r["ok"], false) << cmd;
        EXPECT_EQ(r["error"], std::string(cmd) + " not allowed: the page has no permission for this command");
    }
    EXPECT_TRUE(services.opened.empty());
    EXPECT_EQ(call("plugin:app|name")["value"], "Tavimor AI");
    EXPECT_EQ(call("plugin:app|version")["value"], "1.2.3");
}

// Only the levels error, warn and info, together with a string message, are accepted. A missing or
// wrong level or message gets the same single error text.
TEST_F(BridgeTest, PageLogRecordsNeedALevelAndAMessage) {
    EXPECT_EQ(call("plugin:log|log", {{"level", "error"}, {"message", "Failed to send email: refused"}})["ok"], true);
    for (const Json& args : {Json{{"level", "fatal"}, {"message", "x"}}, Json{{"level", "error"}},
                             Json{{"message", "x"}}, Json{{"level", "error"}, {"message", 5}}}) {
        Json r = call("plugin:log|log", args);
        EXPECT_EQ(r["ok"], false) << args.dump();
        EXPECT_EQ(r["error"], "invalid args for command `log`: `level` (error, warn, info) and `message`");
    }
}

// Newlines, CRs and tabs each become a space, so the record stays on one line. A message longer
// than kPageLogBytes is cut to at most that many bytes, never inside a UTF-8 character, and gets
// "...". For example, with kPageLogBytes - 2 bytes already used, a four-byte character does not
// fit and is left out whole.
TEST(PageLogLine, OneBoundedLineWholeCharacters) {
    struct Case {
        std::string message;
        std::string line;
    } cases[] = {
        {"Failed: no such path", "Failed: no such path"},
        {"first\n[2026-01-01][00:00:00][forged][ERROR] x\r\t", "first [2026-01-01][00:00:00][forged][ERROR] x  "},
        {std::string(kPageLogBytes, 'a'), std::string(kPageLogBytes, 'a')},
        {std::string(kPageLogBytes + 1, 'a'), std::string(kPageLogBytes, 'a') + "..."},
        // The cut lands inside the last "é": no half character is written.
        {std::string(kPageLogBytes - 1, 'a') + "\xC3\xA9", std::string(kPageLogBytes - 1, 'a') + "..."},
        // A character that ends right at the bound fits and is kept whole.
        {std::string(kPageLogBytes - 2, 'a') + "\xC3\xA9" "b", std::string(kPageLogBytes - 2, 'a') + "\xC3\xA9..."},
        {std::string(kPageLogBytes - 4, 'a') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
         std::string(kPageLogBytes - 4, 'a') + "\xF0\x9F\x98\x80..."},
        {std::string(kPageLogBytes - 2, 'a') + "\xF0\x9F\x98\x80", std::string(kPageLogBytes - 2, 'a') + "..."},
    };
    for (const auto& c : cases) {
        const std::string line = page_log_line(c.message);
        EXPECT_EQ(line, c.line) << c.message.substr(0, 40);
    }
}

// Only http, https, mailto and tel, in any letter case, reach open_url, in the order they were
// asked for. "httpx" and every other scheme are refused.
TEST_F(BridgeTest, OpenUrlOnlyForWebMailAndPhoneSchemes) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {{"https://example.org/a", true}, {"http://x", true}, {"mailto:a@b.c", true}, {"tel:+41", true},
                 {"HTTPS://X", true},   {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
                 {"ftp://x", false},    {"httpx://x", false}, {"", false}};
    for (const auto& c : cases) {
        Json r = call("plugin:opener|open_url", {{"url", c.url}});
        EXPECT_EQ(r["ok"], c.allowed) << c.url;
    }
    EXPECT_EQ(services.opened, (std::vector<std::string>{"https://example.org/a", "http://x", "mailto:a@b.c", "tel:+41", "HTTPS://X"}));
}

// Open dialogs receive the options as given, recorded after "open ". Confirm goes through
// message_dialog and returns its answer, which is true here.
TEST_F(BridgeTest, DialogsAnswerThroughTheShell) {
    Json r = call("plugin:dialog|open", {{"options", {{"multiple", false}, {"filters", {{{"name", "Audio"}, {"extensions", {"wav"}}}}}}}});
    EXPECT_EQ(r["value"], "/picked/file.wav");
    EXPECT_EQ(services.dialogs.at(0), R"(open {"multiple":false,"filters":[{"name":"Audio","extensions":["wav"]}]})");
    EXPECT_EQ(call("plugin:dialog|confirm", {{"message", "Sure?"}})["value"], true);
}

// A NUL byte in a path or default path fails with the path shown and the NUL written as \0, and
// the services are never called. dialogs stays empty until the clean call.
TEST_F(BridgeTest, ShellPathsWithANulByteAreRefusedBeforeTheShellSeesThem) {
    const std::string nul(1, '\0');
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"plugin:opener|reveal_item_in_dir", {{"path", "/rec/a.wav" + nul + "/x"}},
         "Path contains a NUL byte: /rec/a.wav\\0/x"},
        {"plugin:dialog|save", {{"options", {{"defaultPath", "/rec" + nul + "/notes.txt"}}}},
         "Default path contains a NUL byte: /rec\\0/notes.txt"},
        {"plugin:dialog|open", {{"options", {{"defaultPath", "/home" + nul}, {"directory", true}}}},
         "Default path contains a NUL byte: /home\\0"},
    };
    for (const auto& c : cases) {
        Json r = call(c.command, c.args);
        EXPECT_EQ(r["ok"], false) << c.command;
        EXPECT_EQ(r["error"], c.error) << c.command;
    }
    EXPECT_TRUE(services.revealed.empty());
    EXPECT_TRUE(services.dialogs.empty());
    // A clean default path still reaches the dialog.
    call("plugin:dialog|save", {{"options", {{"defaultPath", "/rec/notes.txt"}}}});
    EXPECT_EQ(services.dialogs.size(), 1u);
}

// Events reach the page only for names that have a listener. Several handlers on one name still
// give one message per emit, messages stop only after the last handler unlistens, and log-event,
// never listened for, is dropped.
TEST_F(BridgeTest, EventsReachThePageOnlyWhileListenedFor) {
    bridge.emit("vad-event", {{"is_speech", true}});
    drain_until(1, 30);
    EXPECT_TRUE(posted.empty()) << "nobody listens yet";
    EXPECT_EQ(call("plugin:event|listen", {{"event", "vad-event"}, {"handler", 1}})["ok"], true);
    EXPECT_EQ(call("plugin:event|listen", {{"event", "vad-event"}, {"handler", 2}})["ok"], true);
    // Clears the listen replies so that only events are counted.
    posted.clear();
    bridge.emit("vad-event", {{"is_speech", true}});
    bridge.emit("log-event", {{"level", "INFO"}});
    // Waits for two messages to catch a duplicate or the unlistened event; exactly one must
    // arrive.
    drain_until(2, 30);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], (Json{{"kind", "event"}, {"event", "vad-event"}, {"payload", {{"is_speech", true}}}}));
    call("plugin:event|unlisten", {{"event", "vad-event"}, {"handler", 1}});
    posted.clear();
    bridge.emit("vad-event", nullptr);
    drain_until(1);
    EXPECT_EQ(posted.size(), 1u) << "one handler still listens";
    call("plugin:event|unlisten", {{"event", "vad-event"}, {"handler", 2}});
    posted.clear();
    bridge.emit("vad-event", nullptr);
    drain_until(1, 30);
    EXPECT_TRUE(posted.empty());
}

// The test presets build the main-thread check in: a message handed to the
// bridge from another thread ends the process with the member's name.
TEST_F(BridgeTest, MessagesOffTheMainThreadAbort) {
    // The threadsafe style runs the death test in a fresh process, which a death test that starts
    // a thread needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string message = Json{{"key", "k3y"}, {"id", 1}, {"cmd", "greet"}, {"args", {{"name", "x"}}}}.dump();
    EXPECT_DEATH(std::thread([&] { bridge.handle_message(message); }).join(),
                 "Bridge::handle_message called off the main thread");
}

// Keys from two separate calls must differ, and each key is 64 characters long.
TEST(BridgeKey, KeysAreFreshAndLong) {
    auto a = Bridge::generate_key(), b = Bridge::generate_key();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tavimor::shell
