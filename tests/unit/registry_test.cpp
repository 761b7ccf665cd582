// The command registry: exact name matching, argument reading and its error
// texts, main versus runtime, answers.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <set>
#include <thread>

#include "ai/commands.h"
#include "apps/commands.h"
#include "audio_tools/commands.h"
#include "auth/commands.h"
#include "email/commands.h"
#include "lib/commands.h"
#include "recorder/commands.h"
#include "secrets/commands.h"
#include "support/call.h"
#include "support/recording_app.h"

namespace tavimor {
namespace {

using testing::call;
using testing::RecordingApp;

// Runs a spec built with command() against `args` and returns its reply.
Reply run_spec(const CommandSpec& spec, Json args, bool bytes = false) {
    // Each call gets its own app, which the request points at through a raw pointer, so the spec
    // has to answer before this function returns; the tests use run_spec only for specs that
    // answer within invoke.
    RecordingApp app;
    Reply out;
    int replies = 0;
    Request request;
    request.command = spec.name;
    request.args = std::move(args);
    request.bytes_payload = bytes;
    request.app = &app;
    // The reply and the count are captured by reference. Counting every call to respond, rather
    // than keeping only the last reply, lets the check below catch a spec that answers twice or
    // never.
    request.respond = [&](Reply r) {
        out = std::move(r);
        ++replies;
    };
    spec.invoke(request);
    // Every request gets exactly one answer, whether it succeeds or fails, and each test that goes
    // through run_spec checks this too.
    EXPECT_EQ(replies, 1);
    return out;
}

TEST(Registry, NamesMatchExactly) {
    RecordingApp app;
    // A different case, a leading or trailing space, a shorter or longer name and the empty name
    // all miss. The lookup has no trimming, case folding or prefix matching.
    for (const char* name : {"Greet", "greet ", " greet", "gree", "greetx", "GREET", ""}) {
        auto answer = call(app, name, Json{{"name", "x"}});
        EXPECT_FALSE(answer.handled) << '"' << name << '"';
    }
    auto answer = call(app, "greet", Json{{"name", "Ada"}});
    ASSERT_TRUE(answer.handled);
    ASSERT_TRUE(answer.reply.ok());
    EXPECT_EQ(answer.reply.value(), "Hello, Ada! You've been greeted from C++!");
    // One reply for the one handled call.
    EXPECT_EQ(answer.replies, 1);
}

TEST(Registry, GreetArgumentErrors) {
    RecordingApp app;
    // Each case pairs arguments with the exact reply text, including the `invalid args` prefix
    // that names the key and the command.
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {Json::object(), "invalid args `name` for command `greet`: command greet missing required key name"},
        {Json{{"Name", "x"}}, "invalid args `name` for command `greet`: command greet missing required key name"},
        {Json{{"name", 5}}, "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"},
        {Json{{"name", nullptr}}, "invalid args `name` for command `greet`: invalid type: null, expected a string"},
        {Json::array({"x"}), "invalid args `name` for command `greet`: command greet missing required key name"},
    };
    // A key that differs only in case, and an array in place of an object, both read as the key
    // missing rather than as a type error.
    for (const auto& c : cases) {
        auto answer = call(app, "greet", c.args);
        ASSERT_TRUE(answer.handled);
        EXPECT_FALSE(answer.reply.ok());
        EXPECT_EQ(answer.reply.error(), c.error) << c.args.dump();
    }
    EXPECT_TRUE(app.events().empty()) << "argument errors send no log-event";
}

TEST(Registry, UnsignedIntegerArguments) {
    std::atomic<int> runs = 0;
    // Keys are matched to the body's parameters by position, and each parameter's type chooses how
    // its value is read. Here the second parameter, a u32, reads chunkMinutes.
    auto spec = command("chunk_audio", RunsOn::Main, {"filePath", "chunkMinutes"},
                        [&](std::string, std::uint32_t minutes) {
                            ++runs;
                            return Result<std::uint32_t>(minutes);
                        });
    // Every argument error has the form "invalid args `<key>` for command `<name>`: <reason>".
    const std::string prefix = "invalid args `chunkMinutes` for command `chunk_audio`: ";
    // A u32 takes only JSON integers from 0 to 4294967295. Strings, floats (even 10.0), booleans,
    // arrays and objects are type errors. Out-of-range integers such as -1 and 4294967296 (2^32)
    // are value errors.
    struct Case {
        Json minutes;
        bool ok;
        std::string error;
    } cases[] = {
        {"10", false, prefix + "invalid type: string \"10\", expected u32"},
        {-1, false, prefix + "invalid value: integer `-1`, expected u32"},
        {10.5, false, prefix + "invalid type: floating point `10.5`, expected u32"},
        {10.0, false, prefix + "invalid type: floating point `10.0`, expected u32"},
        {4294967296ull, false, prefix + "invalid value: integer `4294967296`, expected u32"},
        {true, false, prefix + "invalid type: boolean `true`, expected u32"},
        {Json::array(), false, prefix + "invalid type: sequence, expected u32"},
        {Json::object(), false, prefix + "invalid type: map, expected u32"},
        {4294967295ull, true, ""},
        {0, true, ""},
    };
    for (const auto& c : cases) {
        // The counter is reset for each case, so a run left over from an earlier case cannot hide
        // a body that ran on bad input.
        runs = 0;
        Reply reply = run_spec(spec, Json{{"filePath", "/x.mp3"}, {"chunkMinutes", c.minutes}});
        EXPECT_EQ(reply.ok(), c.ok) << c.minutes.dump();
        if (c.ok) {
            // On success the body echoes the number, so the reply equals the input (0 and
            // 4294967295 being the range's ends).
            EXPECT_EQ(reply.value(), c.minutes);
            EXPECT_EQ(runs, 1);
        } else {
            EXPECT_EQ(reply.error(), c.error);
            EXPECT_EQ(runs, 0) << "the body must not run";
        }
    }
}

// Keys are read in the listed order and the first one that fails names the error. With only
// productId given, filePath is reported, even though apiKey is missing too.
TEST(Registry, KeysAreReadInOrderAndTheFirstFailureWins) {
    auto spec = command("transcribe_audio", RunsOn::Main, {"filePath", "apiKey", "productId"},
                        [](std::string a, std::string b, std::string c) { return a + b + c; });
    Reply reply = run_spec(spec, Json{{"productId", 3}});
    EXPECT_EQ(reply.error(), "invalid args `filePath` for command `transcribe_audio`: command transcribe_audio missing required key filePath");
    reply = run_spec(spec, Json{{"filePath", "f"}, {"productId", 3}});
    EXPECT_EQ(reply.error(), "invalid args `apiKey` for command `transcribe_audio`: command transcribe_audio missing required key apiKey");
    // The integer productId fails even though every earlier key is fine; the extra array member
    // plays no part.
    reply = run_spec(spec, Json{{"filePath", "f"}, {"apiKey", "k"}, {"productId", 3}, {"extra", {1, 2}}});
    EXPECT_EQ(reply.error(), "invalid args `productId` for command `transcribe_audio`: invalid type: integer `3`, expected a string");
    reply = run_spec(spec, Json{{"filePath", "f"}, {"apiKey", "k"}, {"productId", "p"}, {"extra", {1, 2}}});
    ASSERT_TRUE(reply.ok()) << "extra members are ignored";
    // "f" + "k" + "p" shows that the values reach the body in the same order as the keys.
    EXPECT_EQ(reply.value(), "fkp");
}

// For optional parameters, an absent key and an explicit null both give nullopt. A value that is
// present must still have the right type, and each element of a vector is checked too.
TEST(Registry, OptionalArguments) {
    auto spec = command("start_recording", RunsOn::Main, {"savePath", "excludedApps", "waitForSpeech"},
                        [](std::optional<std::string> path, std::optional<std::vector<std::string>> apps,
                           std::optional<bool> wait) {
                            Json out;
                            out["path"] = path ? Json(*path) : Json(nullptr);
                            out["apps"] = apps ? Json(*apps) : Json(nullptr);
                            // A missing waitForSpeech becomes false here, inside the body, not in
                            // the registry.
                            out["wait"] = wait.value_or(false);
                            return out;
                        });
    EXPECT_EQ(run_spec(spec, Json::object()).value(), (Json{{"path", nullptr}, {"apps", nullptr}, {"wait", false}}));
    EXPECT_EQ(run_spec(spec, Json{{"savePath", nullptr}, {"excludedApps", nullptr}, {"waitForSpeech", nullptr}}).value(),
              (Json{{"path", nullptr}, {"apps", nullptr}, {"wait", false}}));
    EXPECT_EQ(run_spec(spec, Json{{"savePath", "/r"}, {"excludedApps", {"a", "b"}}, {"waitForSpeech", true}}).value(),
              (Json{{"path", "/r"}, {"apps", {"a", "b"}}, {"wait", true}}));
    // The error names the key, excludedApps, and reports the bad element's type, with no index.
    EXPECT_EQ(run_spec(spec, Json{{"excludedApps", {"a", 1}}}).error(),
              "invalid args `excludedApps` for command `start_recording`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(run_spec(spec, Json{{"savePath", 7}}).error(),
              "invalid args `savePath` for command `start_recording`: invalid type: integer `7`, expected a string");
}

// With bytes_payload set, no key can be read at all. The first declared key fails with the bytes
// payload text, even though args is an empty object.
TEST(Registry, BytesPayloadFailsEveryKey) {
    auto spec = command("convert_to_mp3", RunsOn::Main, {"wavPath"}, [](std::string p) { return p; });
    EXPECT_EQ(run_spec(spec, Json::object(), true).error(),
              "invalid args `wavPath` for command `convert_to_mp3`: command convert_to_mp3 expected a value for key wavPath but the IPC call used a bytes payload");
}

// A body's error reaches the reply with its text, its kind and its detail
// (the text when it has none), whether the body answers a Result, a Status
// or a forwarded or reworded error; an argument the registry cannot read is
// refused input.
TEST(Registry, ErrorsKeepTheirKindOnTheWayToTheReply) {
    // A TimedOut error that the forwarding and rewording cases pass on. Its detail is its text,
    // "slow".
    const Result<int> timed_out = Err("slow", ErrorKind::TimedOut);
    // An error whose detail differs from its text, to show that the detail survives rewording.
    const Status with_detail = Err("Send failed: 550 no such mailbox", ErrorKind::Failed, "550 no such mailbox");
    struct Case {
        const char* name;
        CommandSpec spec;
        Json args;
        std::string text;
        ErrorKind kind;
        std::string detail;
    } cases[] = {
        {"Result, default kind", command("a", RunsOn::Main, [] { return Result<int>(Err("no")); }), Json::object(),
         "no", ErrorKind::Failed, "no"},
        {"Status", command("b", RunsOn::Main, []() -> Status { return Err("who", ErrorKind::Unauthorized); }),
         Json::object(), "who", ErrorKind::Unauthorized, "who"},
        {"forwarded", command("c", RunsOn::Main, [&]() -> Result<std::string> { return err(timed_out); }),
         Json::object(), "slow", ErrorKind::TimedOut, "slow"},
        {"reworded", command("d", RunsOn::Main, [&]() -> Status { return err(timed_out, "Upload: " + timed_out.error()); }),
         Json::object(), "Upload: slow", ErrorKind::TimedOut, "slow"},
        {"with a detail", command("g", RunsOn::Main, [&]() -> Result<int> { return err(with_detail); }), Json::object(),
         "Send failed: 550 no such mailbox", ErrorKind::Failed, "550 no such mailbox"},
        {"with a detail, reworded", command("h", RunsOn::Main, [&]() -> Status { return err(with_detail, "Mail: lost"); }),
         Json::object(), "Mail: lost", ErrorKind::Failed, "550 no such mailbox"},
        {"argument", command("e", RunsOn::Main, {"n"}, [](int n) { return n; }), Json{{"n", "x"}},
         "invalid args `n` for command `e`: invalid type: string \"x\", expected i32", ErrorKind::RefusedInput,
         "invalid args `n` for command `e`: invalid type: string \"x\", expected i32"},
        {"bytes payload", command("f", RunsOn::Main, {"n"}, [](int n) { return n; }), Json::object(),
         "invalid args `n` for command `f`: command f expected a value for key n but the IPC call used a bytes payload",
         ErrorKind::RefusedInput,
         "invalid args `n` for command `f`: command f expected a value for key n but the IPC call used a bytes payload"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the case named "bytes payload" sets the bytes flag. Case "f" has an empty object,
        // which would otherwise read as the key missing.
        const Reply reply = run_spec(c.spec, c.args, std::string(c.name) == "bytes payload");
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.text);
        EXPECT_EQ(reply.error_kind(), c.kind);
        // When the body's error has no detail, the text is the detail. A reworded error takes the
        // new text and keeps the source's kind and detail: "Upload: slow" is TimedOut with detail
        // "slow". Argument failures, including bytes payloads, are RefusedInput, and their detail
        // is the full text.
        EXPECT_EQ(reply.error_detail(), c.detail);
    }
    // Each kind has a snake_case name.
    EXPECT_STREQ(error_kind_name(ErrorKind::Failed), "failed");
    EXPECT_STREQ(error_kind_name(ErrorKind::TimedOut), "timed_out");
    EXPECT_STREQ(error_kind_name(ErrorKind::Unauthorized), "unauthorized");
    EXPECT_STREQ(error_kind_name(ErrorKind::RefusedInput), "refused_input");
}

// read_log_file is a routed runtime command. In this test there is no log folder, so it fails with
// "unknown path", answered once like any other command.
TEST(Registry, RuntimeCommandsRunOffTheCallingThreadAndAnswerOnce) {
    RecordingApp app;
    auto answer = call(app, "read_log_file", Json::object());
    ASSERT_TRUE(answer.handled);
    EXPECT_EQ(answer.replies, 1);
    EXPECT_FALSE(answer.reply.ok()) << "no log folder in this test";
    EXPECT_EQ(answer.reply.error(), "unknown path");
}

TEST(Registry, RecordsAnswerInDeclarationOrderAndNullForNothing) {
    // A body can answer a bare Json value, which becomes the reply's value.
    auto spec = command("x", RunsOn::Main, []() {
        Json record;
        record["duration"] = 1.5;
        record["size"] = 10;
        record["format"] = "mp3";
        return record;
    });
    // The dump lists duration, size, format in insertion order. Sorted keys would put format
    // before size, so the reply must keep the order in which the members were set.
    EXPECT_EQ(run_spec(spec, Json::object()).value().dump(), R"({"duration":1.5,"size":10,"format":"mp3"})");
    // A successful Status carries no value and answers null.
    auto unit = command("y", RunsOn::Main, []() { return Status{}; });
    Reply r = run_spec(unit, Json::object());
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.value().is_null());
}

