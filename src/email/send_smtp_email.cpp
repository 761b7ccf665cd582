/*
 * Sends one HTML message over SMTP and turns the outcome into a result text, reporting progress to
 * options.progress or, without it, to standard output. The sender and every recipient are parsed,
 * and the message is built, before any transport is created. So a bad address or an empty
 * recipient list fails before a connection is attempted. Timeouts get their own text and
 * ErrorKind::TimedOut; every other send failure gets ErrorKind::Failed with a detail.
 */
#include "email/send_smtp_email.h"

#include <iostream>
#include <vector>

#include "email/mailbox.h"
#include "email/message.h"
#include "email/smtp_transport.h"
#include "lib/duration_text.h"

namespace tavimor::email {
namespace {

// The answer of a send that ran past `bound`: "Connection timed out after
// 15s. Try changing Port (465 vs 587) or check VPN/Firewall."
std::string timed_out_text(std::chrono::milliseconds bound) {
    return "Connection timed out after " + decimal_seconds(bound) +
           "s. Try changing Port (465 vs 587) or check VPN/Firewall.";
}

// ["a@example.com", "b@example.com"]
std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += json::debug_quoted(items[i]);
    }
    return out + "]";
}

// With a sender name, even an empty one: "Name <address>"; without: the
// address alone.
std::string from_text(const SmtpConfig& config) {
    // An empty sender name gives " <a@b>", which parse_mailbox trims and reads as a mailbox with
    // no name.
    if (!config.sender_name) return config.sender_email;
    return *config.sender_name + " <" + config.sender_email + ">";
}

}  // namespace

Result<std::string> send_smtp_email(const SmtpConfig& config, const EmailMessage& message, const SendOptions& options) {
    std::ostream& out = options.progress ? *options.progress : std::cout;
    out << "SMTP: Preparing to send email to " << debug_list(message.to) << std::endl;

    // Recipients are parsed in order, and the first one that fails returns its parse error
    // unchanged.
    auto from = parse_mailbox(from_text(config));
    if (!from) return err(from);
    std::vector<Mailbox> to;
    for (const auto& text : message.to) {
        auto recipient = parse_mailbox(text);
        if (!recipient) return err(recipient);
        to.push_back(std::move(recipient).value());
    }
    auto built = build_html_message(*from, to, message.subject, message.body_html);
    if (!built) return err(built);

    out << "SMTP: Connecting to " << config.host << ":" << config.port << "..." << std::endl;
    TransportSettings settings;
    settings.host = config.host;
    settings.port = config.port;
    settings.username = config.username;
    settings.password = config.password;
    // Port 465 gets implicit TLS; any other port, such as 587, leaves implicit_tls false.
    settings.implicit_tls = config.port == 465;
    settings.trusted_ca_file = options.trusted_ca_file;
    // bound is read before settings is moved into create, since the moved-from object must not be
    // read afterwards.
    const std::chrono::milliseconds bound = settings.bound;
    auto transport = SmtpTransport::create(std::move(settings));
    if (!transport) return err(transport);

    if (config.port == 465) out << "SMTP: Using Implicit TLS (Wrapper) for port 465" << std::endl;
    out << "SMTP: Sending..." << std::endl;
    const Status sent = transport->send(*built);
    if (sent) {
        out << "SMTP: Success!" << std::endl;
        return std::string("Email sent successfully");
    }
    // A timeout's own error text is replaced by the fixed hint built from the same bound the
    // transport used.
    if (sent.error_kind() == ErrorKind::TimedOut) {
        out << "SMTP: Timeout" << std::endl;
        return Err(timed_out_text(bound), ErrorKind::TimedOut);
    }
    out << "SMTP: Failed: " << sent.error() << std::endl;
    // The detail leaves out the lead, for a caller that puts its own words before it.
    const std::string detail = sent.error() + ". (Check Host/Port/Password)";
    // Example: the error "Authentication failed" gives "Failed to send: Authentication failed.
    // (Check Host/Port/Password)", and the detail is the same text without its first three words.
    return Err("Failed to send: " + detail, ErrorKind::Failed, detail);
}

}  // namespace tavimor::email
