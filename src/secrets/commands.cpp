#include "secrets/commands.h"

#include "secrets/secret_store.h"

namespace tavimor::secrets {

std::vector<CommandSpec> commands() {
    return {
        command("save_secret", RunsOn::Runtime, {"name", "value"},
                [](std::string name, Json value) -> Status {
                    // Read as any JSON value so that a mistyped value is not
                    // quoted in the argument error: it may be a secret.
                    if (!value.is_string()) {
                        return Err(detail::argument_error("value", "save_secret",
                                                          "invalid type: " + json_kind(value) + ", expected a string"),
                                   ErrorKind::RefusedInput);
                    }
                    return save_secret(name, std::move(value.get_ref<std::string&>()));
                }),
        command("read_secret", RunsOn::Runtime, {"name"}, [](std::string name) { return read_secret(name); }),
        command("delete_secret", RunsOn::Runtime, {"name"}, [](std::string name) { return delete_secret(name); }),
    };
}

}  // namespace tavimor::secrets
