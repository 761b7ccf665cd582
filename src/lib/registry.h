// The command registry: matches a command name exactly, reads its arguments
// from the page's JSON object, runs its body on the main thread or as a
// detached task of the runtime, and answers exactly once.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/answer_type.h"
#include "lib/app_handle.h"
#include "lib/json.h"
#include "lib/json_decode.h"
#include "lib/result.h"

namespace tavimor {

// The outcome of a command: a Result<Json>, the JSON value or an error (text,
// kind and detail). A default Reply is a success with null.
class [[nodiscard]] Reply : public Result<Json> {
public:
    Reply() : Result<Json>(Json(nullptr)) {}
    Reply(Result<Json> outcome) : Result<Json>(std::move(outcome)) {}
    Reply(Err error) : Result<Json>(std::move(error)) {}
    static Reply success(Json v) { return Result<Json>(std::move(v)); }
    static Reply failure(std::string e, ErrorKind kind = ErrorKind::Failed) { return Err(std::move(e), kind); }
};

struct Request {
    std::string command;
    Json args = Json::object();   // the page's arguments
    bool bytes_payload = false;   // the call carried raw bytes instead of JSON
    AppHandle* app = nullptr;     // injected "app"
    // Answers the page; called exactly once, from any thread.
    std::function<void(Reply)> respond;
};

enum class RunsOn { Main, Runtime };

// One JSON argument of a command: its key and the type it reads
// (json::type_text).
struct ArgumentSpec {
    std::string key;
    std::string type;
};

struct CommandSpec {
    std::string name;
    RunsOn runs_on;
    // The JSON arguments in key order (the injected ones are not listed).
    std::vector<ArgumentSpec> arguments;
    // The TypeScript type of a successful answer (detail::outcome_type_text).
    std::string answer;
    // Reads the arguments, runs the body and answers; on the thread given by runs_on.
    std::function<void(Request&)> invoke;
    // Reads the arguments as invoke does and answers the argument error, or
    // none when they all read; runs no body and sends no answer. Any thread.
    std::function<std::optional<std::string>(const Request&)> check_arguments;
};

// Main thread, once per request: runs the entry of `table` named by the
// request (a main command here, a runtime command as a detached task of the
// runtime). Answers false ("not handled") for a name that matches no entry;
// the shell then answers "Command X not found". `table` must outlive every
// task it started (a table built once for the process does).
//
// Every handled request is answered exactly once. An exception that escapes
// a command's body (a thread or memory that cannot be had, say) becomes the
// error reply "Command X failed: <what>", also sent as an "ERROR" log-event
// and handed to the failure log (below); a runtime task that cannot be
// started answers "Command X could not be started: <description>".
bool dispatch_command(const std::vector<CommandSpec>& table, Request request);

// Where the failures above are logged besides the page (the shell's log
// file); by default standard error. Set once at start-up, before the first
// request; the sink is called from any thread.
void set_command_failure_log(std::function<void(const std::string& line)> sink);

// ---- binding a body to its keys -------------------------------------------

namespace detail {

std::string argument_error(const std::string& key, const std::string& command, const std::string& cause);

// Overwrites every text inside `value` with zero bytes, so arguments that
// carried a secret (an API key, a password, a token) leave no copy behind
// once the command has answered.
void wipe_strings(Json& value);

template <class T>
Result<T> read_argument(const Request& request, const char* key) {
    using json::Decode;
    if (request.bytes_payload) {
        return Err(argument_error(key, request.command,
                                  "command " + request.command + " expected a value for key " + key +
                                      " but the IPC call used a bytes payload"));
    }
    const Json* member = nullptr;
    if (request.args.is_object()) {
        auto it = request.args.find(key);
        if (it != request.args.end()) member = &*it;
    }
    if (!member) {
        if constexpr (json::IsOptional<T>::value) {
            return T{};
        } else {
            return Err(argument_error(key, request.command,
                                      "command " + request.command + " missing required key " + key));
        }
    }
    auto decoded = Decode<T>::from(*member);
    if (!decoded) return Err(argument_error(key, request.command, decoded.error()));
    return decoded;
}

template <class T>
Json to_reply_json(T&& value) {
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, Unit>) {
        return nullptr;
    } else {
        return Json(std::forward<T>(value));
    }
}

template <class R>
Reply to_reply(R&& outcome) {
    using V = std::decay_t<R>;
    if constexpr (std::is_same_v<V, Status>) {
        return outcome ? Reply::success(nullptr) : Reply(err(outcome));
    } else if constexpr (std::is_same_v<V, Reply>) {
        return std::forward<R>(outcome);
    } else if constexpr (requires { outcome.ok(); outcome.error(); outcome.value(); }) {
        if (!outcome) return Reply(err(outcome));
        return Reply::success(to_reply_json(std::move(outcome).value()));
    } else {
        return Reply::success(to_reply_json(std::forward<R>(outcome)));
    }
}

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
    using Return = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Return = R;
    using Args = std::tuple<A...>;
};

template <class A>
constexpr bool is_injected = std::is_same_v<std::decay_t<A>, AppHandle>;

template <class A>
A& take_injected(Request& request) {
    return *request.app;
}

// Counts the leading injected parameters.
template <class Tuple, std::size_t I = 0>
constexpr std::size_t injected_count() {
    if constexpr (I < std::tuple_size_v<Tuple>) {
        if constexpr (is_injected<std::tuple_element_t<I, Tuple>>) return 1 + injected_count<Tuple, I + 1>();
    }
    return 0;
}