// A record as a module answers it: its members as its to_json writes them.
struct Sample {
    // Plain members; to_json below decides what is sent.
    std::string id;
    double duration = 0;
    bool live = false;
};
// id is written twice, the second time under "bundle-id". The answer type therefore lists four
// members, and the key that is not an identifier is quoted.
void to_json(Json& out, const Sample& s) {
    out = Json{{"id", s.id}, {"duration", s.duration}, {"live", s.live}, {"bundle-id", s.id}};
}

// The answer's type in the command table comes from the body's return type,
// so that the page's map can be checked against what is actually sent.
TEST(Registry, TheAnswerTypeIsReadFromTheBodysReturnType) {
    // Result and Status are unwrapped: Status gives null, a vector gives `[]` after its element
    // type, a Json element or a bare Reply gives unknown, and a record gives its to_json members
    // with JS types. The RunsOn value and the argument keys do not change the answer type.
    const std::pair<CommandSpec, const char*> cases[] = {
        {command("text", RunsOn::Main, [] { return std::string("x"); }), "string"},
        {command("flag", RunsOn::Main, [] { return true; }), "boolean"},
        {command("nothing", RunsOn::Main, []() -> Status { return {}; }), "null"},
        {command("paths", RunsOn::Runtime, {"path"},
                 [](std::string p) -> Result<std::vector<std::string>> { return std::vector{p}; }),
         "string[]"},
        {command("records", RunsOn::Main, []() -> Result<std::vector<Sample>> { return std::vector<Sample>{}; }),
         R"({ id: string; duration: number; live: boolean; "bundle-id": string; }[])"},
        {command("passed_on", RunsOn::Main, []() -> Result<std::vector<Json>> { return std::vector<Json>{}; }),
         "unknown[]"},
        {command("any", RunsOn::Main, []() -> Reply { return Reply{}; }), "unknown"},
    };
    for (const auto& [spec, answer] : cases) {
        SCOPED_TRACE(spec.name);
        // spec.answer is fixed when the spec is built, so the check needs no invoke.
        EXPECT_EQ(spec.answer, answer);
    }
}

