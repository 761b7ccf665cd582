/*
 * Walks the command table in routing order and turns each spec into a JSON record of its name, its
 * side, its keyed argument types and its answer type, all under one "commands" key.
 */
#include "lib/command_description.h"

namespace tavimor {

Json describe_commands(const std::vector<CommandSpec>& table) {
    Json commands = Json::array();
    for (const auto& spec : table) {
        Json arguments = Json::array();
        for (const auto& argument : spec.arguments) arguments.push_back({{"key", argument.key}, {"type", argument.type}});
        // Any runs_on value other than Main is written as "runtime".
        commands.push_back({{"name", spec.name},
                            {"runsOn", spec.runs_on == RunsOn::Main ? "main" : "runtime"},
                            {"arguments", std::move(arguments)},
                            {"answer", spec.answer}});
    }
    return {{"commands", std::move(commands)}};
}

}  // namespace tavimor
