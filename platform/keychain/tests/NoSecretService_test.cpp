// A session without a Secret Service (the bus address leads nowhere): the keychain is missing,
// which the account code takes as a build without one and so falls back to its file.
#include <gtest/gtest.h>

#include "SecretServiceKeychain.h"

namespace ostrel::platform {
namespace {

TEST(SecretServiceKeychain, WithoutASecretServiceEveryCallAnswersMissingEntitlement) {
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
}

}  // namespace
}  // namespace ostrel::platform
