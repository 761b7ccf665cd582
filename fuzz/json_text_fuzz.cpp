// The JSON text reader: generic reading (every accepted text writes out and
// reads back as the same value) and typed decoding with located failures.
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lib/json_text.h"

namespace {

struct Probe {
    std::string name;
    std::optional<std::vector<std::uint32_t>> counts;
    std::optional<bool> flag;
    double ratio = 0;
    static const tavimor::json::RecordDecoder<Probe>& decoder() {
        static const auto d = tavimor::json::RecordDecoder<Probe>("Probe")
                                  .field("name", &Probe::name)
                                  .field("counts", &Probe::counts)
                                  .field("flag", &Probe::flag)
                                  .field("ratio", &Probe::ratio);
        return d;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavimor;
    const std::string_view text = fuzz::as_text(data, size);
    auto value = json::parse_text(text);
    if (value) {
        // Accepted text is valid UTF-8 throughout, so writing it cannot throw.
        const std::string written = value->dump();
        auto again = json::parse_text(written);
        fuzz::require(again.ok(), "written JSON reads back");
        fuzz::require(*again == *value, "written JSON reads back as the same value");
    } else {
        fuzz::require(value.error().find(" at line ") != std::string::npos, "a failure names its position");
    }
    auto typed = json::decode_text<Probe>(text);
    if (!typed) fuzz::require(typed.error().find(" at line ") != std::string::npos, "a typed failure names its position");
    (void)json::decode_text<std::vector<Json>>(text);
    return 0;
}
