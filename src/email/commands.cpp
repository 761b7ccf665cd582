#include "email/commands.h"

#include "email/send_smtp_email.h"

namespace tavimor::email {

std::vector<CommandSpec> commands() {
    return {
        command("send_smtp_email", RunsOn::Runtime, {"config", "message"},
                [](AppHandle&, SmtpConfig config, EmailMessage message) { return send_smtp_email(config, message); }),
    };
}

}  // namespace tavimor::email
