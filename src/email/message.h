// Builds the HTML e-mail that send_smtp_email submits (GMime does the header
// and body encoding).
#pragma once

#include <string>
#include <vector>

#include "email/mailbox.h"
#include "lib/result.h"

namespace tavimor::email {

struct OutgoingMessage {
    std::string data;                      // the whole message, CRLF line ends
    std::string envelope_from;             // the From address
    std::vector<std::string> envelope_to;  // the To addresses, in order
};

// The message: From, all of `to` in To, Subject, Date, Message-ID,
// MIME-Version and "text/html; charset=utf-8". The body is `body_html` with
// every line end made CRLF (the last line's included), in 7bit,
// quoted-printable or base64, whichever carries it unchanged and most
// compactly. Names and the subject are encoded
// (RFC 2047) where needed, so no header carries a raw line break.
// Fails with "missing destination address, invalid envelope" when `to` is
// empty. Any thread; does not block.
Result<OutgoingMessage> build_html_message(const Mailbox& from, const std::vector<Mailbox>& to,
                                           const std::string& subject, const std::string& body_html);

}  // namespace tavimor::email
