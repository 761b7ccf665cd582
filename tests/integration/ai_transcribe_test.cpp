// transcribe_audio against a fake of the AI service on loopback: what the
// client sends, the direct reply, the batch flow with its polls and download,
// and the error texts and log lines of each path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ai/ai_service.h"
#include "ai_fake_service.h"
#include "lib/utf8.h"
#include "support/recording_app.h"

namespace tavimor {
namespace {

using testing::FakeAiService;
using testing::FakeReply;
using testing::RecordingApp;

// Runs ai::transcribe_audio against a FakeAiService and checks each request the client sends, each
// log line it writes and the text it returns. An upload reply with a string batch_id starts the
// batch path: polls go to poll_target until a poll's status is exactly "success", then one GET
// goes to download_target. Any other upload reply is read directly as the transcript. transcribe()
// gives each run its own RecordingApp and returns the result and the log lines together in a Run.
// head_lines, batch_head and poll_lines build the log prefixes that the expected sequences share.
const std::string& kKey = testing::kFakeKey;
const std::string& kProduct = testing::kFakeProduct;

// A small recording made by the test: bytes that no text handling may alter.
class AudioFile {
public:
    AudioFile() {
        // counter_ gives every file a different name within the process, so two AudioFiles may
        // exist at once.
        path_ = std::filesystem::temp_directory_path() /
                ("ai_transcribe_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".mp3");
        // The explicit lengths 10 and 6 are needed because both literals hold NUL bytes; without
        // them the string would end at the first NUL.
        bytes_ = std::string("ID3\x04\x00\x00\xff\xfb\x90\x00", 10) + std::string(3000, '\x55') + std::string("\r\n\0end", 6);
        std::ofstream(path_, std::ios::binary) << bytes_;
    }
    ~AudioFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }
    const std::string& bytes() const { return bytes_; }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
    std::string bytes_;
};

// Keeps the log lines after the RecordingApp that wrote them has gone out of scope.
struct Run {
    Result<std::string> result;
    std::vector<std::string> logs;
};

// fake.config() points the client at this fake; key and product default to the shared test values.
Run transcribe(FakeAiService& fake, const std::string& path, const std::string& key = kKey,
               const std::string& product = kProduct) {
    RecordingApp app;
    auto result = ai::transcribe_audio(app, fake.config(), path, key, product);
    return Run{std::move(result), app.log_lines()};
}

// The key travels in the Authorization header only.
void expect_key_hidden(const Run& run, const std::string& key = kKey) {
    for (const auto& line : run.logs) EXPECT_EQ(line.find(key), std::string::npos) << line;
    // On failure the key is searched for in the error text, on success in the transcript.
    const std::string& text = run.result ? *run.result : run.result.error();
    EXPECT_EQ(text.find(key), std::string::npos) << text;
}

// The first two lines of every run that gets past reading the file: the start notice and the POST
// to the upload target.
std::vector<std::string> head_lines(const FakeAiService& fake) {
    return {"INFO Starting transcription with timestamps...", "DEBUG POST " + fake.base() + fake.upload_target()};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The upload is one multipart POST. The file comes first, sent as recording.wav with type
// audio/wav even though the source is .mp3, and must arrive byte for byte. Three plain text fields
// follow in a fixed order, and the key appears once, in the Authorization header.
TEST(AiTranscribe, UploadSendsTheFormWithTheKeyInTheHeader) {
    FakeAiService fake;
    fake.upload = FakeReply{200, R"({"text":"hi"})"};
    AudioFile audio;
    auto run = transcribe(fake, audio.path());
    ASSERT_TRUE(run.result) << run.result.error();

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& up = requests[0];
    EXPECT_EQ(up.method, "POST");
    EXPECT_EQ(up.target, fake.upload_target());
    EXPECT_EQ(up.header_count("Authorization"), 1u);
    EXPECT_EQ(up.header("Authorization"), "Bearer " + kKey);
    EXPECT_EQ(up.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u) << up.header("Content-Type");
    ASSERT_EQ(up.parts.size(), 4u);
    EXPECT_EQ(up.parts[0].name, "file");
    EXPECT_EQ(up.parts[0].file_name, "recording.wav");
    EXPECT_EQ(up.parts[0].content_type, "audio/wav");
    EXPECT_EQ(up.parts[0].content, audio.bytes());
    const std::pair<const char*, const char*> texts[] = {
        {"model", "whisper"}, {"response_format", "verbose_json"}, {"timestamp_granularities[]", "segment"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(up.parts[i + 1].name, texts[i].first);
        EXPECT_EQ(up.parts[i + 1].content, texts[i].second);
        EXPECT_EQ(up.parts[i + 1].file_name, "");
        EXPECT_EQ(up.parts[i + 1].content_type, "");
    }
    expect_key_hidden(run);
}

// ok decides whether answer is compared with the transcript or with the error text.
struct DirectCase {
    const char* name;
    std::string body;
    bool ok;
    std::string answer;  // the transcript, or the error text
    std::vector<std::string> logs;  // after the start and POST lines and the body's DEBUG line
};

// A timestamp is [MM:SS] of the start, with seconds truncated and minutes unbounded. So 65.9 gives
// 01:05, 59.999 gives 00:59, 3725.4 gives 62:05 (3720 s is 62 minutes, plus 5), and a negative
// start gives 00:00. Only Unicode white space at the two ends of a segment's text is trimmed, and
// a segment that is blank after trimming still gets its line. A segment may be an array of start,
// end and text.
TEST(AiTranscribe, DirectReplies) {
    const std::string no_content = "Response contained no recognized content.";
    const DirectCase cases[] = {
        {"segments are trimmed and timed",
         R"({"text":"Hello ok","segments":[{"start":0.0,"end":1.2,"text":" Hello "},{"start":65.9,"end":67,"text":"ok"}]})",
         true,
         "[00:00] Hello\n[01:05] ok\n",
         {"INFO Found 2 segments (Direct).", "DEBUG Seg 0: start=0", "DEBUG Seg 1: start=65.9",
          "SUCCESS Transcription received with timestamps."}},
        {"time edges and three diagnostics",
         R"({"segments":[{"start":59.999,"end":60,"text":"a"},{"start":60,"end":61,"text":"b"},)"
         R"({"start":-3.2,"end":0,"text":"c"},{"start":3725.4,"end":3726,"text":"d"}]})",
         true,
         "[00:59] a\n[01:00] b\n[00:00] c\n[62:05] d\n",
         {"INFO Found 4 segments (Direct).", "DEBUG Seg 0: start=59.999", "DEBUG Seg 1: start=60",
          "DEBUG Seg 2: start=-3.2", "SUCCESS Transcription received with timestamps."}},
        {"Unicode white space trimmed, inner line feed kept, blank text still a line",
         "{\"segments\":[{\"start\":1,\"end\":2,\"text\":\"\\u00a0\\t two\\nlines\\u3000\\u2029\"},"
         "{\"start\":2.5,\"end\":3,\"text\":\" \\n \"}]}",
         true,
         "[00:01] two\nlines\n[00:02] \n",
         {"INFO Found 2 segments (Direct).", "DEBUG Seg 0: start=1", "DEBUG Seg 1: start=2.5",
          "SUCCESS Transcription received with timestamps."}},
        {"a segment read from an array of its fields",
         R"({"segments":[[12.0, 13, "array form"]]})",
         true,
         "[00:12] array form\n",
         {"INFO Found 1 segments (Direct).", "DEBUG Seg 0: start=12", "SUCCESS Transcription received with timestamps."}},
        {"only text", R"({"text":"plain words","language":"en"})", true, "plain words",
         {"SUCCESS Segments missing, using raw text."}},
        {"null segments fall back to the text", R"({"text":"t","segments":null})", true, "t",
         {"SUCCESS Segments missing, using raw text."}},
        {"empty segments and empty text", R"({"segments":[],"text":""})", true, "",
         {"INFO Found 0 segments (Direct).", "SUCCESS Segments missing, using raw text."}},
        {"a numeric batch id is no batch", R"({"batch_id":7,"text":"direct"})", true, "direct",
         {"SUCCESS Segments missing, using raw text."}},
        {"a null batch id is no batch", R"({"batch_id":null,"text":"direct"})", true, "direct",
         {"SUCCESS Segments missing, using raw text."}},
        {"neither segments nor text", "{}", false, no_content + " Body: {}", {"ERROR " + no_content}},
        {"not JSON", "<html>busy</html>", false,
         "Failed to decode JSON: expected value at line 1 column 1. Body: <html>busy</html>", {}},
        {"a segment without end", R"({"segments":[{"start":1,"text":"a"}]})", false,
         "Failed to decode JSON: missing field `end` at line 1 column 35. Body: "
         R"({"segments":[{"start":1,"text":"a"}]})",
         {}},
        {"a key twice", R"({"text":"a","text":"b"})", false,
         R"(Failed to decode JSON: duplicate field `text` at line 1 column 18. Body: {"text":"a","text":"b"})", {}},
        {"trailing text after the value", R"({"text":"a"} x)", false,
         R"(Failed to decode JSON: trailing characters at line 1 column 14. Body: {"text":"a"} x)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAiService fake;
        fake.upload = FakeReply{200, c.body};
        AudioFile audio;
        auto run = transcribe(fake, audio.path());
        ASSERT_EQ(bool(run.result), c.ok) << (run.result ? *run.result : run.result.error());
        EXPECT_EQ(c.ok ? *run.result : run.result.error(), c.answer);
        // Seg lines appear for at most the first three segments, as the four-segment case shows.
        // "Found N segments" is logged only when a segments array exists.
        auto expected = concat(head_lines(fake), {"DEBUG Direct Response (first 500 chars): " + c.body});
        EXPECT_EQ(run.logs, concat(expected, c.logs));
        EXPECT_EQ(fake.requests().size(), 1u);
        expect_key_hidden(run);
    }
}

// The DEBUG copy of the body is cut at 500 characters, not bytes, so it stays valid UTF-8 with no
// character split. The transcript itself is returned whole.
TEST(AiTranscribe, LongBodyIsCutAfter500CharactersNeverInsideOne) {
    FakeAiService fake;
    std::string words;
    for (int i = 0; i < 300; ++i) words += "\xC3\xA9\xE2\x82\xAC";  // é€, 2 and 3 bytes
    const std::string body = R"({"text":")" + words + R"("})";
    fake.upload = FakeReply{200, body};
    AudioFile audio;
    auto run = transcribe(fake, audio.path());
    ASSERT_TRUE(run.result);
    EXPECT_EQ(*run.result, words);
    ASSERT_GE(run.logs.size(), 3u);
    const std::string prefix = "DEBUG Direct Response (first 500 chars): ";
    ASSERT_EQ(run.logs[2].rfind(prefix, 0), 0u);
    const std::string logged = run.logs[2].substr(prefix.size());
    EXPECT_TRUE(utf8::is_valid(logged));
    EXPECT_EQ(utf8::prefix_chars(logged, 1000).size(), logged.size());
    // 9 characters of {"text":" and 491 of the words: 245 pairs and one é.
    std::string expected = R"({"text":")";
    for (int i = 0; i < 245; ++i) expected += "\xC3\xA9\xE2\x82\xAC";
    expected += "\xC3\xA9";
    EXPECT_EQ(logged, expected);
}

// The error takes the service's message from a string error member, from error.description or from
// message. Other JSON is quoted whole, and an empty body gives the status with its reason phrase.
// Text over 300 characters is cut to 300 plus "...", and a 302 is a failure, not followed. The
// expected logs hold no WARN line, so the fake's config makes no new try even after 500 or 502.
TEST(AiTranscribe, UploadFailures) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string error;
    } cases[] = {
        // The service's message in words, never its JSON.
        {"401 with a body", FakeReply{401, R"({"error":"invalid key"})"}, "Transcription failed: invalid key (HTTP 401)"},
        {"an error object", FakeReply{404, R"({"result":"error","error":{"code":"not_found","description":"No such product"}})"},
         "Transcription failed: No such product (HTTP 404)"},
        {"a message member", FakeReply{400, R"({"message":"file too large"})"}, "Transcription failed: file too large (HTTP 400)"},
        {"JSON without a message", FakeReply{403, R"({"code":7})"}, R"(Transcription failed: {"code":7} (HTTP 403))"},
        {"500 without a body", FakeReply{500, ""}, "Transcription failed: HTTP 500 Internal Server Error"},
        {"a redirect is not followed", FakeReply{302, "moved", "text/plain"}, "Transcription failed: moved (HTTP 302)"},
        {"a long text is cut", FakeReply{502, std::string(400, 'x'), "text/plain"},
         "Transcription failed: " + std::string(300, 'x') + "... (HTTP 502)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAiService fake;
        fake.upload = c.reply;
        AudioFile audio;
        auto run = transcribe(fake, audio.path());
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error(), c.error);
        EXPECT_EQ(run.logs, concat(head_lines(fake), {"ERROR " + c.error}));
        expect_key_hidden(run);
    }
}

// A key with a line feed cannot form a header, so nothing is sent. The failure is reported as a
// network error whose text, and whatever reaches stdout, holds neither piece of the key; stdout is
// captured to check the second.
TEST(AiTranscribe, NothingIsSentWhenTheKeyCannotFormAHeader) {
    FakeAiService fake;
    AudioFile audio;
    const std::string key = "sk-line\nInjected: yes";
    ::testing::internal::CaptureStdout();
    auto run = transcribe(fake, audio.path(), key);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(run.result);
    const std::string prefix = "Network error during transcription: ";
    EXPECT_EQ(run.result.error().rfind(prefix, 0), 0u) << run.result.error();
    EXPECT_GT(run.result.error().size(), prefix.size());
    EXPECT_EQ(run.logs, concat(head_lines(fake), {"ERROR " + run.result.error()}));
    EXPECT_TRUE(fake.requests().empty());
    for (const char* part : {"sk-line", "Injected"}) {
        EXPECT_EQ(run.result.error().find(part), std::string::npos);
        EXPECT_EQ(out.find(part), std::string::npos);
    }
}

TEST(AiTranscribe, UnreachableServiceIsANetworkError) {
    ai::ServiceConfig config;
    {
        // Destroying the fake leaves a closed port; the error must carry the network prefix, leave
        // out the key and be the last log line.
        FakeAiService gone;  // a port that was just free and is closed again
        config = gone.config();
    }
    AudioFile audio;
    RecordingApp app;
    auto result = ai::transcribe_audio(app, config, audio.path(), kKey, kProduct);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Network error during transcription: ", 0), 0u) << result.error();
    EXPECT_EQ(result.error().find(kKey), std::string::npos);
    EXPECT_EQ(app.log_lines().back(), "ERROR " + result.error());
}

// The file is read before any request: a missing path and a directory each fail with the OS error
// text after only the start line.
TEST(AiTranscribe, MissingFileFailsBeforeAnyRequest) {
    FakeAiService fake;
    auto run = transcribe(fake, "/nonexistent/dir/recording.mp3");
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(run.logs, std::vector<std::string>{"INFO Starting transcription with timestamps..."});
    EXPECT_TRUE(fake.requests().empty());

    auto dir = transcribe(fake, std::filesystem::temp_directory_path().string());
    ASSERT_FALSE(dir.result);
    EXPECT_EQ(dir.result.error(), "Is a directory (os error 21)");
}

TEST(AiTranscribe, PathWithANulByteIsRefusedBeforeTheFileIsRead) {
    // Cut at the NUL, the path names an existing recording, which would be
    // uploaded in place of the file the page asked for.
    FakeAiService fake;
    fake.upload = FakeReply{200, R"({"text":"uploaded"})"};
    AudioFile audio;
    // The NUL appears in the error as a backslash and a zero, so the message stays printable;
    // neither the file nor the network is used.
    auto run = transcribe(fake, audio.path() + std::string(1, '\0') + ".other");
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "Path contains a NUL byte: " + audio.path() + "\\0.other");
    EXPECT_EQ(run.logs, std::vector<std::string>{"INFO Starting transcription with timestamps..."});
    EXPECT_TRUE(fake.requests().empty());
}

TEST(AiTranscribe, IdsCannotChangeThePathStructure) {
    // "../p" would climb out of the product's folder; "a/b?c#d" would add a
    // level, a query and a fragment.
    FakeAiService fake("..%2Fp", "a%2Fb%3Fc%23d");
    fake.upload = FakeReply{200, R"({"batch_id":"a/b?c#d"})"};
    fake.polls = {FakeReply{200, R"({"status":"success"})"}};
    fake.download = FakeReply{200, R"({"text":"ok"})"};
    AudioFile audio;
    auto run = transcribe(fake, audio.path(), kKey, "../p");
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, "ok");
    std::vector<std::string> targets;
    for (const auto& r : fake.requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, (std::vector<std::string>{fake.upload_target(), fake.poll_target(), fake.download_target()}));

    // Path segments made only of dots are encoded as %2E too, since "." and ".." segments are
    // removed when a URL path is normalized.
    FakeAiService dots("%2E%2E", "%2E");
    dots.upload = FakeReply{200, R"({"batch_id":"."})"};
    dots.download = FakeReply{200, R"({"text":"dots"})"};
    // No polls are set, so the fake's own poll reply leads straight to the download.
    auto dotted = transcribe(dots, audio.path(), kKey, "..");
    ASSERT_TRUE(dotted.result) << dotted.result.error();
    EXPECT_EQ(*dotted.result, "dots");
    EXPECT_EQ(dots.count(dots.download_target()), 1u);
}

// Every batch case here uses the id batch-1, so the queued line is the same for all of them.
std::vector<std::string> batch_head(const FakeAiService& fake) {
    return concat(head_lines(fake), {"INFO Transcription queued. Batch ID: batch-1"});
}

// Attempts are numbered from 1, and both bounds are included.
std::vector<std::string> poll_lines(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("DEBUG Polling status... Attempt " + std::to_string(i));
    return out;
}

// Only a status member equal to lower-case "success" ends polling. "Success", error statuses, a
// number, an array and a state member all count as not done, so the ninth poll is the first to end
// it. That gives 11 requests: one upload, nine polls and one download, with each GET carrying the
// key.
TEST(AiTranscribe, BatchPollsUntilSuccessThenDownloads) {
    FakeAiService fake;
    // A batch id wins over text and segments in the same reply.
    fake.upload = FakeReply{200, R"({"batch_id":"batch-1","text":"not this","segments":[]})"};
    fake.polls = {
        FakeReply{200, R"({"status":"pending"})"},   FakeReply{200, R"({"status":"processing"})"},
        FakeReply{200, R"({"status":"Success"})"},   FakeReply{404, "not yet", "text/plain"},
        FakeReply{500, "oops", "text/plain"},        FakeReply{200, R"({"status":1})"},
        FakeReply{200, R"(["success"])"},            FakeReply{200, R"({"state":"success"})"},
        FakeReply{200, R"({"status":"success","extra":[1,2]})"},
    };
    const std::string download = R"({"text":"x","segments":[{"start":61.5,"end":62,"text":" late "}]})";
    fake.download = FakeReply{200, download};
    AudioFile audio;
    auto run = transcribe(fake, audio.path());
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(*run.result, "[01:01] late\n");
    auto expected = concat(batch_head(fake), poll_lines(1, 9));
    // The download body is logged raw and then read like a direct reply; its start of 61.5 s gives
    // [01:01].
    expected = concat(expected, {"DEBUG Poll Raw Content (first 500 chars): " + download, "INFO Found 1 segments.",
                                 "DEBUG Seg 0: start=61.5", "SUCCESS Transcription completed (async) with timestamps."});
    EXPECT_EQ(run.logs, expected);

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 11u);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].target, i < 10 ? fake.poll_target() : fake.download_target());
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + kKey);
    }
    expect_key_hidden(run);
}

