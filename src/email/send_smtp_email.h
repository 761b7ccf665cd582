// send_smtp_email: one HTML e-mail through the user's SMTP server, on a
// transport made for this call and dropped when it answers.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "email/smtp_types.h"
#include "lib/result.h"

namespace tavimor::email {

struct SendOptions {
    // Where the progress lines go; standard output when null.
    std::ostream* progress = nullptr;
    // Tests only: trust this CA file instead of the system trust store.
    std::optional<std::filesystem::path> trusted_ca_file;
};

// Builds the message, connects (port 465: implicit TLS; any other port:
// STARTTLS required), authenticates and submits it within 15 seconds.
// Answers "Email sent successfully", or an error text: a mailbox parser's
// text, "missing destination address, invalid envelope", "TLS Params error:
// ...", "Failed to send: <client error>. (Check Host/Port/Password)" (whose
// detail is the text after "Failed to send: ") or the time-out text (of kind
// TimedOut). Prints its progress lines as it goes.
// Runtime worker; blocks up to the 15 seconds on the network; takes no lock.
Result<std::string> send_smtp_email(const SmtpConfig& config, const EmailMessage& message,
                                    const SendOptions& options = {});

}  // namespace tavimor::email
