/*
 * Turns a failed reply's body into a short message, and states how each reply record is read from
 * JSON keys. service_failure parses the body within tight limits and looks for the service's own
 * words through message_of and text_member. Failing that, it uses the trimmed raw body, and with
 * nothing there, the status line alone. Each decoder function builds its RecordDecoder once, in a
 * function-local static, and the order of its fields is the order used when a record is read from
 * an array.
 */
#include "ai/records.h"

#include "lib/json_text.h"
#include "lib/utf8.h"
#include "net/http_client.h"

namespace tavimor::ai {

namespace {

// Byte cap on the quoted text; prefix_bytes cuts at a whole character and lossy repairs any broken
// bytes before "..." is added.
constexpr std::size_t kFailureTextBytes = 300;

// Strips only ASCII space, tab, CR and LF at both ends; " \tok\n" gives "ok", and an empty or
// all-blank text gives "".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The member `key` of `object` when it is a text that is not blank.
std::optional<std::string> text_member(const Json& object, const char* key) {
    // Any value that is not an object yields none, so message_of can hand over an "error" member
    // of any type.
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string text = trimmed(it->get<std::string>());
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> message_of(const Json& body) {
    // A text "error" wins; only when it is missing, not text, or blank is the object form read, so
    // {"error":{"message":"x"}} answers "x".
    if (auto text = text_member(body, "error")) return text;
    if (body.is_object()) {
        if (const auto it = body.find("error"); it != body.end()) {
            if (auto text = text_member(*it, "description")) return text;
            if (auto text = text_member(*it, "message")) return text;
        }
    }
    // The keys are tried in this fixed order, so {"detail":"a","message":"b"} answers "b".
    for (const char* key : {"message", "detail", "error_description"}) {
        if (auto text = text_member(body, key)) return text;
    }
    return std::nullopt;
}

}  // namespace

std::string service_failure(int status, const std::string& body) {
    std::optional<std::string> said;
    // The Limits keep the parse of a large or deeply nested body bounded; a body that does not
    // parse falls through to its trimmed text.
    if (auto parsed = json::parse_text(body, json::Limits{16, 10'000})) said = message_of(*parsed);
    if (!said) {
        std::string text = trimmed(body);
        if (!text.empty()) said = text;
    }
    const std::string code = "HTTP " + std::to_string(status);
    if (!said) {
        const auto reason = net::canonical_reason(status);
        // For example 503 with an empty body gives "HTTP 503 Service Unavailable"; a status with
        // no standard phrase gives just "HTTP <status>".
        return reason ? code + " " + *reason : code;
    }
    std::string text = utf8::lossy(utf8::prefix_bytes(*said, kFailureTextBytes));
    // The length test is on the full message, so a 301-byte message keeps its first 300 bytes
    // (fewer if a character straddles the cut) plus "...".
    if (said->size() > kFailureTextBytes) text += "...";
    // For example {"error":"quota"} with status 429 gives "quota (HTTP 429)".
    return text + " (" + code + ")";
}

using json::RecordDecoder;

const RecordDecoder<Segment>& Segment::decoder() {
    static const auto d = RecordDecoder<Segment>("Segment")
                              .field("start", &Segment::start)
                              .field("end", &Segment::end)
                              .field("text", &Segment::text);
    return d;
}

const RecordDecoder<WhisperVerboseResponse>& WhisperVerboseResponse::decoder() {
    static const auto d = RecordDecoder<WhisperVerboseResponse>("WhisperVerboseResponse")
                              .field("text", &WhisperVerboseResponse::text)
                              .field("segments", &WhisperVerboseResponse::segments);
    return d;
}

const RecordDecoder<BatchResponse>& BatchResponse::decoder() {
    // batch_id is optional, so a direct transcription reply without it still decodes; the presence
    // of batch_id is what sends run to polling.
    static const auto d = RecordDecoder<BatchResponse>("BatchResponse").field("batch_id", &BatchResponse::batch_id);
    return d;
}

const RecordDecoder<ModelData>& ModelData::decoder() {
    static const auto d =
        RecordDecoder<ModelData>("ModelData").field("id", &ModelData::id).field("owned_by", &ModelData::owned_by);
    return d;
}

const RecordDecoder<ModelListResponse>& ModelListResponse::decoder() {
    static const auto d = RecordDecoder<ModelListResponse>("ModelListResponse").field("data", &ModelListResponse::data);
    return d;
}

const RecordDecoder<Message>& Message::decoder() {
    static const auto d = RecordDecoder<Message>("Message").field("content", &Message::content);
    return d;
}

const RecordDecoder<Choice>& Choice::decoder() {
    static const auto d = RecordDecoder<Choice>("Choice").field("message", &Choice::message);
    return d;
}

const RecordDecoder<ChatCompletionResponse>& ChatCompletionResponse::decoder() {
    static const auto d =
        RecordDecoder<ChatCompletionResponse>("ChatCompletionResponse").field("choices", &ChatCompletionResponse::choices);
    return d;
}

}  // namespace tavimor::ai