TEST(Registry, ArgumentTextsAreWipedOnceTheCommandAnswered) {
    auto spec = command("save_secret", RunsOn::Main, {"name", "value"},
                        [](std::string name, std::string value) { return name + ":" + std::to_string(value.size()); });
    testing::RecordingApp app;
    Request request;
    request.command = "save_secret";
    // A nested member that is not a declared key, to show that the wipe reaches every string in
    // args.
    request.args = Json{{"name", "api_key"}, {"value", "sk-very-secret"}, {"nested", {{"a", "xyz"}}}};
    request.app = &app;
    Reply reply;
    request.respond = [&](Reply r) { reply = std::move(r); };
    // invoke is called on this request directly, so its args can be looked at after the answer.
    spec.invoke(request);
    // 14 is value.size() of "sk-very-secret", so the body saw the text before it was wiped.
    EXPECT_EQ(reply.value(), "api_key:14");
    // Each string is overwritten in place with NULs of the same length: "sk-very-secret" becomes
    // 14 '\0' and "xyz" becomes 3.
    EXPECT_EQ(request.args["value"].get<std::string>(), std::string(14, '\0'));
    EXPECT_EQ(request.args["nested"]["a"].get<std::string>(), std::string(3, '\0'));
}

// A body that throws, on the main thread or the runtime, with a standard
// exception or any other: the call is answered once with the command's
// failure, which also goes to the page's log and to the failure log, and the
// arguments are wiped as after any answer.
TEST(Registry, AnExceptionThatEscapesABodyIsAnsweredOnceAsTheCommandsFailure) {
    // It does not derive from std::exception, so it has no message to read and is reported as "an
    // unknown exception".
    struct NotAStandardException {};
    // Static storage keeps the specs alive beyond this test body.
    static const std::vector<CommandSpec> table = {
        command("main_throws", RunsOn::Main, {"secret"},
                [](std::string) -> Status { throw std::runtime_error("no thread for the writer"); }),
        command("runtime_throws", RunsOn::Runtime, {"secret"},
                [](std::string) -> Status { throw std::runtime_error("no thread for the writer"); }),
        command("runtime_throws_other", RunsOn::Runtime, {"secret"},
                [](std::string) -> Status { throw NotAStandardException{}; }),
    };
    std::mutex logged_mutex;
    std::vector<std::string> logged;
    // Runtime bodies may fail on another thread, so the hook guards the vector with a mutex.
    set_command_failure_log([&](const std::string& line) {
        std::lock_guard lock(logged_mutex);
        logged.push_back(line);
    });
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"main_throws", "Command main_throws failed: no thread for the writer"},
        {"runtime_throws", "Command runtime_throws failed: no thread for the writer"},
        {"runtime_throws_other", "Command runtime_throws_other failed: an unknown exception"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        RecordingApp app;
        // Shared pointers keep the counter and the promise alive for as long as the respond
        // closure is held. Only the first answer sets the promise, since a second set_value would
        // throw std::future_error.
        auto answers = std::make_shared<std::atomic<int>>(0);
        auto answer = std::make_shared<std::promise<Reply>>();
        Request request;
        request.command = name;
        request.args = Json{{"secret", "sk-very-secret"}};
        request.app = &app;
        request.respond = [answers, answer](Reply reply) {
            if (answers->fetch_add(1) == 0) answer->set_value(std::move(reply));
        };
        // true means a spec in the table carries the request's name.
        ASSERT_TRUE(dispatch_command(table, std::move(request)));
        auto future = answer->get_future();
        // The 30-second bound turns a lost answer into a failure instead of a hung test.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const Reply reply = future.get();
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), text);
        EXPECT_EQ(answers->load(), 1);
        // The page's log gets exactly one line, the failure text at ERROR level.
        EXPECT_EQ(app.log_lines(), std::vector<std::string>{"ERROR " + text});
        std::lock_guard lock(logged_mutex);
        ASSERT_FALSE(logged.empty());
        // The failure log gets the text with no level prefix.
        EXPECT_EQ(logged.back(), text);
    }
    // The hook is cleared so that later tests do not write into this test's vector, which is
    // destroyed when the test returns.
    set_command_failure_log(nullptr);
}

