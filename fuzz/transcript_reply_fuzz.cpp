// The AI service's replies: the transcription's verbose reply with the
// transcript built from its segments, the batch reply, the model list and
// the chat completion, and the diagnostic notation of any reply.
#include "ai/ai_service.h"
#include "ai/records.h"
#include "ai/transcript.h"
#include "fuzz_support.h"
#include "lib/json_text.h"
#include "lib/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavimor;
    const std::string_view body = fuzz::as_text(data, size);
    if (auto verbose = json::decode_text<ai::WhisperVerboseResponse>(body); verbose && verbose->segments) {
        const std::string transcript = ai::transcript_text(*verbose->segments);
        fuzz::require(utf8::is_valid(transcript), "the transcript is UTF-8");
        std::size_t lines = 0;
        for (char c : transcript) lines += c == '\n';
        fuzz::require(lines >= verbose->segments->size(), "one line per segment at least");
    }
    (void)json::decode_text<ai::BatchResponse>(body);
    if (auto models = json::decode_text<ai::ModelListResponse>(body)) (void)ai::filter_models(models->data);
    (void)json::decode_text<ai::ChatCompletionResponse>(body);
    if (auto value = json::parse_text(body)) {
        fuzz::require(utf8::is_valid(ai::diagnostic_notation(*value)), "the diagnostic notation is UTF-8");
    }
    return 0;
}
