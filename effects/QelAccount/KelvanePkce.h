#pragma once
// Proof Key for Code Exchange (RFC 7636, challenge method S256) for the web sign-in: the code
// verifier from 32 bytes of the system's CSPRNG, and its challenge. OpenSSL does the randomness,
// the digest and the encoding. Any thread.
#include <cstddef>
#include <optional>
#include <string>

namespace ostrel::account {

// A new code verifier: 43 characters of the base64url alphabet, the encoding of 32 bytes from
// OpenSSL's RAND_bytes, or from getrandom() when that fails. None only when neither gives bytes;
// never from a seeded generator.
std::optional<std::string> makeCodeVerifier();

// The S256 challenge: base64url of the SHA-256 digest of the verifier's bytes (43 characters).
std::string codeChallenge(const std::string& verifier);

// base64url (RFC 4648 section 5) without the "=" padding.
std::string base64url(const unsigned char* bytes, size_t size);

}  // namespace ostrel::account
