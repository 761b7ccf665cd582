// The AI service's reply records, read from JSON text with
// json::decode_text: unknown keys are skipped, a repeated key fails, and a
// record also reads from an array of its fields in the order declared here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json_decode.h"

namespace tavimor::ai {

// What a failed reply says, in words: the service's own message from a JSON
// body ("error" as text, or "description"/"message" of an "error" object;
// else a top-level "message", "detail" or "error_description"), else the
// body's text as it stands (blank-trimmed), cut to at most 300 bytes at a
// whole character (then "..."), followed by
// " (HTTP <status>)"; a reply with nothing to say answers
// "HTTP <status> <standard reason phrase>" alone.
std::string service_failure(int status, const std::string& body);

struct Segment {
    double start = 0;  // seconds from the start of the file
    double end = 0;    // required, not used for the transcript
    std::string text;
    static const json::RecordDecoder<Segment>& decoder();
};

struct WhisperVerboseResponse {
    std::optional<std::string> text;
    std::optional<std::vector<Segment>> segments;
    static const json::RecordDecoder<WhisperVerboseResponse>& decoder();
};

// The upload's reply when the work was queued.
struct BatchResponse {
    std::optional<std::string> batch_id;
    static const json::RecordDecoder<BatchResponse>& decoder();
};

struct ModelData {
    std::string id;
    std::optional<std::string> owned_by;
    static const json::RecordDecoder<ModelData>& decoder();
};

struct ModelListResponse {
    std::vector<ModelData> data;
    static const json::RecordDecoder<ModelListResponse>& decoder();
};

struct Message {
    std::string content;
    static const json::RecordDecoder<Message>& decoder();
};

struct Choice {
    Message message;
    static const json::RecordDecoder<Choice>& decoder();
};

struct ChatCompletionResponse {
    std::vector<Choice> choices;
    static const json::RecordDecoder<ChatCompletionResponse>& decoder();
};

}  // namespace tavimor::ai
