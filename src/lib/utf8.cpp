/*
 * Checks, repairs and cuts UTF-8 text. sequence_length judges one sequence against the well-formed
 * byte ranges; is_valid walks the text through it and stops at the first ill-formed sequence,
 * while lossy puts U+FFFD there instead. prefix_chars and prefix_bytes cut text by lead and
 * continuation bytes alone, without validating.
 */
#include "lib/utf8.h"

namespace tavimor::utf8 {
namespace {

// Length of the valid sequence starting at text[i], or 0 when ill-formed;
// `consumed` receives the length of the maximal invalid subpart then.
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t& consumed) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    consumed = 1;
    if (lead < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // E0 needs a second byte from A0, refusing overlong forms; ED caps it at 9F, refusing
        // surrogates.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        // F0 from 90 refuses overlong forms; F4 up to 8F keeps code points at most U+10FFFF.
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A sequence the text ends inside is ill-formed; consumed keeps the bytes that matched, so
        // a trailing E2 82 gives consumed 2 and one replacement.
        if (i + k >= text.size()) return 0;
        const unsigned char c = byte(i + k);
        const unsigned char min = (k == 1) ? lo : 0x80;
        const unsigned char max = (k == 1) ? hi : 0xBF;
        if (c < min || c > max) return 0;
        consumed = k + 1;
    }
    return need + 1;
}

}  // namespace

bool is_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t consumed;
        const std::size_t n = sequence_length(text, i, consumed);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t consumed;
        const std::size_t n = sequence_length(text, i, consumed);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // F0 80 gives two replacements: 80 is below F0's lower bound of 90, so F0 goes alone,
            // then 80.
            i += consumed;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view prefix_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < max_chars) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A character the text ends inside is left out.
        if (i + n > text.size()) break;
        i += n;
        ++count;
    }
    return text.substr(0, i);
}

std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[cut] is the first byte left out; while it continues a character,
    // that character started inside the prefix and goes with it.
    std::size_t cut = max_bytes;
    const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    // With max_bytes 5 on "abcd" plus a three-byte character, text[5] continues, so cut becomes 4
    // and the character is left out whole.
    for (int back = 0; back < 3 && cut > 0 && continues(cut); ++back) --cut;
    return text.substr(0, cut);
}

}  // namespace tavimor::utf8
