// get_available_models and summarize_text against a fake of the AI service
// on loopback: the requests they send, the model filter, the chat request's
// exact text, and the answers and log lines for each kind of reply.
#include <gtest/gtest.h>

#include "ai/ai_service.h"
#include "ai_fake_service.h"
#include "support/recording_app.h"

namespace tavimor {
namespace {

using testing::FakeAiService;
using testing::FakeReply;
using testing::RecordingApp;

// These alias the fake's own constants, so the product id in every path the client builds matches
// the paths the fake answers on.
const std::string& kKey = testing::kFakeKey;
const std::string& kProduct = testing::kFakeProduct;

// Collects the ids in the order received, checking on the way that each record's name equals its
// id. A mismatch fails the calling test through EXPECT but the list is still returned for
// comparison.
std::vector<std::string> ids(const std::vector<ai::ModelInfo>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) {
        EXPECT_EQ(m.id, m.name);
        out.push_back(m.id);
    }
    return out;
}

// In the second case BERT-Large and MINI_LM-x are dropped while Llama3, zeta and Alpha stay,
// unsorted, in the order the service sent them. This shows that the filter matches whatever the
// case of the id.
TEST(AiModels, ListIsFilteredAndKeepsTheServiceOrder) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> kept;
    } cases[] = {
        {"embedding-type models dropped",
         R"({"data":[{"id":"mixtral","owned_by":"x"},{"id":"Mistral-Embedding-1"},)"
         R"({"id":"paraphrase-multilingual-mini_lm"},{"id":"camembert-base"}]})",
         {"mixtral"}},
        {"the test runs on the lower-cased id",
         R"({"object":"list","data":[{"id":"Llama3","owned_by":null},{"id":"BERT-Large"},{"id":"MINI_LM-x"},{"id":"zeta"},{"id":"Alpha"}]})",
         {"Llama3", "zeta", "Alpha"}},
        {"an empty list", R"({"data": []})", {}},
        {"records read from arrays of their fields", R"([[["gpt-oss", null], ["bge-EMBEDDING", "me"]]])", {"gpt-oss"}},
    };
    // A fresh fake and app for each case, so that requests() and log_lines() hold this one call
    // alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAiService fake;
        fake.models = FakeReply{200, c.body};
        RecordingApp app;
        // fake.config() polls without pause and tries each request once, so one call means one
        // request.
        auto models = ai::get_available_models(app, fake.config(), kKey, kProduct);
        ASSERT_TRUE(models) << models.error();
        EXPECT_EQ(ids(*models), c.kept);
        // The count in the SUCCESS line is the number kept, not the number listed. In the first
        // case the service lists four models and the line reads "Loaded 1 models.".
        EXPECT_EQ(app.log_lines(),
                  (std::vector<std::string>{"INFO Fetching available models from Infomaniak...",
                                            "DEBUG GET " + fake.base() + fake.models_target(),
                                            "SUCCESS Loaded " + std::to_string(c.kept.size()) + " models."}));
        // Exactly one request: no retry and no second call, even when every model is filtered out.
        auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, fake.models_target());
        // The key travels only as a bearer token in the Authorization header.
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kKey);
    }
}

// The page receives a JSON array of objects with id and name, in list order.
TEST(AiModels, AnswerIsAnArrayOfIdAndName) {
    const std::vector<ai::ModelInfo> models = {{"Llama3", "Llama3"}, {"mixtral", "mixtral"}};
    EXPECT_EQ(Json(models).dump(), R"([{"id":"Llama3","name":"Llama3"},{"id":"mixtral","name":"mixtral"}])");
}

