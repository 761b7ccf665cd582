// JSON reader cost of wide objects: the time to read one object of N members
// as a ratio to the time to read an array of the same N values (the
// reference, measured in the same run). A reader linear in its input keeps
// the ratio about the same for every N; one that searches an object's
// members at each insertion sees it grow with N.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "lib/json_text.h"

namespace {

std::string wide_object(std::size_t n) {
    std::string out = "{";
    for (std::size_t k = 0; k < n; ++k) out += (k ? ",\"m" : "\"m") + std::to_string(k) + "\":" + std::to_string(k);
    return out + "}";
}

std::string wide_array(std::size_t n) {
    std::string out = "[";
    for (std::size_t k = 0; k < n; ++k) out += (k ? ",\"m" : "\"m") + std::to_string(k) + "\"," + std::to_string(k);
    return out + "]";
}

// Best of `rounds` reads, in seconds.
double best_read(const std::string& text, int rounds) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        auto value = tavimor::json::parse_text(text);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!value) {
            std::fprintf(stderr, "read failed: %s\n", value.error().c_str());
            return -1;
        }
        best = std::min(best, took);
    }
    return best;
}

}  // namespace

int main() {
    std::printf("%10s %14s %14s %8s\n", "members", "object s", "array s", "ratio");
    for (std::size_t n : {25000u, 100000u, 400000u}) {
        // Alternating rounds, so that both see the same state of the allocator.
        const std::string object_text = wide_object(n), array_text = wide_array(n);
        double object = 1e30, array = 1e30;
        for (int round = 0; round < 5; ++round) {
            object = std::min(object, best_read(object_text, 1));
            array = std::min(array, best_read(array_text, 1));
        }
        std::printf("%10zu %14.4f %14.4f %8.2f\n", n, object, array, object / array);
    }
    return 0;
}
