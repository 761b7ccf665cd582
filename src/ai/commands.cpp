/*
 * Registers the three AI operations as commands that run on the runtime, each with its argument
 * names in the order its lambda takes them. Every call builds its configuration afresh through
 * ServiceConfig::from_build, so test overrides read from the environment take effect for each call
 * and not only at startup.
 */
#include "ai/commands.h"

#include "ai/ai_service.h"

namespace tavimor::ai {

std::vector<CommandSpec> commands() {
    return {
        command("transcribe_audio", RunsOn::Runtime, {"filePath", "apiKey", "productId"},
                [](AppHandle& app, std::string path, std::string key, std::string product) {
                    // The arguments arrive by value and stay alive for the whole blocking call.
                    return transcribe_audio(app, ServiceConfig::from_build(), path, key, product);
                }),
        command("get_available_models", RunsOn::Runtime, {"apiKey", "productId"},
                [](AppHandle& app, std::string key, std::string product) {
                    return get_available_models(app, ServiceConfig::from_build(), key, product);
                }),
        command("summarize_text", RunsOn::Runtime, {"text", "apiKey", "productId", "prompt", "model"},
                [](AppHandle& app, std::string text, std::string key, std::string product, std::string prompt,
                   std::string model) {
                    return summarize_text(app, ServiceConfig::from_build(), text, key, product, prompt, model);
                }),
    };
}

}  // namespace tavimor::ai