// Pending, 404, 500 and null or queued statuses all keep polling. The run then fails with kind
// TimedOut and downloads nothing. The ERROR line ends with a full stop that the returned text
// lacks.
TEST(AiTranscribe, BatchTimesOutAfterFortyPolls) {
    const std::vector<FakeReply> kinds[] = {
        {FakeReply{200, R"({"status":"pending"})"}},
        {FakeReply{404, "", "text/plain"}},
        {FakeReply{500, "busy", "text/plain"}},
        {FakeReply{200, R"({"status":null})"}, FakeReply{202, R"({"status":"queued"})"}},
    };
    for (const auto& polls : kinds) {
        SCOPED_TRACE(polls.front().body + " " + std::to_string(polls.front().status));
        FakeAiService fake;
        fake.upload = FakeReply{200, R"({"batch_id":"batch-1"})"};
        fake.polls = polls;
        AudioFile audio;
        auto run = transcribe(fake, audio.path());
        ASSERT_FALSE(run.result);
        // The fake polls every millisecond: 40 polls are the bound.
        EXPECT_EQ(run.result.error(), "Transcription timed out after 0.04s");
        EXPECT_EQ(run.result.error_kind(), ErrorKind::TimedOut);
        auto expected = concat(concat(batch_head(fake), poll_lines(1, 40)), {"ERROR Transcription timed out after 0.04s."});
        EXPECT_EQ(run.logs, expected);
        EXPECT_EQ(fake.count(fake.poll_target()), 40u);
        EXPECT_EQ(fake.count(fake.download_target()), 0u);
    }
}

