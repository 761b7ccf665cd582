// RFC 5322 mailboxes: "user@example.com" or "Display Name <user@example.com>"
// (RFC 6532: UTF-8 is allowed in names, user and domain).
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"

namespace tavimor::email {

struct Mailbox {
    std::string name;     // the display name's value (quotes removed); empty: none
    std::string address;  // "user@domain" as written, the user part possibly quoted
};

// Parses one mailbox. Errors, one of:
//   "Missing domain or user"   no "@", or nothing on one side of it
//   "Unbalanced angle bracket" "<" without ">" or the other way round
//   "Invalid email user"       the part before "@" is no dot-atom or quoted string
//   "Invalid email domain"     the part after "@" is no host name or address literal
//   "Invalid input"            anything else: text that is not valid UTF-8,
//                              control characters (line breaks included),
//                              specials in the display name, text after ">",
//                              an unterminated quoted string
// Pure; thread-safe.
Result<Mailbox> parse_mailbox(std::string_view text);

}  // namespace tavimor::email
