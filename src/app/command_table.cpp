// The routing table: every module's commands, concatenated in routing order.
// A name missing here is answered "Command X not found".
#include "app/command_table.h"

#include <iterator>

#include "ai/commands.h"
#include "apps/commands.h"
#include "audio_tools/commands.h"
#include "auth/commands.h"
#include "email/commands.h"
#include "lib/commands.h"
#include "recorder/commands.h"
#include "secrets/commands.h"

namespace tavimor {

// A function-local static, so its construction is thread-safe. The recorder that the table's
// commands use is the same one that command_library.cpp queries for recording_open and
// stop_recording.
recorder::Recorder& app_recorder() {
    static recorder::Recorder recorder;
    return recorder;
}

const std::vector<CommandSpec>& command_table() {
    // The lambda runs once, on the first call, and its construction is thread-safe. Specs are
    // moved in module order, so ground_commands come first in routing.
    static const std::vector<CommandSpec> table = [] {
        std::vector<CommandSpec> all;
        const auto add = [&all](std::vector<CommandSpec> specs) {
            all.insert(all.end(), std::make_move_iterator(specs.begin()), std::make_move_iterator(specs.end()));
        };
        add(ground_commands());
        add(recorder::commands(app_recorder()));
        add(audio_tools::commands());
        add(ai::commands());
        add(apps::commands());
        add(email::commands());
        add(auth::commands());
        add(secrets::commands());
        return all;
    }();
    return table;
}

// The first request builds the table if nothing has asked for it yet.
bool command_handler(Request request) { return dispatch_command(command_table(), std::move(request)); }

}  // namespace tavimor
