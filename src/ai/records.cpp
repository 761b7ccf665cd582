#include "ai/records.h"

namespace tavimor::ai {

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
