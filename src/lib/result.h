// Result<T>: a value or an error text. Errors cross module boundaries as values;
// exceptions stay inside the module that raised them.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavimor {

// Marks a failure when constructing a Result: `return Err("Failed to ...");`
struct Err {
    std::string text;
    explicit Err(std::string t) : text(std::move(t)) {}
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Err error) : data_(std::in_place_index<1>, std::move(error.text)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(data_); }

private:
    std::variant<T, std::string> data_;
};

// A Result without a value: success or an error text.
struct Unit {};
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Unit) {}
    Result(Err error) : failed_(true), error_(std::move(error.text)) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    bool failed_ = false;
    std::string error_;
};

using Status = Result<void>;

// Forwards the failure of `failed` (a Result or Status that holds an error)
// as the failure of the caller's own Result: `if (!body) return err(body);`
template <class R>
Err err(const R& failed) {
    return Err(failed.error());
}

}  // namespace tavimor
