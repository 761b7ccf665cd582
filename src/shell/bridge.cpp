/*
 * Carries messages between the page and the native side: it checks each message against the launch
 * key, parses it within size, depth and value bounds, and routes it to the application's command
 * handler or, for "plugin:" names, through the fixed permission set to the shell's own commands.
 * Replies and events go to the page as JSON through post_ on the main thread. Answers that arrive
 * later travel through dispatch_ or a callback holding a weak pointer to alive_, so they are
 * dropped once the bridge is destroyed. listeners_ counts the page's handlers per event and
 * decides whether post_event sends anything.
 */
#include "shell/bridge.h"

#include <sys/random.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "lib/json_text.h"
#include "lib/path_text.h"
#include "lib/utf8.h"
#include "shell/log_facility.h"
#include "shell/message_envelope.h"

namespace tavimor::shell {
namespace {

// Shell commands that the page of the main window may call, by facility.
const std::set<std::string, std::less<>>& granted_commands() {
    // Built once, on the first call, as a function-local static.
    static const std::set<std::string, std::less<>> granted = [] {
        std::set<std::string, std::less<>> out;
        const std::pair<const char*, std::vector<const char*>> table[] = {
            {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
            {"event", {"emit", "emit_to", "listen", "unlisten"}},
            {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
            {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                      "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                      "set_text", "text"}},
            {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
            {"resources", {"close"}},
            {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
            {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
            {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                        "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                        "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                        "primary_monitor", "scale_factor", "theme", "title"}},
            {"dialog", {"ask", "confirm", "message", "open", "save"}},
            {"fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                    "read_text_file_lines_next"}},
            {"opener", {"open_url", "reveal_item_in_dir"}},
            // One record of the page's own (a failure it showed) into the log file.
            {"log", {"log"}},
        };
        for (const auto& [facility, commands] : table) {
            // Each entry takes the exact form handle_shell_command receives, for example
            // "plugin:app|name".
            for (const char* c : commands) out.insert(std::string("plugin:") + facility + "|" + c);
        }
        return out;
    }();
    return granted;
}

// Every byte is compared even after a mismatch, so the time taken does not depend on where the
// keys differ; the early return tells only whether the lengths differ.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void diagnostic(const char* text) { std::fprintf(stderr, "bridge: %s\n", text); }

// Only these three names are accepted; any other level, such as "debug", gives nullopt and the log
// command is refused.
std::optional<LogLevel> page_log_level(std::string_view name) {
    if (name == "error") return LogLevel::Error;
    if (name == "warn") return LogLevel::Warn;
    if (name == "info") return LogLevel::Info;
    return std::nullopt;
}

}  // namespace

std::string page_log_line(std::string_view message) {
    // Cut to at most kPageLogBytes bytes without splitting a UTF-8 character.
    const std::string_view kept = utf8::prefix_bytes(message, kPageLogBytes);
    std::string line;
    // The 3 extra bytes leave room for the "..." appended below.
    line.reserve(kept.size() + 3);
    for (char c : kept) {
        // One record is one line: control characters would let a message
        // forge the lines after it.
        const auto byte = static_cast<unsigned char>(c);
        line.push_back(byte < 0x20 || byte == 0x7f ? ' ' : c);
    }
    // The ellipsis marks only a message that was actually cut.
    if (kept.size() < message.size()) line += "...";
    return line;
}

ShellPermission shell_permission(std::string_view command) {
    // Only an exact match of the full "plugin:facility|command" name is granted.
    return granted_commands().count(command) ? ShellPermission::Granted : ShellPermission::Refused;
}

bool url_scheme_allowed(std::string_view url) {
    auto starts = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return starts("mailto:") || starts("tel:") || starts("http://") || starts("https://");
}

Bridge::Bridge(std::string key, AppHandle& app, ShellServices& services, MainDispatch dispatch,
               PagePost post, CommandHandler handler)
    : key_(std::move(key)),
      app_(app),
      services_(services),
      dispatch_(std::move(dispatch)),
      post_(std::move(post)),
      handler_(std::move(handler)),
      alive_(std::make_shared<Bridge*>(this)) {}

std::string Bridge::generate_key() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked or fail; the loop retries until all 32 bytes are
    // filled.
    while (filled < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string key;
    // Each byte becomes two lowercase hex digits, so the key is 64 characters long.
    for (unsigned char b : bytes) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}

void Bridge::reply(std::int64_t id, const Reply& r) {
    Json message;
    message["kind"] = "reply";
    message["id"] = id;
    message["ok"] = r.ok();
    // A success carries only "value"; a failure carries "error", "errorKind" and "errorDetail"
    // instead.
    if (r.ok()) {
        message["value"] = r.value();
    } else {
        message["error"] = r.error();
        message["errorKind"] = error_kind_name(r.error_kind());
        message["errorDetail"] = r.error_detail();
    }
    // Compact output with non-ASCII text kept as it is; invalid UTF-8 in a string is replaced
    // instead of making dump throw.
    post_(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Bridge::handle_message(std::string_view text) {
    main_thread_.assert_on_main("Bridge::handle_message");
    // The key first, on the envelope: nothing of an unkeyed message is built.
    const MessageEnvelope envelope = read_envelope(text);
    // An unkeyed message gets no answer at all, not even a refusal, and nothing of it beyond the
    // envelope is built.
    if (!envelope.key || !constant_time_equal(*envelope.key, key_)) {
        diagnostic("refused a request without the launch key");
        return;
    }
    // A refusal can be answered only when the envelope yielded an id; otherwise the request is
    // dropped with a diagnostic.
    auto refuse = [&](const std::string& why) {
        if (envelope.id) {
            reply(*envelope.id, Reply::failure("invalid request: " + why, ErrorKind::RefusedInput));
        } else {
            diagnostic("dropped a request that cannot be read and has no readable id");
        }
    };
    // The size bound is applied only after the key has matched.
    if (text.size() > kMaxMessageBytes) {
        refuse("the message is larger than " + std::to_string(kMaxMessageBytes) + " bytes");
        return;
    }
    // The reader stops at kMaxMessageDepth nested containers or kMaxMessageValues values, and its
    // error text becomes the refusal reason.
    auto parsed = json::parse_text(text, json::Limits{kMaxMessageDepth, kMaxMessageValues});
    if (!parsed) {
        refuse(parsed.error());
        return;
    }
    Json message = std::move(parsed).value();
    if (!message.is_object()) {
        diagnostic("dropped a message that is not a JSON object");
        return;
    }
    auto key = message.find("key");
    // The parsed object must carry a matching key as well, independently of the envelope.
    if (key == message.end() || !key->is_string() || !constant_time_equal(key->get_ref<const std::string&>(), key_)) {
        diagnostic("refused a request without the launch key");
        return;
    }
    auto id_member = message.find("id");
    // Only an integer id can be answered: an id of 1.5 or "1" leaves nothing to reply to, so the
    // message is dropped.
    if (id_member == message.end() || !id_member->is_number_integer()) {
        diagnostic("dropped a request without an integer id");
        return;
    }
    const std::int64_t id = id_member->get<std::int64_t>();
    auto cmd_member = message.find("cmd");
    if (cmd_member == message.end() || !cmd_member->is_string()) {
        reply(id, Reply::failure("invalid request: `cmd` must be a string", ErrorKind::RefusedInput));
        return;
    }
    const std::string cmd = cmd_member->get<std::string>();
    Json args = Json::object();
    // A missing or null `args` becomes an empty object for the handler.
    if (auto a = message.find("args"); a != message.end() && !a->is_null()) args = *a;

    // rfind at position 0 is a prefix test: only names starting with "plugin:" are shell commands.
    if (cmd.rfind("plugin:", 0) == 0) {
        handle_shell_command(id, cmd, args);
        return;
    }

    Request request;
    request.command = cmd;
    request.args = std::move(args);
    request.app = &app_;
    // The callback copies dispatch and a weak pointer instead of capturing the bridge, so it can
    // outlive the bridge and be called from any thread.
    std::weak_ptr<Bridge*> alive = alive_;
    MainDispatch dispatch = dispatch_;
    request.respond = [alive, dispatch, id](Reply r) {
        // Answers may come from runtime workers: hand them to the main thread.
        dispatch([alive, id, r = std::move(r)] {
            // Runs on the main thread and replies only if the bridge still exists.
            if (auto self = alive.lock(); self && *self) (*self)->reply(id, r);
        });
    };
    // false means the handler knows no command of that name; in that case respond is never used,
    // and this reply is the only one.
    if (!handler_(std::move(request))) {
        reply(id, Reply::failure("Command " + cmd + " not found", ErrorKind::RefusedInput));
    }
    detail::wipe_strings(message);
}

void Bridge::handle_shell_command(std::int64_t id, const std::string& cmd, const Json& args) {
    if (shell_permission(cmd) == ShellPermission::Refused) {
        reply(id, Reply::failure(cmd + " not allowed: the page has no permission for this command", ErrorKind::RefusedInput));
        return;
    }
    // nullopt when args is not an object or the member is missing or not a string.
    auto text_arg = [&](const char* name) -> std::optional<std::string> {
        if (!args.is_object()) return std::nullopt;
        auto it = args.find(name);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    std::weak_ptr<Bridge*> alive = alive_;
    // Dialog services answer on the main thread, so this replies directly, and only while the
    // bridge exists.
    auto answer_later = [alive, id](Reply r) {
        if (auto self = alive.lock(); self && *self) (*self)->reply(id, r);
    };
    // Drops the "plugin:" prefix: "plugin:app|name" becomes "app|name".
    const std::string name = cmd.substr(std::string_view("plugin:").size());
    if (name == "app|name") return reply(id, Reply::success(kProductName));
    if (name == "app|version") return reply(id, Reply::success(kVersion));
    if (name == "app|identifier") return reply(id, Reply::success(kIdentifier));
    if (name == "event|listen" || name == "event|unlisten") {
        auto event = text_arg("event");
        if (!event) return reply(id, Reply::failure("invalid args `event` for command `" + name + "`", ErrorKind::RefusedInput));
        if (name == "event|listen") {
            // Counts are per handler: listening twice and unlistening once keeps the event live;
            // at zero the entry is erased, and unlistening an unknown event changes nothing.
            ++listeners_[*event];
        } else if (auto it = listeners_.find(*event); it != listeners_.end() && --it->second <= 0) {
            listeners_.erase(it);
        }
        return reply(id, Reply::success(nullptr));
    }
    if (name == "event|emit" || name == "event|emit_to") {
        auto event = text_arg("event");
        if (!event) return reply(id, Reply::failure("invalid args `event` for command `" + name + "`", ErrorKind::RefusedInput));
        // A missing payload is sent as null.
        Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr);
        post_event(*event, payload);
        return reply(id, Reply::success(nullptr));
    }
    if (name == "opener|open_url") {
        auto url = text_arg("url");
        if (!url) return reply(id, Reply::failure("invalid args `url` for command `open_url`", ErrorKind::RefusedInput));
        // The scheme check comes before the service, which relies on having it done.
        if (!url_scheme_allowed(*url)) return reply(id, Reply::failure("Not allowed to open url " + *url, ErrorKind::RefusedInput));
        auto status = services_.open_url(*url);
        return reply(id, status ? Reply::success(nullptr) : Reply(err(status)));
    }
    if (name == "opener|reveal_item_in_dir") {
        auto path = text_arg("path");
        if (!path) return reply(id, Reply::failure("invalid args `path` for command `reveal_item_in_dir`", ErrorKind::RefusedInput));
        // A path containing a NUL byte is refused before it reaches the service.
        if (auto refused = refuse_nul_byte(*path, "Path"); !refused) return reply(id, Reply(err(refused)));
        auto status = services_.reveal_item_in_dir(*path);
        return reply(id, status ? Reply::success(nullptr) : Reply(err(status)));
    }
    if (name == "log|log") {
        auto level = text_arg("level");
        auto message = text_arg("message");
        // A level other than error, warn or info counts as missing.
        const auto parsed = level ? page_log_level(*level) : std::nullopt;
        if (!parsed || !message) {
            return reply(id, Reply::failure("invalid args for command `log`: `level` (error, warn, info) and `message`"));
        }
        shell_log(*parsed, "webview", page_log_line(*message));
        return reply(id, Reply::success(nullptr));
    }
    if (name == "dialog|open" || name == "dialog|save") {
        // The options may be nested under "options" or be the args object itself.
        Json options = args.is_object() && args.contains("options") ? args["options"] : args;
        // The dialog opens in the folder of its default path; cut at a NUL
        // byte, that would be another one.
        if (const auto def = options.find("defaultPath"); options.is_object() && def != options.end() &&
                                                           def->is_string()) {
            if (auto refused = refuse_nul_byte(def->get_ref<const std::string&>(), "Default path"); !refused) {
                return reply(id, Reply(err(refused)));
            }
        }
        // No reply here: the service answers later through answer_later, with the same id.
        services_.file_dialog(name == "dialog|save", options, answer_later);
        return;
    }
    if (name == "dialog|ask" || name == "dialog|confirm" || name == "dialog|message") {
        // The service gets the command part after '|': "ask", "confirm" or "message".
        services_.message_dialog(name.substr(name.find('|') + 1), args, answer_later);
        return;
    }
    // Granted commands that no branch above handles end here.
    reply(id, Reply::failure(cmd + " is not available in this shell", ErrorKind::RefusedInput));
}

void Bridge::post_event(const std::string& event, const Json& payload) {
    // An event nobody listens for sends nothing.
    if (!listeners_.count(event)) return;
    Json message;
    message["kind"] = "event";
    message["event"] = event;
    message["payload"] = payload;
    post_(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Once the listeners are cleared, no event reaches a new page until it listens again.
void Bridge::forget_page() { listeners_.clear(); }

void Bridge::emit(const std::string& event, const Json& payload) {
    std::weak_ptr<Bridge*> alive = alive_;
    // The event and payload are copied into the task, which runs on the main thread and does
    // nothing if the bridge is gone.
    dispatch_([alive, event, payload] {
        if (auto self = alive.lock(); self && *self) (*self)->post_event(event, payload);
    });
}

}  // namespace tavimor::shell
