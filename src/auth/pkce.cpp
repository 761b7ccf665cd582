/*
 * Produces the PKCE verifier, its S256 challenge and the sign-in state as unpadded base64url text,
 * using OpenSSL's random bytes and SHA-256.
 */
#include "auth/pkce.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

namespace tavimor::auth {

std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // This is the exact unpadded length: 32 bytes give (128 + 2) / 3 = 43, and 16 bytes give 22.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Each full group of 3 bytes becomes 4 characters of 6 bits each, high bits first.
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // A tail of 1 byte yields 2 characters and a tail of 2 bytes yields 3, with no '=' padding;
    // for 32 bytes, 10 groups give 40 characters and the 2-byte tail gives 3 more.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
    }
    return out;
}

Result<std::string> random_base64url(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // RAND_bytes answers 1 on success; on failure the first queued OpenSSL error text goes into
    // the message, cut to the 256-byte buffer.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return Err(std::string("Failed to draw random bytes: ") + text);
    }
    return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string s256_challenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<Pkce> make_pkce() {
    auto verifier = random_base64url(32);
    if (!verifier) return err(verifier);
    Pkce pkce;
    // The challenge is taken from the verifier's text before the verifier is moved out of the
    // result.
    pkce.challenge = s256_challenge(*verifier);
    pkce.verifier = std::move(verifier).value();
    return pkce;
}

Result<std::string> make_state() { return random_base64url(16); }

}  // namespace tavimor::auth
