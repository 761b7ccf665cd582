// Header values that carry text from outside (the subject, display names)
// written so that no mail reader can take them for anything but that text:
// plain where the text is plain ASCII words that hold no "=?", otherwise
// RFC 2047 "B" encoded words of whole UTF-8 characters, each at most 75
// characters long. Values are folded at blanks between words, so no line
// carries text at column 0, and no line grows past 78 characters unless a
// plain word alone is longer. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "email/mailbox.h"

namespace tavimor::email {

// The folded value of an unstructured header (Subject) named `name`, without
// the name, the colon or the line end; continuation lines are introduced by
// "\n ". Decodes to exactly `text`.
std::string unstructured_value(std::string_view name, std::string_view text);

// The folded value of an address header (From, To) named `name`: the
// mailboxes separated by ", ", each a bare address when it has no display
// name, else the name (an atom sequence, a quoted string, or encoded words)
// and the address in angle brackets. Same line rules as above.
std::string address_list_value(std::string_view name, const std::vector<Mailbox>& mailboxes);

}  // namespace tavimor::email