// A status of error or failed ends polling at once, with no download. The error quotes the whole
// poll reply in a debug form: object keys sorted by byte order (Z, then _, then a), numbers kept
// as written, and strings escaped.
TEST(AiTranscribe, BatchFailureQuotesThePollReply) {
    struct Case {
        std::string poll;
        std::string error;
    } cases[] = {
        {R"({"status":"error","detail":{"b":[1,-2,2.5,1e300,true,null],"a":"x\"y\\z\n"}})",
         R"(Batch processing failed [Status: error]. Full Response: Object {"detail": Object {"a": String("x\"y\\z\n"), )"
         R"("b": Array [Number(1), Number(-2), Number(2.5), Number(1e300), Bool(true), Null]}, "status": String("error")})"},
        {R"({"status":"failed","Z":{},"_":[],"a":0.1})",
         R"(Batch processing failed [Status: failed]. Full Response: Object {"Z": Object {}, "_": Array [], "a": Number(0.1), "status": String("failed")})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.poll);
        FakeAiService fake;
        fake.upload = FakeReply{200, R"({"batch_id":"batch-1"})"};
        fake.polls = {FakeReply{200, R"({"status":"pending"})"}, FakeReply{200, c.poll}};
        AudioFile audio;
        auto run = transcribe(fake, audio.path());
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error(), c.error);
        EXPECT_EQ(run.logs, concat(concat(batch_head(fake), poll_lines(1, 2)), {"ERROR " + c.error}));
        EXPECT_EQ(fake.count(fake.download_target()), 0u);
    }
}

