#include "auth/commands.h"

#include "auth/calendar.h"
#include "auth/sign_in.h"

namespace tavimor::auth {

std::vector<CommandSpec> commands() {
    return {
        command("start_auth_flow", RunsOn::Runtime, {"clientId"},
                [](AppHandle& app, std::string client_id) { return start_auth_flow(app, client_id); }),
        command("get_calendar_events", RunsOn::Runtime, {"token"},
                [](std::string token) { return get_calendar_events(token); }),
    };
}

}  // namespace tavimor::auth
