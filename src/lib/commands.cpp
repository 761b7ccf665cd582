/*
 * Builds the ground library's command specs. The greeting runs on the main side and takes only a
 * name. The three text-file commands run on the runtime side, and their lambdas take the app
 * handle first, followed by the arguments named in their key lists.
 */
#include "lib/commands.h"

#include "lib/new_text_file.h"
#include "lib/text_files.h"

namespace tavimor {

// For "Ada" this answers "Hello, Ada! You've been greeted from C++!"; an empty name still answers,
// as "Hello, ! ...".
std::string greet(const std::string& name) { return "Hello, " + name + "! You've been greeted from C++!"; }

std::vector<CommandSpec> ground_commands() {
    return {
        command("greet", RunsOn::Main, {"name"}, [](std::string name) { return greet(name); }),
        command(
            "save_text_file", RunsOn::Runtime, {"path", "content"},
            [](AppHandle& app, std::string path, std::string content) { return save_text_file(app, path, content); }),
        command("save_new_text_file", RunsOn::Runtime, {"path", "content"},
                [](AppHandle& app, std::string path, std::string content) {
                    return save_new_text_file(app, path, content);
                }),
        command("read_log_file", RunsOn::Runtime, [](AppHandle& app) { return read_log_file(app); }),
    };
}

}  // namespace tavimor
