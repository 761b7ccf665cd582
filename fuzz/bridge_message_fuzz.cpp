// Page messages through the bridge and the command registry: the launch key
// check, the envelope, parsing with the page's bounds, the shell commands of
// the permission set and the argument decoding of every application command.
// Command bodies never run: the registry's argument check answers instead,
// and the shell's services are fakes that answer at once.
#include <filesystem>
#include <string>

#include "app/command_table.h"
#include "fuzz_support.h"
#include "lib/json_text.h"
#include "shell/bridge.h"
#include "shell/message_envelope.h"

namespace {

using namespace tavimor;

constexpr const char* kKey = "fuzzkey";

class SilentApp : public AppHandle {
public:
    void emit(const std::string&, const Json&) override {}
    std::optional<std::filesystem::path> log_dir() const override { return std::nullopt; }
    std::filesystem::path resource_dir() const override { return "/nonexistent"; }
    Status open_url(const std::string&) override { return {}; }
};

class AnsweringServices : public shell::ShellServices {
public:
    void file_dialog(bool, const Json&, std::function<void(Reply)> done) override { done(Reply::success(nullptr)); }
    void message_dialog(const std::string&, const Json&, std::function<void(Reply)> done) override {
        done(Reply::success(true));
    }
    Status open_url(const std::string&) override { return {}; }
    Status reveal_item_in_dir(const std::string&) override { return {}; }
};

// The registry's routing, with the argument check in place of the body.
bool check_only(Request request) {
    for (const auto& spec : command_table()) {
        if (spec.name != request.command) continue;
        auto failure = spec.check_arguments(request);
        request.respond(failure ? Reply::failure(*failure) : Reply::success(nullptr));
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SilentApp app;
    static AnsweringServices services;
    const std::string_view text = fuzz::as_text(data, size);

    int replies = 0;
    shell::Bridge bridge(
        kKey, app, services, [](std::function<void()> f) { f(); },
        [&](const std::string& message) {
            // What the page receives is one well-formed JSON object.
            auto posted = json::parse_text(message);
            fuzz::require(posted.ok() && posted->is_object(), "the bridge posts a JSON object");
            if ((*posted)["kind"] == "reply") ++replies;
        },
        check_only);
    bridge.handle_message(text);
    fuzz::require(replies <= 1, "a message is answered at most once");

    // A keyed message that does not parse is answered whenever its id reads.
    const shell::MessageEnvelope envelope = shell::read_envelope(text);
    if (envelope.key == kKey && envelope.id &&
        !json::parse_text(text, json::Limits{shell::Bridge::kMaxMessageDepth, shell::Bridge::kMaxMessageValues})) {
        fuzz::require(replies == 1, "a keyed message that does not parse is answered by its id");
    }
    return 0;
}
