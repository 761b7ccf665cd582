// The argument decoding of every registered command: the input is read as the
// page's arguments and checked against each command of the table, as JSON
// and as a bytes payload. No body runs.
#include <string>

#include "fuzz_support.h"
#include "lib/json_text.h"
#include "app/command_table.h"
#include "lib/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavimor;
    auto args = json::parse_text(fuzz::as_text(data, size), json::Limits{127, 100000});
    if (!args) return 0;
    for (const auto& spec : command_table()) {
        for (bool bytes : {false, true}) {
            Request request;
            request.command = spec.name;
            request.args = *args;
            request.bytes_payload = bytes;
            auto failure = spec.check_arguments(request);
            if (failure) {
                fuzz::require(failure->rfind("invalid args `", 0) == 0, "an argument error names its key");
                fuzz::require(failure->find("for command `" + spec.name + "`: ") != std::string::npos,
                              "an argument error names its command");
            }
        }
    }
    return 0;
}