// Reads the JSON argument at position K into `values`, unless an earlier
// argument failed already.
template <std::size_t K, std::size_t Offset, class Args, class Values>
void read_one(const Request& request, const char* key, Values& values, std::optional<std::string>& failure) {
    if (failure) return;
    using T = std::decay_t<std::tuple_element_t<Offset + K, Args>>;
    auto r = read_argument<T>(request, key);
    if (!r) {
        failure = r.error();
    } else {
        std::get<K>(values).emplace(std::move(r).value());
    }
}

// The decoded JSON arguments of a body with `kInjected` leading injected
// parameters, one slot per key.
template <class Args, std::size_t kInjected, class Keys>
struct DecodedArguments;
template <class Args, std::size_t kInjected, std::size_t... Key>
struct DecodedArguments<Args, kInjected, std::index_sequence<Key...>> {
    using type = std::tuple<std::optional<std::decay_t<std::tuple_element_t<kInjected + Key, Args>>>...>;
};

// Reads the JSON arguments one at a time in key order, stopping at the first
// failure, whose argument error it leaves in `failure` (none: all read).
template <class Args, std::size_t kInjected, std::size_t... Key>
typename DecodedArguments<Args, kInjected, std::index_sequence<Key...>>::type read_arguments(
    const Request& request, const std::array<const char*, sizeof...(Key)>& keys, std::index_sequence<Key...>,
    std::optional<std::string>& failure) {
    [[maybe_unused]] typename DecodedArguments<Args, kInjected, std::index_sequence<Key...>>::type values;
    (read_one<Key, kInjected, Args>(request, keys[Key], values, failure), ...);
    return values;
}

template <class F, class Args, std::size_t... Inj, std::size_t... Key>
void invoke_body(const F& body, Request& request, const std::array<const char*, sizeof...(Key)>& keys,
                 std::index_sequence<Inj...>, std::index_sequence<Key...> key_sequence) {
    constexpr std::size_t kInjected = sizeof...(Inj);
    std::optional<std::string> failure;
    [[maybe_unused]] auto values = read_arguments<Args, kInjected>(request, keys, key_sequence, failure);
    if (failure) {
        request.respond(Reply::failure(std::move(*failure), ErrorKind::RefusedInput));
        return;
    }
    request.respond(to_reply(body(take_injected<std::tuple_element_t<Inj, Args>>(request)...,
                                  std::move(*std::get<Key>(values))...)));
}

// The key and decoded type of each JSON argument.
template <class Args, std::size_t kInjected, std::size_t... Key>
std::vector<ArgumentSpec> argument_specs(const std::array<const char*, sizeof...(Key)>& keys,
                                         std::index_sequence<Key...>) {
    return {ArgumentSpec{keys[Key], json::type_text<std::decay_t<std::tuple_element_t<kInjected + Key, Args>>>()}...};
}

}  // namespace detail

// Declares a command: its name, where it runs, its JSON keys in order, and its
// body. The body's leading parameter `AppHandle&`, when it has one, is
// injected; the rest are read from the keys with json::Decode. The body
// answers a Result<T>, a Status, or a plain value (bodies that cannot fail).
//
//   command("convert_to_mp3", RunsOn::Main, {"wavPath"},
//           [](AppHandle& app, std::string wav) { return convert_to_mp3(app, wav); })
template <class F, std::size_t N>
CommandSpec command(std::string name, RunsOn runs_on, const char* const (&keys)[N], F body) {
    using Sig = detail::Signature<F>;
    using Args = typename Sig::Args;
    constexpr std::size_t kInjected = detail::injected_count<Args>();
    static_assert(std::tuple_size_v<Args> == kInjected + N, "one key per non-injected parameter");
    std::array<const char*, N> key_array{};
    for (std::size_t i = 0; i < N; ++i) key_array[i] = keys[i];
    auto check = [key_array](const Request& request) -> std::optional<std::string> {
        std::optional<std::string> failure;
        detail::read_arguments<Args, kInjected>(request, key_array, std::make_index_sequence<N>{}, failure);
        return failure;
    };
    std::vector<ArgumentSpec> arguments = detail::argument_specs<Args, kInjected>(key_array, std::make_index_sequence<N>{});
    return CommandSpec{std::move(name), runs_on, std::move(arguments),
                       detail::outcome_type_text<typename Sig::Return>(),
                       [body = std::move(body), key_array](Request& request) {
                           detail::invoke_body<F, Args>(body, request, key_array,
                                                        std::make_index_sequence<kInjected>{},
                                                        std::make_index_sequence<N>{});
                           detail::wipe_strings(request.args);
                       },
                       std::move(check)};
}

// A command without JSON keys.
template <class F>
CommandSpec command(std::string name, RunsOn runs_on, F body) {
    using Args = typename detail::Signature<F>::Args;
    static_assert(std::tuple_size_v<Args> == detail::injected_count<Args>(), "no keys given");
    return CommandSpec{std::move(name), runs_on, {},
                       detail::outcome_type_text<typename detail::Signature<F>::Return>(),
                       [body = std::move(body)](Request& request) {
                           detail::invoke_body<F, Args>(body, request, std::array<const char*, 0>{},
                                                        std::make_index_sequence<std::tuple_size_v<Args>>{},
                                                        std::make_index_sequence<0>{});
                       },
                       [](const Request&) -> std::optional<std::string> { return std::nullopt; }};
}

}  // namespace tavimor
