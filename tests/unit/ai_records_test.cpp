// The AI service's reply records and the texts built from them: record names
// in decode errors, transcript lines, number formats, the diagnostic
// notation, the model filter and the URLs of the version-1 and 2 APIs.
#include <gtest/gtest.h>

#include "ai/ai_service.h"
#include "ai/records.h"
#include "ai/transcript.h"
#include "lib/json_text.h"

namespace tavimor::ai {
namespace {

// Gives the decoder's error text, or "<decoded>" when the text decodes, so a case that should fail
// shows a readable mismatch.
template <class R>
std::string decode_error(const std::string& text) {
    auto r = json::decode_text<R>(text);
    return r ? "<decoded>" : r.error();
}

// The service's text is cut at 300 bytes, never inside a character: one
// that the bound would split is left out, one that ends at the bound stays.
TEST(AiRecords, ServiceFailureTextCutsAtAWholeCharacter) {
    // With 'a' fillers: 299 plus a 2-byte character is 301 bytes, so the character goes; 298 plus
    // 2 ends exactly at 300 and stays, with "..." after it because "b" was cut; 298 plus 3 bytes
    // loses the character; exactly 300 bytes gets no "..."; a JSON body yields its "error" text,
    // where 297 plus 4 bytes is cut back to the fillers.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(299, 'a') + "\xC3\xA9", std::string(299, 'a') + "... (HTTP 500)"},
        {std::string(298, 'a') + "\xC3\xA9" + "b", std::string(298, 'a') + "\xC3\xA9... (HTTP 500)"},
        {std::string(298, 'a') + "\xE6\x97\xA5", std::string(298, 'a') + "... (HTTP 500)"},
        {std::string(300, 'a'), std::string(300, 'a') + " (HTTP 500)"},
        {R"({"error":")" + std::string(297, 'a') + "\xF0\x9F\x98\x80" + R"("})",
         std::string(297, 'a') + "... (HTTP 500)"},
    };
    // On failure the tail from byte 290 is printed, where the cut falls.
    for (const auto& [body, text] : cases) EXPECT_EQ(service_failure(500, body), text) << body.substr(290);
}

TEST(AiRecords, DecodeErrorsNameTheRecords) {
    // An array is read by position, so "[]" reports how many fields the record has; a nested value
    // of the wrong type names the inner record or the scalar expected, with the column where that
    // value ended.
    const std::pair<std::string, std::string> cases[] = {
        {decode_error<WhisperVerboseResponse>("[]"),
         "invalid length 0, expected struct WhisperVerboseResponse with 2 elements at line 1 column 2"},
        {decode_error<Segment>("[]"), "invalid length 0, expected struct Segment with 3 elements at line 1 column 2"},
        {decode_error<BatchResponse>("[]"), "invalid length 0, expected struct BatchResponse with 1 element at line 1 column 2"},
        {decode_error<ModelListResponse>("[]"),
         "invalid length 0, expected struct ModelListResponse with 1 element at line 1 column 2"},
        {decode_error<ModelData>("[]"), "invalid length 0, expected struct ModelData with 2 elements at line 1 column 2"},
        {decode_error<ChatCompletionResponse>("[]"),
         "invalid length 0, expected struct ChatCompletionResponse with 1 element at line 1 column 2"},
        {decode_error<Choice>("[]"), "invalid length 0, expected struct Choice with 1 element at line 1 column 2"},
        {decode_error<Message>("[]"), "invalid length 0, expected struct Message with 1 element at line 1 column 2"},
        {decode_error<WhisperVerboseResponse>("true"),
         "invalid type: boolean `true`, expected struct WhisperVerboseResponse at line 1 column 4"},
        {decode_error<WhisperVerboseResponse>(R"({"segments":[1]})"),
         "invalid type: integer `1`, expected struct Segment at line 1 column 14"},
        {decode_error<ChatCompletionResponse>(R"({"choices":[{"message":"hi"}]})"),
         "invalid type: string \"hi\", expected struct Message at line 1 column 27"},
        {decode_error<Segment>(R"({"start":"0","end":1,"text":"a"})"),
         "invalid type: string \"0\", expected f64 at line 1 column 12"},
        {decode_error<BatchResponse>(R"({"batch_id":7})"), "invalid type: integer `7`, expected a string at line 1 column 13"},
    };
    for (const auto& [error, expected] : cases) EXPECT_EQ(error, expected);
}

TEST(AiRecords, FieldsReadAsDeclared) {
    // Unknown members ("task", "id", "tokens") are skipped, the integer start reads as 1.0, and a
    // null text gives an empty optional.
    auto v = json::decode_text<WhisperVerboseResponse>(
        R"({"task":"transcribe","segments":[{"id":0,"start":1,"end":2.5,"text":"a","tokens":[1]}],"text":null})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_FALSE(v->text);
    ASSERT_TRUE(v->segments);
    ASSERT_EQ(v->segments->size(), 1u);
    EXPECT_EQ((*v->segments)[0].start, 1.0);
    EXPECT_EQ((*v->segments)[0].end, 2.5);

    // Both members may be absent.
    auto empty = json::decode_text<WhisperVerboseResponse>("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->segments);
    EXPECT_FALSE(empty->text);

    // The array form fills batch_id by position.
    auto batch = json::decode_text<BatchResponse>(R"(["b-9"])");
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_EQ(batch->batch_id, "b-9");
}

// A one-second segment; only its start and text show in the transcript.
Segment seg(double start, std::string text) { return Segment{start, start + 1, std::move(text)}; }

TEST(AiTranscript, LinesPerSegment) {
    // Stamps are whole minutes and seconds of the truncated start: 65.9 gives 01:05, 59.999 gives
    // 00:59, a negative start 00:00, and 3725.4 gives 62:05 with no hour field, while 6000 widens
    // to 100:00. Text is trimmed at both ends; a line left empty still appears, and an inner
    // newline is kept without a stamp of its own.
    const std::pair<std::vector<Segment>, std::string> cases[] = {
        {{}, ""},
        {{seg(0.0, " Hello "), seg(65.9, "ok")}, "[00:00] Hello\n[01:05] ok\n"},
        {{seg(59.999, "a"), seg(60, "b"), seg(-3.2, "c"), seg(3725.4, "d")}, "[00:59] a\n[01:00] b\n[00:00] c\n[62:05] d\n"},
        {{seg(6000, "long")}, "[100:00] long\n"},
        {{seg(-0.0, ""), seg(1, "\xC2\xA0\xE2\x80\x83 \t")}, "[00:00] \n[00:01] \n"},
        {{seg(2, "\r\nline one\nline two\xE3\x80\x80")}, "[00:02] line one\nline two\n"},
        // A zero-width space is no white space; U+0085 is.
        {{seg(3, "\xE2\x80\x8Bx\xC2\x85")}, "[00:03] \xE2\x80\x8Bx\n"},
    };
    for (const auto& [segments, text] : cases) EXPECT_EQ(transcript_text(segments), text);
}

// Only the ends are trimmed; white space between words, of any width, stays.
TEST(AiTranscript, TrimKeepsInnerWhiteSpace) {
    EXPECT_EQ(trim_unicode("\xE2\x80\xA8 a \xC2\xA0 b\xE2\x80\xAF"), "a \xC2\xA0 b");
    EXPECT_EQ(trim_unicode(" \xE1\x9A\x80"), "");
    EXPECT_EQ(trim_unicode("é"), "é");
}

// plain_decimal never uses an exponent and drops a zero fraction: 1e21 comes out as 22 digits,
// 1e-7 as 0.0000001.
TEST(AiTranscript, NumberTexts) {
    const std::pair<double, std::string> plain[] = {
        {12.0, "12"}, {3.5, "3.5"}, {0.0, "0"}, {-3.2, "-3.2"}, {59.999, "59.999"}, {0.1, "0.1"},
        {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}, {123456.789, "123456.789"}};
    for (const auto& [v, text] : plain) EXPECT_EQ(plain_decimal(v), text) << v;

    // json_float_text always shows a fraction or an exponent: 1e15 stays positional with ".0" but
    // 1e16 becomes "1e16", and 2.5e-5 stays positional while 1.25e-6 and 1e-7 switch to exponents.
    const std::pair<double, std::string> written[] = {
        {1.0, "1.0"}, {2.5, "2.5"}, {0.0, "0.0"}, {-0.5, "-0.5"}, {1e300, "1e300"}, {1.5e300, "1.5e300"},
        {1e-7, "1e-7"}, {0.0001, "0.0001"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"},
        {123456789.125, "123456789.125"}, {2.5e-5, "0.000025"}, {1.25e-6, "1.25e-6"}};
    for (const auto& [v, text] : written) EXPECT_EQ(json_float_text(v), text) << v;
}

TEST(AiTranscript, DiagnosticNotation) {
    auto v = json::parse_text(R"({"status":"error","b":[1,-2,2.5,true,false,null],"a":{"k\u0001":"q\"\\"},"A":[]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(diagnostic_notation(*v),
              R"(Object {"A": Array [], "a": Object {"k\u{1}": String("q\"\\")}, )"
              R"("b": Array [Number(1), Number(-2), Number(2.5), Bool(true), Bool(false), Null], "status": String("error")})");
    EXPECT_EQ(diagnostic_notation(Json("tab\there")), R"(String("tab\there"))");
    EXPECT_EQ(diagnostic_notation(Json::object()), "Object {}");
}

// Ids whose lower-cased form contains an embedding-model word are dropped, as "robERTa" shows for
// "bert"; the rest keep their order, with the id as both fields of ModelInfo.
TEST(AiModelFilter, DropsEmbeddingTypeModelsByLowerCasedId) {
    std::vector<ModelData> reply;
    for (const char* id : {"mixtral", "Mistral-Embedding-1", "paraphrase-multilingual-mini_lm", "camembert-base",
                           "BERT-Large", "Llama3", "robERTa", "MINI_LM", "EMBEDDİNG", "Grüne-ÄI"})
        reply.push_back(ModelData{id, "owner"});
    std::vector<ModelInfo> expected;
    for (const char* id : {"mixtral", "Llama3", "EMBEDDİNG", "Grüne-ÄI"}) expected.push_back(ModelInfo{id, id});
    EXPECT_EQ(filter_models(reply), expected);
}

// The base's trailing "/" is not doubled, and the segment is percent-encoded, including "/" and
// the dots of "..", so a segment cannot reach another path.
TEST(AiServiceConfig, BasesAndSegments) {
    ServiceConfig c;
    c.api_base = "https://ai.example.test/";
    EXPECT_EQ(c.v1("42"), "https://ai.example.test/1/ai/42");
    EXPECT_EQ(c.v2("a b/c"), "https://ai.example.test/2/ai/a%20b%2Fc");
    EXPECT_EQ(c.v1(".."), "https://ai.example.test/1/ai/%2E%2E");
    // The build's settings: a 2000 ms poll interval and an https base.
    const auto built = ServiceConfig::from_build();
    EXPECT_EQ(built.poll_interval, std::chrono::milliseconds(2000));
    EXPECT_EQ(built.api_base.rfind("https://", 0), 0u) << built.api_base;
}

}  // namespace
}  // namespace tavimor::ai
