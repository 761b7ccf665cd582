// Values that a test build takes from its environment in place of build
// settings (the AI service's and Microsoft's bases, answers to file dialogs,
// the CA that the SMTP server's certificate is checked against).
// Only a build with the CMake option TAVIMOR_TEST_AUTOMATION reads them; in
// the shipped build TAVIMOR_TEST_OVERRIDE is an empty value, so neither the
// variables' names nor any read of them is in the binary.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tavimor {

// The variable's value when it is set and not empty.
inline std::optional<std::string> read_test_override(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace tavimor

#if TAVIMOR_TEST_AUTOMATION
#define TAVIMOR_TEST_OVERRIDE(name) ::tavimor::read_test_override(name)
#else
#define TAVIMOR_TEST_OVERRIDE(name) std::optional<std::string>()
#endif
