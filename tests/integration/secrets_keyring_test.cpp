// save_secret, read_secret and delete_secret through the registry against the
// gnome-keyring of scripts/with-services.sh (a private D-Bus session).
#include <gtest/gtest.h>

#include <libsecret/secret.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "secrets/secret_store.h"
#include "support/call.h"
#include "support/recording_app.h"

namespace tavimor::secrets {
namespace {

using tavimor::testing::Answer;
using tavimor::testing::call;
using tavimor::testing::RecordingApp;

// Matches on service and account alone, whoever stored the item.
const SecretSchema* any_schema() {
    // SECRET_SCHEMA_DONT_MATCH_NAME leaves the schema name out of searches, so items are found
    // whatever schema name they were stored under. The static keeps the schema alive for every
    // caller, since each gets a pointer to it.
    static const SecretSchema schema = {"org.example.Other",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &schema;
}

// The number of items in the keyring for (service "tavimor-ai", `name`).
int items_for(const std::string& name) {
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every match, not just the first, so a duplicate item shows up as a
    // count above one. The attribute list ends in nullptr, as the varargs call requires.
    GList* found = secret_password_search_sync(any_schema(), SECRET_SEARCH_ALL, nullptr, &error, "service", kService,
                                               "account", name.c_str(), nullptr);
    // On a keyring or D-Bus error the count is -1, which no check against 0 or 1 accepts, so the
    // caller's check fails as well.
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    const int n = static_cast<int>(g_list_length(found));
    // The list holds a reference to each found item, so the items are unreffed along with the
    // list.
    g_list_free_full(found, g_object_unref);
    return n;
}

// Stores raw bytes under the pair, as another program might.
void store_foreign(const std::string& name, const std::string& bytes) {
    // The binary store with an octet-stream type puts arbitrary bytes into the keyring, including
    // ones that are not UTF-8. The value is unreffed after the store whether or not it succeeded.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    secret_password_store_binary_sync(any_schema(), SECRET_COLLECTION_DEFAULT, "foreign", value, nullptr, &error,
                                      "service", kService, "account", name.c_str(), nullptr);
    secret_value_unref(value);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
}

class SecretsKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the services script there is no keyring session, so each test here is skipped
        // rather than failed.
        if (!::getenv("TAVIMOR_SERVICES_DIR")) GTEST_SKIP() << "run under scripts/with-services.sh";
    }
    void TearDown() override {
        // Every name handed out is deleted, even ones never saved, since deleting a missing name
        // answers null. The answer is discarded so that cleanup cannot fail a test.
        for (const auto& n : used_) (void)call(app_, "delete_secret", Json{{"name", n}});
        // The store sends no log-event for any of its commands.
        EXPECT_TRUE(app_.events().empty());
    }
    // A name of this test alone: tests may run in parallel on one keyring.
    std::string fresh(const std::string& base) {
        // For example, base "api_key" in process 4242 running ValuesReadBackUnchanged gives
        // "api_key.4242.ValuesReadBackUnchanged". It is recorded in used_ so TearDown deletes it.
        used_.push_back(base + "." + std::to_string(::getpid()) + "." +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        return used_.back();
    }
    Answer save(const std::string& name, const Json& value) {
        return call(app_, "save_secret", Json{{"name", name}, {"value", value}});
    }
    Answer read(const std::string& name) { return call(app_, "read_secret", Json{{"name", name}}); }
    Answer remove(const std::string& name) { return call(app_, "delete_secret", Json{{"name", name}}); }

    RecordingApp app_;
    std::vector<std::string> used_;
};

// An ASSERT here returns from this helper only, so the calling test goes on after a failed check.
// replies equal to 1 means the command answered exactly once.
void expect_value(const Answer& answer, const Json& expected) {
    ASSERT_TRUE(answer.handled);
    ASSERT_TRUE(answer.reply.ok()) << answer.reply.error();
    EXPECT_EQ(answer.replies, 1);
    EXPECT_EQ(answer.reply.value(), expected);
}

TEST_F(SecretsKeyring, ValuesReadBackUnchanged) {
    // The cases cover a short value, a long one, the empty text, non-ASCII UTF-8, an embedded NUL
    // and control characters with quotes. The length 12 keeps both halves around the NUL.
    const std::string values[] = {
        "sk-short",
        "a much longer API key that lives on the heap: 0123456789abcdef0123456789abcdef",
        "",
        "Grüße, 日本語, 🔑",
        std::string("before\0after", 12),
        "line one\nline two\t\"quoted\"",
    };
    const auto name = fresh("api_key");
    // Each value is saved over the same name, so every round checks that a save replaces the
    // earlier item rather than adding one.
    for (const auto& v : values) {
        expect_value(save(name, v), nullptr);
        expect_value(read(name), v);  // the empty text reads back as "", not null
        EXPECT_EQ(items_for(name), 1) << "one item, whatever was saved before";
    }
}

TEST_F(SecretsKeyring, MissingNamesAreNullNotErrors) {
    const auto name = fresh("never_saved");
    // A name never saved reads back as null and deletes as null, and neither is an error.
    expect_value(read(name), nullptr);
    expect_value(remove(name), nullptr);
    EXPECT_EQ(items_for(name), 0);
}

TEST_F(SecretsKeyring, DeleteRemovesTheItemOfThatNameOnly) {
    const auto a = fresh("smtp_password");
    const auto b = fresh("m365_token");
    expect_value(save(a, "pw"), nullptr);
    expect_value(save(b, "token"), nullptr);
    // a and b share the pid and test suffix and differ only in their base, so b surviving shows
    // that delete matches the whole name.
    expect_value(remove(a), nullptr);
    expect_value(read(a), nullptr);
    EXPECT_EQ(items_for(a), 0);
    expect_value(read(b), "token");
    expect_value(remove(a), nullptr);  // a second delete is still fine
}

TEST_F(SecretsKeyring, NamesAreExactAndCaseSensitive) {
    const auto name = fresh("Api_Key");
    expect_value(save(name, "upper"), nullptr);
    std::string lower = name;
    // The lower-cased name differs from the saved one only in case. It is added to used_ by hand
    // because fresh did not make it, so TearDown still deletes it.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    used_.push_back(lower);
    expect_value(read(lower), nullptr);
    // A trailing space also makes a different name, so names are not trimmed.
    expect_value(read(name + " "), nullptr);
    expect_value(read(name), "upper");
}

TEST_F(SecretsKeyring, ItemStoredByAnotherProgramIsUpdatedNotDuplicated) {
    const auto name = fresh("api_key");
    // The foreign item carries the same service and account the store uses. The save must find and
    // overwrite it, leaving one item rather than two.
    store_foreign(name, "old");
    ASSERT_EQ(items_for(name), 1);
    expect_value(save(name, "new"), nullptr);
    EXPECT_EQ(items_for(name), 1);
    expect_value(read(name), "new");
}

TEST_F(SecretsKeyring, ConcurrentFirstSavesLeaveOneItem) {
    const auto name = fresh("race");
    std::set<std::string> values;
    std::vector<std::thread> threads;
    // Six threads save different values to one fresh name at once. Whichever wins, exactly one
    // item must remain, and its value must be one of the six in the set.
    for (int i = 0; i < 6; ++i) {
        values.insert("value-" + std::to_string(i));
        // i is captured by value so that each thread saves its own value.
        threads.emplace_back([this, name, i] { expect_value(save(name, "value-" + std::to_string(i)), nullptr); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(items_for(name), 1);
    const auto answer = read(name);
    ASSERT_TRUE(answer.reply.ok()) << answer.reply.error();
    EXPECT_EQ(values.count(answer.reply.value().get<std::string>()), 1u) << answer.reply.value();
}

TEST_F(SecretsKeyring, DataThatIsNotUtf8IsAnErrorWithoutTheData) {
    const auto name = fresh("binary");
    // The leading bytes are not valid UTF-8. The error must name the operation and the secret's
    // name but must never contain the stored "raw" part.
    store_foreign(name, "\xff\xfe" "raw");
    const auto answer = read(name);
    ASSERT_TRUE(answer.handled);
    ASSERT_FALSE(answer.reply.ok());
    EXPECT_NE(answer.reply.error().find("read"), std::string::npos) << answer.reply.error();
    EXPECT_NE(answer.reply.error().find(name), std::string::npos) << answer.reply.error();
    EXPECT_NE(answer.reply.error().find("not valid UTF-8"), std::string::npos) << answer.reply.error();
    EXPECT_EQ(answer.reply.error().find("raw"), std::string::npos) << answer.reply.error();
}

TEST_F(SecretsKeyring, ArgumentErrorsNeverQuoteTheValue) {
    const auto name = fresh("api_key");
    // Each case pairs its arguments with the whole expected error. Exact equality shows that the
    // passed value, such as the number or "hunter2", never appears in the text.
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {Json{{"name", name}, {"value", 987654321}},
         "invalid args `value` for command `save_secret`: invalid type: integer, expected a string"},
        {Json{{"name", name}, {"value", Json::array({"hunter2"})}},
         "invalid args `value` for command `save_secret`: invalid type: sequence, expected a string"},
        {Json{{"name", name}, {"value", nullptr}},
         "invalid args `value` for command `save_secret`: invalid type: null, expected a string"},
        {Json{{"name", name}},
         "invalid args `value` for command `save_secret`: command save_secret missing required key value"},
        {Json{{"value", "hunter2"}},
         "invalid args `name` for command `save_secret`: command save_secret missing required key name"},
    };
    for (const auto& c : cases) {
        const auto answer = call(app_, "save_secret", c.args);
        ASSERT_TRUE(answer.handled);
        EXPECT_FALSE(answer.reply.ok());
        EXPECT_EQ(answer.reply.error(), c.error);
    }
    // Every case is refused before the save runs, so the fresh name still has no item.
    EXPECT_EQ(items_for(name), 0) << "the body does not run on an argument error";
}

TEST_F(SecretsKeyring, NameWithNulIsRefusedInsteadOfCutShort) {
    const auto prefix = fresh("api_key");
    // The length 5 keeps the NUL and "tail" in the name. An API reading a C string would see only
    // the prefix.
    const std::string name = prefix + std::string("\0tail", 5);
    for (const char* command : {"save_secret", "read_secret", "delete_secret"}) {
        Json args{{"name", name}};
        // Only save_secret takes a value; read and delete take the name alone.
        if (std::string(command) == "save_secret") args["value"] = "secret-with-nul-name";
        const auto answer = call(app_, command, args);
        ASSERT_TRUE(answer.handled);
        ASSERT_FALSE(answer.reply.ok()) << command;
        EXPECT_NE(answer.reply.error().find(prefix), std::string::npos) << answer.reply.error();
        EXPECT_EQ(answer.reply.error().find("secret-with-nul-name"), std::string::npos) << answer.reply.error();
    }
    EXPECT_EQ(items_for(prefix), 0) << "nothing stored under the name cut at the NUL";
}

TEST(SecretsWipe, WipeClearsTheWholeBuffer) {
    // There are two sizes so that the short and the long text may sit in different kinds of
    // storage. Every byte up to the capacity must be zero, not just the bytes up to the size.
    for (std::size_t n : {std::size_t{5}, std::size_t{100}}) {
        std::string text(n, 'k');
        const char* buffer = text.data();
        const std::size_t capacity = text.capacity();
        wipe(text);
        EXPECT_TRUE(text.empty());
        // The loop below reads the old buffer up to its capacity, which relies on wipe keeping
        // that same buffer.
        EXPECT_EQ(text.data(), buffer) << "no new buffer: the old one was overwritten in place";
        for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << "byte " << i << " of " << n;
    }
}

}  // namespace
}  // namespace tavimor::secrets
