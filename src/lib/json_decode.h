// Typed decoding of JSON values with the error texts of the argument reader:
// "invalid type: <found>, expected <wanted>", "invalid value: ...",
// "missing field `k`", "invalid length N, expected ...".
//
// Decode<T>::from(value) converts one value. Supported: std::string, bool,
// unsigned and signed integers, double, std::optional<T> (null reads as none),
// std::vector<T>, Json (pass-through) and records declared with RecordDecoder.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace tavimor::json {

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "sequence", "map" (the texts of the JSON reader).
std::string describe_found(const Json& value);
// The same without the value: "string", "integer", "floating point",
// "boolean", "null", "sequence", "map".
std::string found_kind(const Json& value);
// Rust-style shortest round-trip text of a double, always with a decimal
// point or exponent ("1.0", "10.5", "1e300").
std::string float_text(double value);

std::string invalid_type(const Json& found, const std::string& wanted);
std::string invalid_value(const Json& found, const std::string& wanted);

// Debug-style quoting of a text: double quotes, backslashes and control
// characters escaped, everything else as it stands ("a\"b" for a"b).
std::string debug_quoted(const std::string& text);

// The value at which the latest decode failure on this thread arose, so that
// a reader of JSON text can name its line and column. `at_start` marks a
// sequence or map of the wrong type, which is reported where it begins; every
// other failure is reported where its value ends. Decoding itself never
// reads it. invalid_type and invalid_value note their value; RecordDecoder
// notes the record for a missing field or a wrong length.
struct FailureSite {
    const Json* value = nullptr;
    bool at_start = false;
};
FailureSite& failure_site();  // this thread's
inline void note_failure(const Json& value, bool at_start) { failure_site() = FailureSite{&value, at_start}; }

template <class T, class = void>
struct Decode;

template <>
struct Decode<std::string> {
    static std::string expected() { return "a string"; }
    static Result<std::string> from(const Json& v) {
        if (!v.is_string()) return Err(invalid_type(v, expected()));
        return v.get<std::string>();
    }
};

template <>
struct Decode<bool> {
    static std::string expected() { return "a boolean"; }
    static Result<bool> from(const Json& v) {
        if (!v.is_boolean()) return Err(invalid_type(v, expected()));
        return v.get<bool>();
    }
};

template <>
struct Decode<Json> {
    static std::string expected() { return "any valid JSON value"; }
    static Result<Json> from(const Json& v) { return v; }
};

template <>
struct Decode<double> {
    static std::string expected() { return "f64"; }
    static Result<double> from(const Json& v) {
        if (!v.is_number()) return Err(invalid_type(v, expected()));
        return v.get<double>();
    }
};

// The integer type's name as the reader reports it: "u8", "u16", "u32",
// "u64", "i8", ... .
template <class T>
std::string integer_name() {
    return std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
}

template <class T>
struct Decode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static std::string expected() { return integer_name<T>(); }
    static Result<T> from(const Json& v) {
        if (v.is_number_unsigned()) {
            const auto n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return Err(invalid_value(v, expected()));
            return static_cast<T>(n);
        }
        if (v.is_number_integer()) {
            const auto n = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (n < 0) return Err(invalid_value(v, expected()));
                if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    return Err(invalid_value(v, expected()));
            } else {
                if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                    return Err(invalid_value(v, expected()));
            }
            return static_cast<T>(n);
        }
        return Err(invalid_type(v, expected()));
    }
};

template <class T>
struct Decode<std::optional<T>> {
    static std::string expected() { return "option"; }
    static Result<std::optional<T>> from(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = Decode<T>::from(v);
        if (!inner) return err(inner);
        return std::optional<T>(std::move(inner).value());
    }
};

template <class T>
struct Decode<std::vector<T>> {
    static std::string expected() { return "a sequence"; }
    static Result<std::vector<T>> from(const Json& v) {
        if (!v.is_array()) return Err(invalid_type(v, expected()));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto item = Decode<T>::from(element);
            if (!item) return err(item);
            out.push_back(std::move(item).value());
        }
        return out;
    }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// The JSON a Decode<T> accepts, written as a TypeScript type: "string",
// "boolean", "number", "unknown" (any value), "object" (a record),
// "T[]" (a sequence) and "T | null | undefined" (an optional value, which
// reads null and an absent key as none). The command table the build writes
// for the page's checks holds these texts.
template <class T>
std::string type_text() {
    if constexpr (std::is_same_v<T, std::string>) {
        return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
        return "number";
    } else if constexpr (std::is_same_v<T, Json>) {
        return "unknown";
    } else if constexpr (IsOptional<T>::value) {
        return type_text<typename T::value_type>() + " | null | undefined";
    } else if constexpr (IsVector<T>::value) {
        const std::string element = type_text<typename T::value_type>();
        return (element.find(' ') == std::string::npos ? element : "(" + element + ")") + "[]";
    } else {
        return "object";
    }
}

// Declares how a record reads from JSON: from an object (members that no
// field names are skipped; a required field that is absent is
// "missing field `k`"; an optional field absent or null reads as none) or
// from an array of its fields in declaration order.
//
//   static const auto decoder = RecordDecoder<SmtpConfig>("SmtpConfig")
//       .field("host", &SmtpConfig::host) ...;
//   Result<SmtpConfig> r = decoder.decode(value);
template <class R>
class RecordDecoder {
public:
    explicit RecordDecoder(std::string name) : name_(std::move(name)) {}

    template <class T>
    RecordDecoder& field(std::string key, T R::*member) {
        Field f;
        f.key = std::move(key);
        f.required = !IsOptional<T>::value;
        f.assign = [member](R& record, const Json& v) -> Status {
            auto decoded = Decode<T>::from(v);
            if (!decoded) return err(decoded);
            record.*member = std::move(decoded).value();
            return {};
        };
        fields_.push_back(std::move(f));
        return *this;
    }

    // "struct Name"
    std::string expected() const { return "struct " + name_; }

    Result<R> decode(const Json& v) const {
        R record{};
        if (v.is_object()) {
            for (const auto& f : fields_) {
                auto it = v.find(f.key);
                if (it == v.end()) {
                    if (f.required) {
                        note_failure(v, false);
                        return Err("missing field `" + f.key + "`");
                    }
                    continue;
                }
                if (auto s = f.assign(record, *it); !s) return err(s);
            }
            return record;
        }
        if (v.is_array()) {
            const std::size_t n = v.size();
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                if (i >= n) {
                    note_failure(v, false);
                    return Err("invalid length " + std::to_string(i) + ", expected " + expected() + " with " +
                               std::to_string(fields_.size()) + (fields_.size() == 1 ? " element" : " elements"));
                }
                if (auto s = fields_[i].assign(record, v[i]); !s) return err(s);
            }
            if (n > fields_.size()) {
                note_failure(v, false);
                return Err("invalid length " + std::to_string(n) + ", expected fewer elements in array");
            }
            return record;
        }
        return Err(invalid_type(v, expected()));
    }

    const std::string& name() const { return name_; }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& f : fields_) out.push_back(f.key);
        return out;
    }

private:
    struct Field {
        std::string key;
        bool required = true;
        std::function<Status(R&, const Json&)> assign;
    };
    std::string name_;
    std::vector<Field> fields_;
};

// A record type opts in by providing `static const RecordDecoder<R>& decoder();`.
template <class R>
struct Decode<R, std::void_t<decltype(R::decoder())>> {
    static std::string expected() { return R::decoder().expected(); }
    static Result<R> from(const Json& v) { return R::decoder().decode(v); }
};

}  // namespace tavimor::json