// Decode failures quote the parser's message, its line and column, and the whole body. HTTP
// failures lift the reply's error member into the text, so 403 with {"error":"forbidden"} gives
// "forbidden (HTTP 403)".
TEST(AiModels, Failures) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string error;
        bool logged;
    } cases[] = {
        {"no data", FakeReply{200, "{}"}, "Failed to parse models: missing field `data` at line 1 column 2. Body: {}", false},
        {"a model without id", FakeReply{200, "{\n  \"data\": [\n    {\"owned_by\": \"o\"}\n  ]\n}"},
         "Failed to parse models: missing field `id` at line 3 column 21. Body: {\n  \"data\": [\n    {\"owned_by\": \"o\"}\n  ]\n}",
         false},
        {"an id that is no text", FakeReply{200, R"({"data":[{"id":5}]})"},
         R"(Failed to parse models: invalid type: integer `5`, expected a string at line 1 column 16. Body: {"data":[{"id":5}]})",
         false},
        {"not JSON", FakeReply{200, "", "text/plain"},
         "Failed to parse models: EOF while parsing a value at line 1 column 0. Body: ", false},
        {"403", FakeReply{403, R"({"error":"forbidden"})"}, "Failed to fetch models: forbidden (HTTP 403)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAiService fake;
        fake.models = c.reply;
        RecordingApp app;
        auto models = ai::get_available_models(app, fake.config(), kKey, kProduct);
        ASSERT_FALSE(models);
        EXPECT_EQ(models.error(), c.error);
        auto logs = app.log_lines();
        // Two lines are the INFO and DEBUG lines written before the reply. Only HTTP failures add
        // an ERROR line, and that line repeats the returned text exactly.
        ASSERT_EQ(logs.size(), c.logged ? 3u : 2u);
        if (c.logged) {
            EXPECT_EQ(logs[2], "ERROR " + c.error);
        }
    }
}

// Both commands refuse a key that cannot form a header, send nothing, and
// never quote the key.
TEST(AiModelsAndChat, KeyThatCannotFormAHeaderSendsNothing) {
    // The carriage return and line feed would end the Authorization header and start another one
    // if the key were written into the request as is.
    const std::string key = "sk-one\r\nX-Evil: 1";
    FakeAiService fake;
    RecordingApp app;
    auto models = ai::get_available_models(app, fake.config(), key, kProduct);
    auto summary = ai::summarize_text(app, fake.config(), "text", key, kProduct, "prompt", "");
    ASSERT_FALSE(models);
    ASSERT_FALSE(summary);
    EXPECT_EQ(models.error().rfind("Network error fetching models: ", 0), 0u) << models.error();
    EXPECT_EQ(summary.error().rfind("Network error during summarization: ", 0), 0u) << summary.error();
    // Nothing reaches the fake, so both refusals happen before any connection is made.
    EXPECT_TRUE(fake.requests().empty());
    const auto logs = app.log_lines();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "ERROR " + models.error()), logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "ERROR " + summary.error()), logs.end());
    // Neither returned text nor any log line holds any part of the key.
    for (const auto& text : {models.error(), summary.error()}) EXPECT_EQ(text.find("sk-one"), std::string::npos);
    for (const auto& line : logs) EXPECT_EQ(line.find("sk-one"), std::string::npos);
}

// The body is compact JSON with keys in sorted order: messages before model, and content before
// role. An empty model is sent as "mixtral", while " mixtral " is sent untrimmed. In the second
// case the umlaut and emoji go out as raw UTF-8, and only the quotes and line feed are escaped.
TEST(AiChat, RequestIsCompactWithKeysInOrder) {
    struct Case {
        std::string text, prompt, model, body;
    } cases[] = {
        {"The transcript.", "Summarise.", "",
         R"({"messages":[{"content":"Summarise.","role":"system"},{"content":"The transcript.","role":"user"}],"model":"mixtral"})"},
        {"Grüße \"quoted\"\n😀", "", "llama3",
         "{\"messages\":[{\"content\":\"\",\"role\":\"system\"},{\"content\":\"Grüße \\\"quoted\\\"\\n😀\",\"role\":\"user\"}],"
         "\"model\":\"llama3\"}"},
        {"", "p", " mixtral ",
         R"({"messages":[{"content":"p","role":"system"},{"content":"","role":"user"}],"model":" mixtral "})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        FakeAiService fake;
        fake.chat = FakeReply{200, R"({"choices":[{"message":{"role":"assistant","content":"done"}}]})"};
        RecordingApp app;
        auto summary = ai::summarize_text(app, fake.config(), c.text, kKey, kProduct, c.prompt, c.model);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(*summary, "done");
        auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, fake.chat_target());
        EXPECT_EQ(r.body, c.body);
        // Exactly one Content-Type header, so the JSON type is not sent alongside a second,
        // default one.
        EXPECT_EQ(r.header_count("Content-Type"), 1u);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("Authorization"), "Bearer " + kKey);
        // The same three lines for every case, whatever text, prompt or model was given.
        EXPECT_EQ(app.log_lines(), (std::vector<std::string>{"INFO Starting summarization...",
                                                             "DEBUG POST " + fake.base() + fake.chat_target(),
                                                             "SUCCESS Summarization received."}));
    }
}