// A poll reply that is not JSON ends the run after that one poll, and unlike the other failures it
// logs no ERROR line.
TEST(AiTranscribe, PollReplyThatIsNotJsonEndsTheTranscription) {
    FakeAiService fake;
    fake.upload = FakeReply{200, R"({"batch_id":"batch-1"})"};
    fake.polls = {FakeReply{200, "<html>gateway</html>", "text/html"}};
    AudioFile audio;
    auto run = transcribe(fake, audio.path());
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "error decoding response body: expected value at line 1 column 1");
    EXPECT_EQ(run.logs, concat(batch_head(fake), poll_lines(1, 1)));
}

// A non-2xx download fails with the status and its reason phrase, or with "<unknown status code>"
// when there is none. A body that does not read as the verbose form is returned raw with a
// warning. One that does read returns its segments if there are any, else its text if present,
// else the raw body.
TEST(AiTranscribe, Downloads) {
    const std::string raw = "SUCCESS Transcription completed - returning raw content.";
    const std::string not_verbose = "WARN Failed to parse poll content as WhisperVerboseResponse";
    struct Case {
        const char* name;
        FakeReply reply;
        bool ok;
        std::string answer;
        std::vector<std::string> logs;  // after the polls
    } cases[] = {
        {"404", FakeReply{404, "gone", "text/plain"}, false, "Download failed: 404 Not Found",
         {"ERROR Failed to download transcription results."}},
        {"a status without a phrase", FakeReply{599, "", "text/plain"}, false, "Download failed: 599 <unknown status code>",
         {"ERROR Failed to download transcription results."}},
        {"plain text is the transcript", FakeReply{200, "hello there", "text/plain"}, true, "hello there",
         {"DEBUG Poll Raw Content (first 500 chars): hello there", not_verbose, raw}},
        {"a segment without end: the raw body", FakeReply{200, R"({"segments":[{"start":1,"text":"a"}]})"}, true,
         R"({"segments":[{"start":1,"text":"a"}]})",
         {R"(DEBUG Poll Raw Content (first 500 chars): {"segments":[{"start":1,"text":"a"}]})", not_verbose, raw}},
        {"text without segments", FakeReply{200, R"({"text":"only text"})"}, true, "only text",
         {R"(DEBUG Poll Raw Content (first 500 chars): {"text":"only text"})", "WARN Verbose parsed but no segments found.",
          "SUCCESS Transcription completed (async) - raw text (segments missing)."}},
        {"empty segments and text", FakeReply{200, R"({"segments":[],"text":"t"})"}, true, "t",
         {R"(DEBUG Poll Raw Content (first 500 chars): {"segments":[],"text":"t"})", "INFO Found 0 segments.",
          "WARN Segments found but empty content.", "SUCCESS Transcription completed (async) - raw text (segments missing)."}},
        {"an empty object", FakeReply{200, "{}"}, true, "{}",
         {"DEBUG Poll Raw Content (first 500 chars): {}", "WARN Verbose parsed but no segments found.", raw}},
        {"empty segments only", FakeReply{200, R"({"segments":[]})"}, true, R"({"segments":[]})",
         {R"(DEBUG Poll Raw Content (first 500 chars): {"segments":[]})", "INFO Found 0 segments.",
          "WARN Segments found but empty content.", raw}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAiService fake;
        fake.upload = FakeReply{200, R"({"batch_id":"batch-1"})"};
        fake.download = c.reply;
        AudioFile audio;
        auto run = transcribe(fake, audio.path());
        ASSERT_EQ(bool(run.result), c.ok) << (run.result ? *run.result : run.result.error());
        EXPECT_EQ(c.ok ? *run.result : run.result.error(), c.answer);
        // Every case shows a single poll line, because the fake's own poll reply ends polling at
        // once.
        EXPECT_EQ(run.logs, concat(concat(batch_head(fake), poll_lines(1, 1)), c.logs));
        EXPECT_EQ(fake.count(fake.download_target()), 1u);
    }
}

}  // namespace
}  // namespace tavimor
