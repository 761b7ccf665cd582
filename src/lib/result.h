// Result<T>: a value or an error (a text and its kind). Errors cross module
// boundaries as values; exceptions stay inside the module that raised them.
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
struct Err {
    std::string text;
    ErrorKind kind = ErrorKind::Failed;
    explicit Err(std::string t, ErrorKind k = ErrorKind::Failed) : text(std::move(t)), kind(k) {}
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

private:
    std::variant<T, Err> data_;
};

// A Result without a value: success or an error text.
struct Unit {};
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Unit) {}
    Result(Err error) : failed_(true), error_(std::move(error.text)), kind_(error.kind) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    ErrorKind error_kind() const { return kind_; }

private:
    bool failed_ = false;
    std::string error_;
    ErrorKind kind_ = ErrorKind::Failed;
};

using Status = Result<void>;

// Forwards the failure of `failed` (a Result or Status that holds an error),
// text and kind, as the failure of the caller's own Result:
// `if (!body) return err(body);`
template <class R>
Err err(const R& failed) {
    return Err(failed.error(), failed.error_kind());
}

// The failure of `failed` with its text reworded and its kind kept:
// `return err(reply, "Upload failed: " + reply.error());`
template <class R>
Err err(const R& failed, std::string text) {
    return Err(std::move(text), failed.error_kind());
}

}  // namespace tavimor
