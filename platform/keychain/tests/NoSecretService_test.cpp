// A session without a Secret Service (the bus address leads nowhere): the keychain is missing,
// which the account code takes as a build without one and so falls back to its file.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "SecretServiceKeychain.h"

namespace ostrel::platform {
namespace {

TEST(SecretServiceKeychain, WithoutASecretServiceEveryCallAnswersMissingEntitlementAndSaysWhyOnce) {
    log::LogCapture log;
    SecretServiceKeychain k({"org.example.a", "org.example.shared"});
    const KeychainQuery q{"ostrel test", "account", std::nullopt};
    std::string data;
    std::vector<KeychainItem> items;
    EXPECT_EQ(k.copyData(q, data), errSecMissingEntitlement);
    EXPECT_EQ(k.copyItems(q, items), errSecMissingEntitlement);
    EXPECT_EQ(k.add(q, "x"), errSecMissingEntitlement);
    EXPECT_EQ(k.update(q, "x"), errSecMissingEntitlement);
    EXPECT_EQ(k.remove(q), errSecMissingEntitlement);
    EXPECT_EQ(k.add({"ostrel test", "account", std::nullopt, KeychainStore::fileItems}, "x"), errSecMissingEntitlement);
    EXPECT_EQ(k.removeReference("/org/freedesktop/secrets/collection/login/1"), errSecMissingEntitlement);
    // A second keychain object of the process finds the same: still one line.
    SecretServiceKeychain other({"org.example.b"});
    EXPECT_EQ(other.copyData(q, data), errSecMissingEntitlement);
    int said = 0;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.message.find("OSStatus"), std::string::npos) << line.message;
        if (line.message.find("no Secret Service answers on the session bus") !=
                std::string::npos &&
            line.message.find("file store") != std::string::npos)
            ++said;
    }
    EXPECT_EQ(said, 1) << "said once, with where the tokens go";
}

}  // namespace
}  // namespace ostrel::platform