// The root's table is the modules' specs put together: no name twice (the
// routing would answer only the first), and every module's commands routed.
TEST(CommandTable, NamesAreUniqueAndEveryModuleIsRouted) {
    std::set<std::string> names;
    for (const auto& spec : command_table()) {
        // insert returns false in .second for a name already in the set, so every repeat is
        // flagged.
        EXPECT_TRUE(names.insert(spec.name).second) << "command " << spec.name << " is in the table twice";
    }
    // recorder::commands takes a Recorder, so it is wrapped to fit the nullary signature that the
    // other modules share.
    const auto recorder_commands = [] { return recorder::commands(recorder::Recorder()); };
    for (const std::function<std::vector<CommandSpec>()>& module_commands :
         std::vector<std::function<std::vector<CommandSpec>()>>{ground_commands, recorder_commands,
                                                                 audio_tools::commands, ai::commands, apps::commands,
                                                                 email::commands, auth::commands, secrets::commands}) {
        const auto specs = module_commands();
        // An empty module list would pass the routing check without testing anything.
        EXPECT_FALSE(specs.empty());
        // Each module's command must appear in the root table by name.
        for (const auto& spec : specs) EXPECT_TRUE(names.count(spec.name)) << spec.name << " is not routed";
    }
}

// The decoder's field order (host, port, name) fixes both the names used for objects and the
// positions used for arrays.
TEST(JsonDecode, RecordsFromObjectsAndArrays) {
    struct Config {
        std::string host;
        std::uint16_t port = 0;
        std::optional<std::string> name;
        static const json::RecordDecoder<Config>& decoder() {
            static const auto d = json::RecordDecoder<Config>("Config")
                                      .field("host", &Config::host)
                                      .field("port", &Config::port)
                                      .field("name", &Config::name);
            return d;
        }
    };
    using D = json::Decode<Config>;
    // Object members are matched by name: the unknown "other" is ignored and the absent optional
    // name is nullopt.
    auto ok = D::from(Json{{"host", "h"}, {"port", 25}, {"other", 1}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->host, "h");
    EXPECT_EQ(ok->port, 25);
    EXPECT_FALSE(ok->name);
    EXPECT_EQ(D::from(Json{{"port", 25}}).error(), "missing field `host`");
    // 70000 is above 65535, the largest u16, so it is a value error.
    EXPECT_EQ(D::from(Json{{"host", "h"}, {"port", 70000}}).error(), "invalid value: integer `70000`, expected u16");
    // An array is read by position, here host, port and then name.
    auto arr = D::from(Json::array({"h", 25, "n"}));
    ASSERT_TRUE(arr);
    EXPECT_EQ(*arr->name, "n");
    // A one-element array fails, and the message counts all three fields. Four elements are too
    // many.
    EXPECT_EQ(D::from(Json::array({"h"})).error(), "invalid length 1, expected struct Config with 3 elements");
    EXPECT_EQ(D::from(Json::array({"h", 1, "n", 4})).error(), "invalid length 4, expected fewer elements in array");
    // A string is neither an object nor an array, so it is a type error.
    EXPECT_EQ(D::from(Json("s")).error(), "invalid type: string \"s\", expected struct Config");
}

}  // namespace
}  // namespace tavimor
