// The AI commands in the registry: their keys, the build's API host, and
// waiting on the runtime: many transcriptions held up by the service while
// other runtime commands still answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "ai/ai_service.h"
#include "ai_fake_service.h"
#include "lib/runtime.h"
#include "support/call.h"
#include "support/recording_app.h"

namespace tavimor {
namespace {

using testing::call;
using testing::FakeAiService;
using testing::FakeReply;
using testing::RecordingApp;

TEST(AiCommands, RoutedWithTheirKeys) {
    RecordingApp app;
    const std::string base = TAVIMOR_AI_API_BASE;
    const std::string line_feed_key = "sk-cmd\nkey";
    struct Case {
        const char* command;
        Json args;
        std::string error;  // exact, or a prefix when `prefix` is set
        bool prefix;
    } cases[] = {
        {"transcribe_audio", {{"filePath", "/nonexistent/rec.mp3"}, {"apiKey", "k"}, {"productId", "p"}},
         "No such file or directory (os error 2)", false},
        {"transcribe_audio", {{"filePath", "/x"}, {"apiKey", "k"}},
         "invalid args `productId` for command `transcribe_audio`: command transcribe_audio missing required key productId",
         false},
        {"get_available_models", {{"apiKey", 5}, {"productId", "p"}},
         "invalid args `apiKey` for command `get_available_models`: invalid type: integer `5`, expected a string", false},
        {"summarize_text", {{"text", "t"}, {"apiKey", "k"}, {"productId", "p"}, {"prompt", "q"}},
         "invalid args `model` for command `summarize_text`: command summarize_text missing required key model", false},
        {"summarize_text", {{"text", "t"}, {"apiKey", "k"}, {"productId", "p"}, {"prompt", "q"}, {"model", nullptr}},
         "invalid args `model` for command `summarize_text`: invalid type: null, expected a string", false},
        // A key with a line feed is refused before any connection, so the
        // build's host is named without being contacted.
        {"get_available_models", {{"apiKey", line_feed_key}, {"productId", "p 1"}},
         "Network error fetching models: builder error for url (" + base + "/2/ai/p%201/openai/v1/models)", true},
        {"summarize_text",
         {{"text", "t"}, {"apiKey", line_feed_key}, {"productId", "p"}, {"prompt", "q"}, {"model", ""}},
         "Network error during summarization: builder error for url (" + base + "/2/ai/p/openai/v1/chat/completions)",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        auto answer = call(app, c.command, c.args);
        ASSERT_TRUE(answer.handled);
        ASSERT_FALSE(answer.reply.ok());
        if (c.prefix) {
            EXPECT_EQ(answer.reply.error().rfind(c.error, 0), 0u) << answer.reply.error();
            EXPECT_EQ(answer.reply.error().find("sk-cmd"), std::string::npos);
        } else {
            EXPECT_EQ(answer.reply.error(), c.error);
        }
    }
}

TEST(AiCommands, SlowTranscriptionsDoNotHoldUpOtherCommands) {
    constexpr std::size_t kSlow = 24;
    // Held while uploading, and held while polling a queued batch.
    const bool held_at_poll[] = {false, true};
    for (const bool at_poll : held_at_poll) {
        SCOPED_TRACE(at_poll ? "held at the poll" : "held at the upload");
        FakeAiService fake;
        fake.upload = at_poll ? FakeReply{200, R"({"batch_id":"batch-1"})"} : FakeReply{200, R"({"text":"slow"})"};
        fake.download = FakeReply{200, R"({"text":"slow"})"};
        fake.models = FakeReply{200, R"({"data":[{"id":"quick"}]})"};
        const auto audio = std::filesystem::temp_directory_path() / ("ai_commands_" + std::to_string(::getpid()) + ".mp3");
        std::ofstream(audio, std::ios::binary) << std::string(512, '\x01');
        const auto config = fake.config();
        RecordingApp app;

        fake.close_gate(at_poll ? fake.poll_target() : fake.upload_target());
        std::vector<std::future<Result<std::string>>> slow;
        // Whatever happens below, the tasks are let go and finish before the
        // fake and the app they use go away.
        struct Release {
            FakeAiService& fake;
            std::vector<std::future<Result<std::string>>>& slow;
            ~Release() {
                fake.open_gate();
                for (auto& f : slow) {
                    if (f.valid()) f.wait();
                }
            }
        } release{fake, slow};
        // One after the other, so that the fake's small accept queue never
        // overflows; each stays at the gate while the next one starts.
        for (std::size_t i = 0; i < kSlow; ++i) {
            auto promise = std::make_shared<std::promise<Result<std::string>>>();
            slow.push_back(promise->get_future());
            runtime::spawn([&, promise] {
                promise->set_value(ai::transcribe_audio(app, config, audio.string(), "k", "prod-42"));
            });
            ASSERT_TRUE(fake.wait_at_gate(i + 1)) << i;
        }

        // While every transcription waits on the service, a runtime command
        // through the registry and a model list on the runtime both answer.
        const auto saved = std::filesystem::temp_directory_path() / ("ai_commands_" + std::to_string(::getpid()) + ".txt");
        auto answer = call(app, "save_text_file", Json{{"path", saved.string()}, {"content", "still here"}});
        ASSERT_TRUE(answer.reply.ok()) << answer.reply.error();
        std::promise<Result<std::vector<ai::ModelInfo>>> quick;
        auto quick_answer = quick.get_future();
        runtime::spawn([&] { quick.set_value(ai::get_available_models(app, config, "k", "prod-42")); });
        auto models = quick_answer.get();
        ASSERT_TRUE(models) << models.error();
        ASSERT_EQ(models->size(), 1u);
        EXPECT_EQ(models->front().id, "quick");
        for (auto& f : slow) EXPECT_NE(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);

        fake.open_gate();
        for (auto& f : slow) {
            auto result = f.get();
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, "slow");
        }
        std::filesystem::remove(audio);
        std::filesystem::remove(saved);
    }
}

}  // namespace
}  // namespace tavimor
