// The bridge between the page and the native side, independent of the web
// view that carries it (the GTK window and the loopback test host use it
// alike).
//
// page -> native: a JSON text {"key", "id", "cmd", "args"}. A message without
//   the per-launch key is not dispatched (one line on standard error); the
//   key is checked before the message is parsed. A keyed message that is too
//   large, too deep, carries too many values or is no valid JSON is answered
//   with an error when its integer id can be read, else dropped.
//   Application commands go to the command handler the bridge was given
//   (the app gives it the composition root's table); shell commands
//   ("plugin:<facility>|<command>") are checked against the page's
//   permission set first.
// native -> page: {"kind":"reply","id","ok","value"|"error","errorKind","errorDetail"} and
//   {"kind":"event","event","payload"}; an event is sent only while the page
//   listens for it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "lib/json.h"
#include "lib/registry.h"
#include "lib/result.h"
#include "shell/main_thread_check.h"

namespace tavimor::shell {

// What the page may use of the shell besides events. Called on the main
// thread; dialogs answer later through `done`, exactly once.
class ShellServices {
public:
    virtual ~ShellServices() = default;
    virtual void file_dialog(bool save, const Json& options, std::function<void(Reply)> done) = 0;
    // kind: "ask", "confirm" or "message".
    virtual void message_dialog(const std::string& kind, const Json& options, std::function<void(Reply)> done) = 0;
    // The URL has passed the scheme check already.
    virtual Status open_url(const std::string& url) = 0;
    virtual Status reveal_item_in_dir(const std::string& path) = 0;
};

// Runs a function on the main thread; callable from any thread.
using MainDispatch = std::function<void(std::function<void()>)>;
// Delivers one message (a JSON text) to the page; main thread.
using PagePost = std::function<void(const std::string& message)>;
// Takes an application command; false when no command has its name (the
// app's is command_handler of app/command_table.h). Main thread.
using CommandHandler = std::function<bool(Request)>;

// The page's permissions on the shell's own commands.
enum class ShellPermission { Refused, Granted };
ShellPermission shell_permission(std::string_view command);

// The page's log records ("plugin:log|log") are cut to this many bytes.
inline constexpr std::size_t kPageLogBytes = 2000;
// A page's log message as one line of the log file: control characters become
// blanks, and a text longer than kPageLogBytes is cut (never inside a UTF-8
// character) and ends with "...".
std::string page_log_line(std::string_view message);

// True for URLs that the page may open: "mailto:", "tel:", "http://", "https://".
bool url_scheme_allowed(std::string_view url);

class Bridge {
public:
    // `app` is injected into commands; all references must
    // outlive the bridge. `key` is the per-launch key handed to the page.
    // `handler` takes every application command (not a shell command).
    Bridge(std::string key, AppHandle& app, ShellServices& services, MainDispatch dispatch,
           PagePost post, CommandHandler handler);

    // A fresh random key (32 bytes from the system's random source, hex).
    static std::string generate_key();

    const std::string& key() const { return key_; }

    // Main thread (the thread that made the bridge; checked in builds with
    // TAVIMOR_THREAD_CHECKS): one message as the page posted it. Never throws.
    void handle_message(std::string_view text);

    // Main thread: the page is gone (its process ended); its listeners with it.
    void forget_page();

    // Any thread: sends an event to the page if it listens for it.
    void emit(const std::string& event, const Json& payload);

    // Largest message accepted from the page (bytes).
    static constexpr std::size_t kMaxMessageBytes = 64u * 1024 * 1024;
    // Most arrays and objects nested in one message (the JSON reader's bound).
    static constexpr int kMaxMessageDepth = 127;
    // Most values (elements and members, the message itself included) in one
    // message. The page's calls carry a few dozen; a long e-mail list a few
    // thousand.
    static constexpr std::size_t kMaxMessageValues = 100000;

private:
    void reply(std::int64_t id, const Reply& r);
    void handle_shell_command(std::int64_t id, const std::string& cmd, const Json& args);
    void post_event(const std::string& event, const Json& payload);  // main thread

    std::string key_;
    AppHandle& app_;
    ShellServices& services_;
    MainDispatch dispatch_;
    PagePost post_;
    CommandHandler handler_;
    MainThreadCheck main_thread_;
    // event name -> number of page handlers; main thread only.
    std::map<std::string, int> listeners_;
    // Keeps replies of runtime commands from reaching a destroyed bridge.
    std::shared_ptr<Bridge*> alive_;
};

}  // namespace tavimor::shell
