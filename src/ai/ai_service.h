// The AI service client: transcription of an audio file (a direct reply, or
// a queued batch that is polled and then downloaded), the list of language
// models of the user's product, and chat-completion summaries.
//
// Every call makes its own HTTP client and keeps nothing afterwards. The API
// key travels only in the "Authorization" header; it never appears in a log
// line or an error text. Progress goes to the window through emit_log.
//
// Threads: the calls block the calling thread while they wait for the
// network and, during a batch, between polls. They are meant for runtime
// workers; the runtime starts a new worker whenever all are busy, so a long
// transcription never holds up other commands. Calls share no state and may
// overlap freely.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ai/records.h"
#include "lib/app_handle.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tavimor::net {
class Request;
}

namespace tavimor::ai {

// Where the service lives and how fast a batch is polled.
struct ServiceConfig {
    // Scheme and host (and port) of the API, without a trailing slash.
    std::string api_base;
    // Pause before every poll of a queued batch.
    std::chrono::milliseconds poll_interval{2000};
    // Every request's bounds: the connection (TCP and TLS) and a transfer
    // that moves no byte either way. There is no bound on the whole: an
    // 18 MiB upload on a slow line goes through as long as it moves.
    std::chrono::milliseconds connect_limit{10'000};
    std::chrono::seconds stall_limit{60};
    // The waits before each new try of a transcription request that failed
    // for a passing cause (see ai/retry.h), growing; empty: one try only.
    std::vector<std::chrono::milliseconds> retry_waits{std::chrono::seconds(2), std::chrono::seconds(5)};

    // The build's API host (the TAVIMOR_AI_API_BASE setting; in a test build
    // TAVIMOR_TEST_AI_API_BASE from the environment when set) and 2 s; a test
    // build takes the first retry wait in milliseconds from
    // TAVIMOR_TEST_AI_RETRY_MS (the second is twice as long).
    static ServiceConfig from_build();

    // "<base>/1/ai/<product>" and "<base>/2/ai/<product>", the product id
    // written as one path segment.
    std::string v1(const std::string& product_id) const;
    std::string v2(const std::string& product_id) const;

    // `request` with the bounds above.
    net::Request& bounded(net::Request& request) const;
    net::Request bounded(net::Request&& request) const;
};

// Polls made for one batch before giving up.
inline constexpr int kMaxPolls = 40;

// A language model as the page sees it: `id` and `name` both the model's id.
struct ModelInfo {
    std::string id;
    std::string name;
    bool operator==(const ModelInfo&) const = default;
};
void to_json(Json& json, const ModelInfo& model);  // {"id", "name"}

// Transcribes the file at `file_path`: the transcript text (one
// "[mm:ss] text" line per segment), the service's plain text, or an error
// text. A batch still unfinished after kMaxPolls polls answers "Transcription
// timed out after <kMaxPolls x poll_interval>s" ("80s" by default) with the
// kind TimedOut; a request that runs past its bounds answers the kind
// TimedOut too.
Result<std::string> transcribe_audio(AppHandle& app, const ServiceConfig& config, const std::string& file_path,
                                     const std::string& api_key, const std::string& product_id);

// The product's language models without embedding-type models, in the
// service's order.
Result<std::vector<ModelInfo>> get_available_models(AppHandle& app, const ServiceConfig& config,
                                                    const std::string& api_key, const std::string& product_id);

// Drops models whose lower-cased id contains "mini_lm", "bert" or
// "embedding"; the others keep their id as received. Pure.
std::vector<ModelInfo> filter_models(const std::vector<ModelData>& models);

// Sends `prompt` as the system message and `text` as the user message to the
// chat endpoint with `model` ("mixtral" when empty); answers the first
// choice's content.
Result<std::string> summarize_text(AppHandle& app, const ServiceConfig& config, const std::string& text,
                                   const std::string& api_key, const std::string& product_id,
                                   const std::string& prompt, const std::string& model);

}  // namespace tavimor::ai
