// Helpers shared by the fuzz targets: the input as text, cut into fields,
// and a check that stops the run with a message when an invariant breaks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tavimor::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every zero byte into at most `count` fields (the last one
// keeps the rest, zero bytes included); missing fields are empty.
inline std::vector<std::string> fields(std::string_view input, std::size_t count) {
    std::vector<std::string> out;
    while (out.size() + 1 < count) {
        const std::size_t cut = input.find('\0');
        if (cut == std::string_view::npos) break;
        out.emplace_back(input.substr(0, cut));
        input.remove_prefix(cut + 1);
    }
    out.emplace_back(input);
    out.resize(count);
    return out;
}

// An invariant of the code under test: a failure prints `what` (and the
// `evidence`, when given) and aborts, so libFuzzer keeps the input as a crash
// reproducer.
inline void require(bool holds, const char* what, std::string_view evidence = {}) {
    if (holds) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    if (!evidence.empty()) std::fprintf(stderr, "---\n%.*s\n---\n", static_cast<int>(evidence.size()), evidence.data());
    std::abort();
}

}  // namespace tavimor::fuzz
