// The PKCE pieces: the published example of RFC 7636 (appendix B), the shape of new verifiers,
// and the URL-safe encoding where it differs from plain base64.
#include <gtest/gtest.h>

#include <set>

#include "KelvanePkce.h"

namespace ostrel::account {
namespace {

TEST(KelvanePkce, TheRfc7636ExampleGivesItsVerifierAndChallenge) {
    const unsigned char octets[32] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,  125, 216, 173, 187, 186,
                                      22,  212, 37,  77,  105, 214, 191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    const std::string verifier = base64url(octets, sizeof octets);
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(codeChallenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(KelvanePkce, TheUrlSafeAlphabetHasNoPadding) {
    const std::pair<std::vector<unsigned char>, const char*> cases[] = {
        {{}, ""},
        {{0xfb}, "-w"},
        {{0xfb, 0xff}, "-_8"},
        {{0xfb, 0xff, 0xbf}, "-_-_"},
        {{0x00, 0x00, 0x00, 0x00}, "AAAAAA"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64url(bytes.data(), bytes.size()), text);
}

TEST(KelvanePkce, EveryVerifierHas43UrlSafeCharactersAndNoTwoAreAlike) {
    std::set<std::string> seen;
    std::set<char> characters;
    for (int i = 0; i < 500; ++i) {
        const auto verifier = makeCodeVerifier();
        ASSERT_TRUE(verifier);
        ASSERT_EQ(verifier->size(), 43u) << *verifier;
        for (char c : *verifier) {
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << *verifier;
            characters.insert(c);
        }
        EXPECT_EQ(codeChallenge(*verifier).size(), 43u);
        seen.insert(*verifier);
    }
    EXPECT_EQ(seen.size(), 500u);
    // 500 x 256 random bits use the whole alphabet; a generator stuck on a few values would not.
    EXPECT_EQ(characters.size(), 64u);
}

}  // namespace
}  // namespace ostrel::account
