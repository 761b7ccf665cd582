#include "email/commands.h"

#include "email/send_smtp_email.h"
#include "lib/test_overrides.h"

namespace tavimor::email {

std::vector<CommandSpec> commands() {
    return {
        command("send_smtp_email", RunsOn::Runtime, {"config", "message"},
                [](AppHandle&, SmtpConfig config, EmailMessage message) {
                    // The server's certificate is checked against the system's trust
                    // store; a test build may name the test CA's file instead.
                    SendOptions options;
                    if (auto ca = TAVIMOR_TEST_OVERRIDE("TAVIMOR_TEST_SMTP_CA_FILE")) options.trusted_ca_file = *ca;
                    return send_smtp_email(config, message, options);
                }),
    };
}

}  // namespace tavimor::email
