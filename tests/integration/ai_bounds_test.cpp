// The AI service client's time bounds against loopback peers that stop
// talking: a server that accepts and says nothing, a server that no
// connection reaches, a batch whose poll is never answered, and a reply that
// trickles in slower than the whole of the stall bound but never stalls.
// The bounds are lowered by the tests; each call is given a generous minute
// before the test gives up on it (the fault is a call that never ends).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "ai/ai_service.h"
#include "ai_fake_service.h"
#include "support/recording_app.h"
#include "support/silent_listener.h"

namespace tavimor {
namespace {

using namespace std::chrono_literals;
using testing::FakeAiService;
using testing::FakeReply;
using testing::RecordingApp;
using testing::SilentListener;

const std::string& kKey = testing::kFakeKey;
const std::string& kProduct = testing::kFakeProduct;

ai::ServiceConfig lowered(std::string base) {
    ai::ServiceConfig config;
    config.api_base = std::move(base);
    config.poll_interval = 1ms;
    config.connect_limit = 300ms;
    // libcurl measures the speed once a second, so a bound of one second
    // could end a transfer that moves; two cannot.
    config.stall_limit = 2s;
    // One try per request: these tests bound a single request.
    config.retry_waits = {};
    return config;
}

struct Outcome {
    std::string error;  // empty on success
    ErrorKind kind = ErrorKind::Failed;
    std::vector<std::string> logs;
};

// Runs `call` on a thread of its own and waits a minute for it; a call that
// is still waiting then is the fault under test, and the test process ends
// with a failure instead of hanging until ctest's own timeout.
Outcome within_a_minute(const std::function<Result<std::string>(RecordingApp&)>& call) {
    auto app = std::make_shared<RecordingApp>();
    std::packaged_task<Result<std::string>()> task([app, call] { return call(*app); });
    auto answer = task.get_future();
    std::thread(std::move(task)).detach();
    if (answer.wait_for(60s) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: the request was still waiting after 60 s\n");
        std::_Exit(1);
    }
    auto result = answer.get();
    if (result) return Outcome{std::string(), ErrorKind::Failed, app->log_lines()};
    return Outcome{result.error(), result.error_kind(), app->log_lines()};
}

struct Command {
    const char* name;
    const char* network_prefix;
    std::string path;  // below the base
    std::function<Result<std::string>(RecordingApp&, const ai::ServiceConfig&, const std::string& audio)> run;
};

std::vector<Command> commands() {
    return {
        {"transcribe_audio", "Network error during transcription: ",
         "/1/ai/" + kProduct + "/openai/audio/transcriptions",
         [](RecordingApp& app, const ai::ServiceConfig& config, const std::string& audio) {
             return ai::transcribe_audio(app, config, audio, kKey, kProduct);
         }},
        {"get_available_models", "Network error fetching models: ", "/2/ai/" + kProduct + "/openai/v1/models",
         [](RecordingApp& app, const ai::ServiceConfig& config, const std::string&) -> Result<std::string> {
             auto models = ai::get_available_models(app, config, kKey, kProduct);
             if (!models) return err(models);
             return std::to_string(models->size());
         }},
        {"summarize_text", "Network error during summarization: ",
         "/2/ai/" + kProduct + "/openai/v1/chat/completions",
         [](RecordingApp& app, const ai::ServiceConfig& config, const std::string&) {
             return ai::summarize_text(app, config, "text", kKey, kProduct, "prompt", "");
         }},
    };
}

class AiBounds : public ::testing::Test {
protected:
    void SetUp() override {
        audio_ = std::filesystem::temp_directory_path() / ("ai_bounds_" + std::to_string(::getpid()) + ".wav");
        std::ofstream(audio_, std::ios::binary) << std::string(200'000, '\x11');
    }
    void TearDown() override { std::filesystem::remove(audio_); }
    std::filesystem::path audio_;
};

// Two servers that stop talking: one accepts the connection and then says
// nothing, one has its queue full so that no connection ever completes.
// Every request ends after the stall bound or the connection bound with a
// text naming the request and what timed out; the same line is logged as an
// error, and the key is in neither.
TEST_F(AiBounds, EveryRequestToAServerThatSaysNothingEnds) {
    SilentListener silent;
    SilentListener unreachable(0);
    unreachable.fill_queue();
    const struct {
        const char* peer;
        std::uint16_t port;
        const char* what_timed_out;
    } peers[] = {
        {"accepts and says nothing", silent.port(), "no data moved for 2 s"},
        {"never connects", unreachable.port(), "no connection within 300 ms"},
    };
    for (const auto& peer : peers) {
        const std::string base = "http://127.0.0.1:" + std::to_string(peer.port);
        for (const auto& command : commands()) {
            SCOPED_TRACE(std::string(peer.peer) + ": " + command.name);
            const auto outcome = within_a_minute(
                [&](RecordingApp& app) { return command.run(app, lowered(base), audio_.string()); });
            EXPECT_EQ(outcome.error, std::string(command.network_prefix) + "error sending request for url (" + base +
                                         command.path + "): timed out: " + peer.what_timed_out);
            EXPECT_EQ(outcome.kind, ErrorKind::TimedOut);
            ASSERT_FALSE(outcome.logs.empty());
            EXPECT_EQ(outcome.logs.back(), "ERROR " + outcome.error);
            EXPECT_EQ(outcome.error.find(kKey), std::string::npos);
        }
    }
}

// A queued batch whose poll the server takes and never answers: the poll
// ends after the stall bound, and so does the download.
TEST_F(AiBounds, AnUnansweredPollOrDownloadEndsTheTranscription) {
    for (const bool stall_download : {false, true}) {
        SCOPED_TRACE(stall_download ? "download" : "poll");
        FakeAiService fake;
        fake.upload = FakeReply{200, R"({"batch_id":"batch-1"})"};
        fake.download = FakeReply{200, R"({"text":"hello"})"};
        fake.close_gate(stall_download ? fake.download_target() : fake.poll_target());
        auto config = lowered(fake.base());
        const auto outcome = within_a_minute(
            [&](RecordingApp& app) { return ai::transcribe_audio(app, config, audio_.string(), kKey, kProduct); });
        const std::string target = stall_download ? fake.download_target() : fake.poll_target();
        EXPECT_EQ(outcome.error, std::string(stall_download ? "" : "Polling error: ") +
                                     "error sending request for url (" + fake.base() + target +
                                     "): timed out: no data moved for 2 s");
        EXPECT_EQ(outcome.kind, ErrorKind::TimedOut);
        fake.open_gate();
    }
}

// A reply whose body takes four times the stall bound in all but moves a few
// bytes every 300 ms goes through: there is no bound on the whole transfer.
// (Only the body counts as moving: libcurl measures its speed alone.)
TEST_F(AiBounds, ASlowReplyThatKeepsMovingIsNotCutShort) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string body = R"({"data":[{"id":"m"}])" + std::string(220, ' ') + "}";
    std::thread trickler([listener, body] {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        std::string asked;
        char c;
        while (asked.find("\r\n\r\n") == std::string::npos && ::read(peer, &c, 1) == 1) asked += c;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        if (::write(peer, head.data(), head.size()) < 0) return;
        for (std::size_t i = 0; i < body.size(); i += 8) {
            if (::write(peer, body.data() + i, std::min<std::size_t>(8, body.size() - i)) < 0) break;
            std::this_thread::sleep_for(300ms);  // the peer's pace, not a wait of the test
        }
        ::close(peer);
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const auto outcome = within_a_minute([&](RecordingApp& app) -> Result<std::string> {
        auto models = ai::get_available_models(app, lowered(base), kKey, kProduct);
        if (!models) return err(models);
        return models->empty() ? std::string() : models->front().id;
    });
    trickler.join();
    ::close(listener);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.logs.back(), "SUCCESS Loaded 1 models.");
}

}  // namespace
}  // namespace tavimor
