// get_available_models and summarize_text: one request each against the
// version-2 API.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ai/ai_service.h"
#include "lib/emit_log.h"
#include "lib/json_text.h"
#include "net/http_client.h"

namespace tavimor::ai {
namespace {

// Model name sent when the caller passes an empty one; summarize_text puts it in only while
// building the request body.
constexpr const char* kDefaultModel = "mixtral";

// Lower-cases with ICU's root locale instead of byte by byte, so letters beyond ASCII fold too;
// for example "Mini_LM-v2" becomes "mini_lm-v2", which filter_models then drops.
std::string unicode_lower(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// Logs at ERROR and returns the same text as the Err, so the window and the caller see the same
// wording; the kind stays Failed unless a transfer error passes its own.
Err log_error(AppHandle& app, std::string message, ErrorKind kind = ErrorKind::Failed) {
    emit_log(app, "ERROR", message);
    return Err(std::move(message), kind);
}

// Sends `request` within the service's bounds; answers the 2xx body as text, or the error text with the
// failure prefixes of the calling command.
Result<std::string> exchange(AppHandle& app, const ServiceConfig& config, net::Request request,
                             const std::string& network_prefix, const std::string& status_prefix) {
    // A new client for each exchange, so nothing carries over from one call to the next.
    net::HttpClient client;
    auto reply = client.send(config.bounded(request));
    // A transfer failure keeps its own ErrorKind (TimedOut when a bound passed), so the command's
    // caller can tell it from a refused status.
    if (!reply) return log_error(app, network_prefix + reply.error(), reply.error_kind());
    if (!reply->success()) {
        auto body = reply->text();
        // A non-2xx body that cannot be read as text is described as empty, so service_failure
        // falls back to the status and its standard reason phrase.
        return log_error(app, status_prefix + service_failure(reply->status, body ? *body : std::string()));
    }
    // The 2xx body's own text decoding may still fail; that Result is passed on without a log
    // line.
    return reply->text();
}

}  // namespace

std::vector<ModelInfo> filter_models(const std::vector<ModelData>& models) {
    std::vector<ModelInfo> kept;
    for (const auto& model : models) {
        // The match runs on the lowered copy while the pushed record keeps the original id; for
        // example "BGE-Embedding-M3" contains "embedding" once lowered and is dropped, while
        // "Llama3" is kept as {"Llama3", "Llama3"}.
        const std::string lower = unicode_lower(model.id);
        if (lower.find("mini_lm") != std::string::npos || lower.find("bert") != std::string::npos ||
            lower.find("embedding") != std::string::npos)
            continue;
        kept.push_back(ModelInfo{model.id, model.id});
    }
    return kept;
}

Result<std::vector<ModelInfo>> get_available_models(AppHandle& app, const ServiceConfig& config,
                                                    const std::string& api_key, const std::string& product_id) {
    emit_log(app, "INFO", "Fetching available models from Infomaniak...");
    const std::string url = config.v2(product_id) + "/openai/v1/models";
    emit_log(app, "DEBUG", "GET " + url);
    auto body = exchange(app, config, net::Request::get(url).bearer_auth(api_key), "Network error fetching models: ",
                         "Failed to fetch models: ");
    // The failure was already logged inside exchange, so it is only forwarded here.
    if (!body) return err(body);
    auto list = json::decode_text<ModelListResponse>(*body);
    // A decode failure is not logged; its error text quotes the whole body as received.
    if (!list) return Err("Failed to parse models: " + list.error() + ". Body: " + *body);
    auto models = filter_models(list->data);
    emit_log(app, "SUCCESS", "Loaded " + std::to_string(models.size()) + " models.");
    return models;
}

Result<std::string> summarize_text(AppHandle& app, const ServiceConfig& config, const std::string& text,
                                   const std::string& api_key, const std::string& product_id,
                                   const std::string& prompt, const std::string& model) {
    emit_log(app, "INFO", "Starting summarization...");
    const std::string url = config.v2(product_id) + "/openai/v1/chat/completions";

    // Members in ascending key order: "messages" before "model", "content"
    // before "role".
    const auto message = [](const std::string& content, const char* role) {
        Json m = Json::object();
        m["content"] = content;
        m["role"] = role;
        return m;
    };
    Json chat = Json::object();
    chat["messages"] = Json::array({message(prompt, "system"), message(text, "user")});
    // An empty model falls back to kDefaultModel; any other value is sent as given, without
    // checking it against the model list.
    chat["model"] = model.empty() ? std::string(kDefaultModel) : model;

    emit_log(app, "DEBUG", "POST " + url);
    auto request = net::Request::post(url);
    request.bearer_auth(api_key).header("Content-Type", "application/json").json(chat);
    auto body = exchange(app, config, std::move(request), "Network error during summarization: ", "Summarization failed: ");
    if (!body) return err(body);
    auto reply = json::decode_text<ChatCompletionResponse>(*body);
    if (!reply) return Err("Failed to decode JSON: " + reply.error() + ". Body: " + *body);
    // A reply that decodes but lists no choices is an error, logged at WARN and not at ERROR.
    if (reply->choices.empty()) {
        emit_log(app, "WARN", "No summary generated in response.");
        return Err("No summary generated");
    }
    emit_log(app, "SUCCESS", "Summarization received.");
    // Only the first choice is read; any later choices are ignored.
    return reply->choices.front().message.content;
}

}  // namespace tavimor::ai
