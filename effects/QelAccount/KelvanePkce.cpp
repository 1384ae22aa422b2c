/*
 * Makes the verifier and challenge pair for the web sign-in. Random bytes become text through
 * base64url, and that text is hashed and encoded the same way for the challenge.
 */
#include "KelvanePkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

namespace ostrel::account {

namespace {

constexpr size_t kVerifierBytes = 32;

bool fillFromKernel(unsigned char* bytes, size_t size) {
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled.
    while (filled < size) {
        const ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += size_t(got);
    }
    return true;
}

}  // namespace

std::string base64url(const unsigned char* bytes, size_t size) {
    // Room for the padded text and the terminating NUL that EVP_EncodeBlock writes: 32 bytes need
    // 44 + 1.
    std::vector<unsigned char> text(4 * ((size + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(text.data(), bytes, int(size));
    std::string out(reinterpret_cast<const char*>(text.data()), size_t(std::max(length, 0)));
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    out.erase(std::remove(out.begin(), out.end(), '='), out.end());
    return out;
}

std::optional<std::string> makeCodeVerifier() {
    std::array<unsigned char, kVerifierBytes> bytes{};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1 && !fillFromKernel(bytes.data(), bytes.size()))
        return std::nullopt;
    return base64url(bytes.data(), bytes.size());
}

std::string codeChallenge(const std::string& verifier) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Hashes the verifier's text, not the 32 bytes behind it. A failed digest gives an empty
    // string.
    if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    return base64url(digest.data(), length);
}

}  // namespace ostrel::account
