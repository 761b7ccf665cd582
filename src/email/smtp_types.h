// The arguments of send_smtp_email: the SMTP settings and the message, as the
// page sends them, and how they are read from JSON.
//
// Each record reads from a JSON object (members that name no field are
// ignored) or from an array of its values in declaration order. A value of the
// wrong type is reported before any missing field; among missing required
// fields the first in declaration order is reported. A mistyped password is
// named by its kind alone ("invalid type: integer, expected a string"), so
// that the error shown to the user never quotes it. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_decode.h"

namespace tavimor::email {

struct SmtpConfig {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string password;
    std::string sender_email;
    std::optional<std::string> sender_name;  // absent or null: no display name
};

struct EmailMessage {
    std::vector<std::string> to;  // one recipient mailbox per element
    std::string subject;
    std::string body_html;
};

Result<SmtpConfig> read_smtp_config(const Json& value);
Result<EmailMessage> read_email_message(const Json& value);

}  // namespace tavimor::email

namespace tavimor::json {

template <>
struct Decode<email::SmtpConfig> {
    static std::string expected() { return "struct SmtpConfig"; }
    static Result<email::SmtpConfig> from(const Json& v) { return email::read_smtp_config(v); }
};

template <>
struct Decode<email::EmailMessage> {
    static std::string expected() { return "struct EmailMessage"; }
    static Result<email::EmailMessage> from(const Json& v) { return email::read_email_message(v); }
};

}  // namespace tavimor::json
