// The per-sign-in secrets of the authorization-code flow with PKCE (S256):
// the code verifier, its challenge and the state, drawn from OpenSSL's
// cryptographic random source. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tavimor::auth {

// Unpadded base64url ("A-Z a-z 0-9 - _", no "=").
std::string base64url(std::string_view bytes);

// `count` bytes from the cryptographic random source, in unpadded base64url.
Result<std::string> random_base64url(std::size_t count);

// The S256 challenge of `verifier`: the SHA-256 digest of its text, in unpadded base64url.
std::string s256_challenge(const std::string& verifier);

struct Pkce {
    std::string verifier;   // 32 random bytes, 43 characters
    std::string challenge;  // 43 characters
};

Result<Pkce> make_pkce();

// 16 random bytes, 22 characters.
Result<std::string> make_state();

}  // namespace tavimor::auth
