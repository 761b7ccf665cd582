// Result<T>: a value or an error (a text, its kind and its detail). Errors
// cross module boundaries as values; exceptions stay inside the module that
// raised them.
//
// An error (`Err`) is
// - a text, for people: what went wrong, in its context;
// - a kind (`ErrorKind`: failed, timed out, unauthorized, refused input;
//   failed unless given), for code: callers decide on the kind, never on
//   the text, which may be reworded;
// - a detail: the failure without the context the text puts around it (the
//   text itself unless given), for a caller that words a context of its
//   own: it puts the detail into its own text rather than cutting a text
//   apart.
// Kind and detail travel beside the text through the registry and the
// bridge (a reply's "errorKind" and "errorDetail") to the page, where
// `invoke` rejects with a `CommandError` (frontend/src/lib/bridge.ts:
// `.message` the text, `.kind` the kind, `.detail` the detail).
//
// Making and passing on an error:
// - a new error gets its kind where it is made:
//   `return Err("The server did not answer within 3 seconds", ErrorKind::TimedOut);`
//   (an error made because a bound ran out is TimedOut, and its text names
//   the bound in force);
// - `err(r)` forwards the error of `r` with its text, kind and detail:
//   `if (!body) return err(body);`
// - `err(r, "new text")` rewords it: the kind is kept and the old detail (or
//   text) becomes the detail: `return err(reply, "Upload failed: " + reply.error());`
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavimor {

// What kind of failure an error is. Callers decide on the kind, never on the
// text: the text is for people and may be reworded. The kind travels with the
// text through the registry and the bridge to the page ("errorKind").
enum class ErrorKind {
    Failed,        // anything not named below
    TimedOut,      // a bound on a wait passed before the other side answered
    Unauthorized,  // the other side refused the credentials (e.g. HTTP 401)
    RefusedInput,  // the caller's input was refused (arguments, paths, requests)
};

// The kind's name on the wire: "failed", "timed_out", "unauthorized", "refused_input".
constexpr const char* error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::TimedOut: return "timed_out";
        case ErrorKind::Unauthorized: return "unauthorized";
        case ErrorKind::RefusedInput: return "refused_input";
        case ErrorKind::Failed: break;
    }
    return "failed";
}

// Marks a failure when constructing a Result: `return Err("Failed to ...");`,
// or with a kind: `return Err("timed out", ErrorKind::TimedOut);`.
//
// The detail is the failure in its own words, without the context the text
// puts around it (where it happened, what was being done): what a caller
// that words a context of its own puts after it, so that no caller cuts a
// text apart. Empty: the whole text is the detail. It travels with the text
// and the kind to the page ("errorDetail").
struct Err {
    std::string text;
    ErrorKind kind = ErrorKind::Failed;
    std::string detail;
    explicit Err(std::string t, ErrorKind k = ErrorKind::Failed, std::string d = {})
        : text(std::move(t)), kind(k), detail(std::move(d)) {}
    // The detail, or the text when there is none.
    const std::string& detail_or_text() const { return detail.empty() ? text : detail; }
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Err error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(data_).text; }
    ErrorKind error_kind() const { return std::get<1>(data_).kind; }
    // The error's detail, or its text when it has none.
    const std::string& error_detail() const { return std::get<1>(data_).detail_or_text(); }

private:
    std::variant<T, Err> data_;
};

// A Result without a value: success or an error.
struct Unit {};
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Unit) {}
    Result(Err error) : failed_(true), error_(std::move(error)) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.text; }
    ErrorKind error_kind() const { return error_.kind; }
    const std::string& error_detail() const { return error_.detail_or_text(); }

private:
    bool failed_ = false;
    Err error_{std::string()};
};

using Status = Result<void>;

// Forwards the failure of `failed` (a Result or Status that holds an error),
// text, kind and detail, as the failure of the caller's own Result:
// `if (!body) return err(body);`
template <class R>
Err err(const R& failed) {
    Err forwarded(failed.error(), failed.error_kind());
    if (failed.error_detail() != failed.error()) forwarded.detail = failed.error_detail();
    return forwarded;
}

// The failure of `failed` with its text reworded, its kind kept and its
// detail (or its text, when it had none) as the detail:
// `return err(reply, "Upload failed: " + reply.error());`
template <class R>
Err err(const R& failed, std::string text) {
    return Err(std::move(text), failed.error_kind(), failed.error_detail());
}

}  // namespace tavimor
