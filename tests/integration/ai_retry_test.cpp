// New tries of transcription requests that failed for a passing cause,
// against the fake AI service on loopback: which failures are tried again
// and how often, the Retry-After header, and an unreachable service.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "ai/ai_service.h"
#include "ai/retry.h"
#include "ai_fake_service.h"
#include "support/recording_app.h"

namespace tavimor {
namespace {

using namespace std::chrono_literals;
using testing::FakeAiService;
using testing::FakeReply;
using testing::RecordingApp;

// Checks that transcribe_audio makes a new upload after 429 and 5xx replies or a failed
// connection, but not after other 4xx replies or a request it cannot build, and logs one WARN line
// for each new try. It also checks that retry_after reads the Retry-After header as seconds or as
// a date. Each case starts a fresh FakeAiService and puts the replies for its first uploads in
// first_uploads. It shortens retry_waits to milliseconds so the runs stay quick, then counts the
// uploads the fake received. kDirect is the upload reply that ends a run with success: one segment
// starting at 3 s, which comes back as "[00:03] words".
const FakeReply kDirect{200, R"({"segments":[{"start":3,"end":4,"text":" words "}]})"};

// Writes 2000 bytes to a temp file named after the process id and removes the file when destroyed.
// The name does not change from one object to the next, so only one may be alive at a time, which
// holds for every test here.
class AudioFile {
public:
    AudioFile() : path_(std::filesystem::temp_directory_path() / ("ai_retry_" + std::to_string(::getpid()) + ".mp3")) {
        std::ofstream(path_, std::ios::binary) << std::string(2000, '\x55');
    }
    ~AudioFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// rfind with position 0 matches only at the start of the line, and the bool adds as 0 or 1.
std::size_t warnings(const std::vector<std::string>& logs) {
    std::size_t n = 0;
    for (const auto& line : logs) n += line.rfind("WARN ", 0) == 0;
    return n;
}

// Two configured waits allow three uploads in all. The three 502s use up all three and report the
// last reply. 400 and 401 stop after the first upload with no warning. The 429 carries a
// Retry-After of "0", so that case does not pause.
TEST(AiRetry, PassingFailuresAreTriedAgainOthersAreNot) {
    const FakeReply busy{503, R"({"error":"busy"})"};
    const FakeReply limited{429, R"({"error":"slow down"})", "application/json", "0"};
    struct Case {
        const char* name;
        std::deque<FakeReply> first;
        bool succeeds;
        std::size_t uploads;
        std::string error;
    } cases[] = {
        {"503 twice, then an answer", {busy, busy}, true, 3, ""},
        {"429 then 500, then an answer", {limited, FakeReply{500, ""}}, true, 3, ""},
        {"502 three times", {FakeReply{502, ""}, FakeReply{502, ""}, FakeReply{502, ""}}, false, 3,
         "Transcription failed: HTTP 502 Bad Gateway"},
        {"400 is final", {FakeReply{400, R"({"message":"bad file"})"}}, false, 1, "Transcription failed: bad file (HTTP 400)"},
        {"401 is final", {FakeReply{401, R"({"error":"invalid key"})"}}, false, 1,
         "Transcription failed: invalid key (HTTP 401)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAiService fake;
        fake.first_uploads = c.first;
        fake.upload = kDirect;
        auto config = fake.config();
        config.retry_waits = {1ms, 2ms};
        AudioFile audio;
        RecordingApp app;
        auto result = ai::transcribe_audio(app, config, audio.path(), testing::kFakeKey, testing::kFakeProduct);
        EXPECT_EQ(fake.count(fake.upload_target()), c.uploads);
        // A retried run logs one warning per wait it takes, so the warnings number one fewer than
        // the uploads.
        EXPECT_EQ(warnings(app.log_lines()), c.uploads - 1);
        if (c.succeeds) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, "[00:03] words\n");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// The 429's Retry-After of 1 takes the place of the first 5 ms wait and is logged as "1 s". The
// 503, which has no header, still takes the second configured wait of 10 ms, so waits are chosen
// by try number. The first upload counts as try 1 of 3.
TEST(AiRetry, EachWaitIsLoggedAndTheRetryAfterIsHonoured) {
    FakeAiService fake;
    fake.first_uploads = {FakeReply{429, "{}", "application/json", "1"}, FakeReply{503, "{}"}};
    fake.upload = kDirect;
    auto config = fake.config();
    config.retry_waits = {5ms, 10ms};
    AudioFile audio;
    RecordingApp app;
    const auto start = std::chrono::steady_clock::now();
    auto result = ai::transcribe_audio(app, config, audio.path(), testing::kFakeKey, testing::kFakeProduct);
    ASSERT_TRUE(result) << result.error();
    // The service asked for a second: more than the first wait of 5 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    std::vector<std::string> warned;
    for (const auto& line : app.log_lines()) {
        if (line.rfind("WARN ", 0) == 0) warned.push_back(line);
    }
    EXPECT_EQ(warned, (std::vector<std::string>{
                          "WARN The upload failed (HTTP 429 Too Many Requests); trying again in 1 s (try 2 of 3)",
                          "WARN The upload failed (HTTP 503 Service Unavailable); trying again in 10 ms (try 3 of 3)",
                      }));
}

TEST(AiRetry, AnUnreachableServiceIsTriedAgainAndThenANetworkError) {
    ai::ServiceConfig config;
    {
        // The fake is destroyed at the end of this block, so its port refuses connections.
        FakeAiService gone;  // a port that was just free and is closed again
        config = gone.config();
    }
    config.retry_waits = {1ms, 1ms};
    AudioFile audio;
    RecordingApp app;
    // A refused connection counts as a passing failure: both waits are taken, giving two warnings,
    // before the network error is returned.
    auto result = ai::transcribe_audio(app, config, audio.path(), testing::kFakeKey, testing::kFakeProduct);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Network error during transcription: ", 0), 0u) << result.error();
    EXPECT_EQ(warnings(app.log_lines()), 2u);
}

TEST(AiRetry, ARequestThatCannotBeBuiltIsNotTriedAgain) {
    FakeAiService fake;
    auto config = fake.config();
    config.retry_waits = {1ms, 1ms};
    AudioFile audio;
    RecordingApp app;
    // A line feed cannot go into the Authorization header, so the request fails before it is sent.
    // Its error kind is RefusedInput, with no new try and nothing received by the fake.
    auto result = ai::transcribe_audio(app, config, audio.path(), "key\nwith a line break", testing::kFakeProduct);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error_kind(), ErrorKind::RefusedInput);
    EXPECT_EQ(warnings(app.log_lines()), 0u);
    EXPECT_TRUE(fake.requests().empty());
}

// Seconds are taken as given. Both 3600 and a number too big for any integer type are capped at
// kMaxRetryAfter. A date is measured from now: ten seconds ahead gives 10 s, a past date gives 0,
// and a day ahead hits the cap. Words, negative numbers, an empty value and a missing header give
// no wait.
TEST(AiRetry, RetryAfterInSecondsOrAsADate) {
    const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        const char* header;  // nullptr: none sent
        std::optional<std::chrono::milliseconds> wait;
    } cases[] = {
        {"7", 7s},
        {"0", 0s},
        {"3600", ai::kMaxRetryAfter},
        {"99999999999999999999", ai::kMaxRetryAfter},
        {"Sun, 06 Nov 1994 08:49:47 GMT", 10s},
        {"Sun, 06 Nov 1994 08:40:00 GMT", 0s},
        {"Mon, 07 Nov 1994 08:49:37 GMT", ai::kMaxRetryAfter},
        {"soon", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header ? c.header : "(no header)");
        net::Response reply;
        reply.status = 429;
        // The header is added under a lower-case name only when the case has one.
        if (c.header) reply.headers.push_back({"retry-after", c.header});
        EXPECT_EQ(ai::retry_after(reply, now), c.wait);
    }
}

TEST(AiRetry, TheBuildsWaitsGrow) {
    // The shipped waits must number at least two, each strictly longer than the one before it.
    const auto config = ai::ServiceConfig::from_build();
    ASSERT_GE(config.retry_waits.size(), 2u);
    for (std::size_t i = 1; i < config.retry_waits.size(); ++i) EXPECT_GT(config.retry_waits[i], config.retry_waits[i - 1]);
}

}  // namespace
}  // namespace tavimor