// Replies split three ways. A 2xx whose body does not decode returns the decode text and logs
// nothing more. A non-2xx logs an ERROR line, quoting the error member or else the raw body, as
// with the HTML of the 502. A 2xx with an empty choices list logs a WARN line.
TEST(AiChat, Replies) {
    struct Case {
        const char* name;
        FakeReply reply;
        bool ok;
        std::string answer;
        std::string last_log;  // empty: no line after the POST line
    } cases[] = {
        {"the first of two choices", FakeReply{200, R"({"choices":[{"message":{"content":" first "}},{"message":{"content":"second"}}]})"},
         true, " first ", "SUCCESS Summarization received."},
        {"an empty content is an empty summary", FakeReply{200, R"({"choices":[{"message":{"content":""}}]})"}, true, "",
         "SUCCESS Summarization received."},
        {"no choice", FakeReply{200, R"({"choices":[]})"}, false, "No summary generated",
         "WARN No summary generated in response."},
        {"401", FakeReply{401, R"({"error":"unauthorized"})"}, false, "Summarization failed: unauthorized (HTTP 401)",
         "ERROR Summarization failed: unauthorized (HTTP 401)"},
        {"a null content", FakeReply{200, R"({"choices":[{"message":{"content":null}}]})"}, false,
         R"(Failed to decode JSON: invalid type: null, expected a string at line 1 column 38. Body: {"choices":[{"message":{"content":null}}]})",
         ""},
        {"no choices member", FakeReply{200, R"({"id":"x"})"}, false,
         R"(Failed to decode JSON: missing field `choices` at line 1 column 10. Body: {"id":"x"})", ""},
        {"a choice without message", FakeReply{200, R"({"choices":[{}]})"}, false,
         R"(Failed to decode JSON: missing field `message` at line 1 column 14. Body: {"choices":[{}]})", ""},
        {"not JSON", FakeReply{502, "<html>Bad gateway</html>", "text/html"}, false,
         "Summarization failed: <html>Bad gateway</html> (HTTP 502)",
         "ERROR Summarization failed: <html>Bad gateway</html> (HTTP 502)"},
        {"a 2xx body that is not JSON", FakeReply{200, "upstream timeout", "text/plain"}, false,
         "Failed to decode JSON: expected value at line 1 column 1. Body: upstream timeout", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAiService fake;
        fake.chat = c.reply;
        RecordingApp app;
        auto summary = ai::summarize_text(app, fake.config(), "t", kKey, kProduct, "p", "m");
        // On a mismatch the message shows the summary or the error text, whichever was returned.
        ASSERT_EQ(bool(summary), c.ok) << (summary ? *summary : summary.error());
        EXPECT_EQ(c.ok ? *summary : summary.error(), c.answer);
        auto logs = app.log_lines();
        // Two lines means only INFO and the POST line were written. A third line, when present, is
        // the expected SUCCESS, WARN or ERROR line.
        ASSERT_EQ(logs.size(), c.last_log.empty() ? 2u : 3u);
        if (!c.last_log.empty()) {
            EXPECT_EQ(logs[2], c.last_log);
        }
    }
}

}  // namespace
}  // namespace tavimor
