#pragma once
// The keychain on the desktop's Secret Service (GNOME Keyring, KWallet's service, KeePassXC),
// through libsecret. Items carry the schema "org.ostrel.Keychain" with the attributes service,
// account, group and store ("protected" or "file"); new items go into the default collection.
// The service keeps their values encrypted at rest; this object keeps none of them.
//
// Statuses beyond the items' own: errSecMissingEntitlement when there is no Secret Service (no
// session bus, nobody owning the service name); errSecInteractionNotAllowed when it is there but
// cannot answer now (a locked collection, a refused prompt, no answer within D-Bus's time-out).
// A locked collection is never unlocked from here: that would put up a prompt and block.
// The first call that finds no Secret Service says so once per process (a notice naming the
// reason and that tokens are kept in the file store); callers need not log that status again.
#include <memory>
#include <string>
#include <vector>

#include "Keychain.h"

namespace ostrel::platform {

class SecretServiceKeychain final : public Keychain {
public:
    // `accessGroups`: the program's entitled groups, its default group first.
    explicit SecretServiceKeychain(std::vector<std::string> accessGroups);
    ~SecretServiceKeychain() override;

    KeychainStatus copyData(const KeychainQuery& query, std::string& data) override;
    KeychainStatus copyItems(const KeychainQuery& query, std::vector<KeychainItem>& items) override;
    KeychainStatus add(const KeychainQuery& query, const std::string& data) override;
    KeychainStatus update(const KeychainQuery& query, const std::string& data) override;
    KeychainStatus remove(const KeychainQuery& query) override;
    KeychainStatus removeReference(const std::string& reference) override;
    bool unavailable() const override;

private:
    std::vector<std::string> accessGroups_;
};

}  // namespace ostrel::platform
