/*
 * Offers one command, get_running_apps, which runs on the main thread and answers the running
 * applications.
 */
#include "apps/commands.h"

#include "apps/running_apps.h"

namespace tavimor::apps {

std::vector<CommandSpec> commands() {
    return {
        command("get_running_apps", RunsOn::Main, [](AppHandle& app) { return get_running_apps(app); }),
    };
}

}  // namespace tavimor::apps
