/*
 * Turns path texts and probe output into the audio tools' file names and numbers, with no shared
 * state. last_component serves path_extension. chunk_base serves both chunk_path and
 * chunk_path_pattern, so that the ffmpeg pattern and the names the code builds itself agree file
 * for file. parse_seconds reads a probed duration, chunk_count turns it into a number of chunks,
 * and duration_text prints a duration back without an exponent.
 */
#include "audio_tools/path_rules.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "lib/utf8.h"

namespace tavimor::audio_tools {

namespace {

// The last component of a path, skipping trailing "/" and "." steps; empty
// when there is none.
std::string_view last_component(std::string_view path) {
    // Each pass strips trailing slashes, then looks at the last step: "/a/b/./" becomes "/a/b/.",
    // whose "." step is dropped, leaving "/a/b" and so "b". "/" strips to empty and gives an empty
    // name. A lone "." is returned as it is.
    while (!path.empty()) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        const auto slash = path.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        // A "." step names the folder before it, except as the whole path.
        if (name == "." && slash != std::string_view::npos) {
            path = path.substr(0, slash);
            continue;
        }
        return name;
    }
    return {};
}

// Only the bytes of `text` are folded, and only A to Z, so `lower_suffix` must already be lower
// case; every other byte must match exactly.
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view lower_suffix) {
    if (text.size() < lower_suffix.size()) return false;
    const auto tail = text.substr(text.size() - lower_suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_suffix[i]) return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::string> path_extension(std::string_view path) {
    const std::string_view name = last_component(path);
    // A "." or ".." returned whole names no file, so it has no extension.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (!utf8::is_valid(name)) return std::nullopt;
    const auto dot = name.rfind('.');
    // dot == 0 is a leading-dot name such as ".hidden". A name such as "a." has its dot last and
    // gives an empty extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

std::optional<std::string> mp3_output_path(std::string_view wav_path) {
    // Unlike path_extension, this splits only at the last "/", so a path ending in "/" has an
    // empty name and gets none.
    const auto slash = wav_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? wav_path : wav_path.substr(slash + 1);
    // The name must be longer than the four suffix bytes, so a bare ".wav" is refused.
    if (name.size() <= 4 || !ends_with_ignoring_ascii_case(name, ".wav")) return std::nullopt;
    // Drops only the three letters, in whatever case, and keeps the dot: "Take 2.WAV" becomes
    // "Take 2." and then "Take 2.mp3".
    std::string out(wav_path.substr(0, wav_path.size() - 3));
    out += "mp3";
    return out;
}

namespace {

// The input path without a final lower-case ".mp3".
std::string_view chunk_base(std::string_view input_path) {
    // The comparison is case-sensitive, so "talk.MP3" keeps its suffix.
    if (input_path.size() >= 4 && input_path.substr(input_path.size() - 4) == ".mp3") input_path.remove_suffix(4);
    return input_path;
}

}  // namespace

std::string chunk_path(std::string_view input_path, std::uint64_t index) {
    return std::string(chunk_base(input_path)) + "_chunk_" + std::to_string(index) + ".mp3";
}

std::string chunk_path_pattern(std::string_view input_path) {
    std::string out;
    for (char c : chunk_base(input_path)) {
        out += c;
        // In the printf-style pattern "%%" stands for one "%": "a%b.mp3" gives
        // "a%%b_chunk_%d.mp3", whose file 0 is "a%b_chunk_0.mp3", the same as chunk_path gives.
        if (c == '%') out += '%';
    }
    return out + "_chunk_%d.mp3";
}

std::optional<double> parse_seconds(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    // from_chars takes no "+" sign; a decimal number may carry one.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    // "  +7\n" trims to "+7" and then "7". "+-3" keeps its "+", so parsing fails.
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The end check refuses trailing text such as "12s". An out-of-range text such as "1e400"
    // fails with an error code.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars accepts "inf" and "nan", so they are refused here.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::uint64_t chunk_count(double duration, std::uint64_t chunk_seconds, double frame_seconds) {
    if (chunk_seconds == 0) return 0;
    const double length = static_cast<double>(chunk_seconds);
    const double quotient = std::ceil(duration / length);
    // The negation also catches a NaN quotient.
    if (!(quotient > 0)) return 0;
    // 2^64 as a double: anything at or above it saturates.
    if (quotient >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    const auto count = static_cast<std::uint64_t>(quotient);
    // For duration 125, chunk 60 and frame 0.026: quotient 3, last piece 125 - 120 = 5, so 3
    // chunks. For 120.01 the last piece is 0.01, shorter than a frame, so the count is 2.
    const double last_piece = duration - (quotient - 1) * length;
    if (count > 1 && last_piece < frame_seconds) return count - 1;
    return count;
}

std::string duration_text(double seconds) {
    // Non-finite values get fixed words, as to_chars would not write them as a number.
    if (std::isnan(seconds)) return "NaN";
    if (std::isinf(seconds)) return seconds > 0 ? "inf" : "-inf";
    // Fixed notation without a precision gives the shortest text that reads
    // back as the same value; the largest doubles need 309 digits.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (ec != std::errc()) return std::to_string(seconds);
    return std::string(buffer, end);
}

}  // namespace tavimor::audio_tools
