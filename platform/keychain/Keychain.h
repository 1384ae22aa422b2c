#pragma once
// The keychain: a store of small secrets (generic-password items) shared by the suite's programs,
// in the platform's terms. An item is named by service, account, access group and store, and
// holds one value. The account code keeps its record here.
//
// Access groups are what a program is entitled to: it names them when it opens the keychain,
// the first being its default group (where an add without a group lands). A query without a
// group reaches every entitled group; one naming another group fails with
// errSecMissingEntitlement. Items of the file store have no group and belong to the program that
// added them.
//
// Back ends: SecretServiceKeychain (the desktop's Secret Service through libsecret) and
// FakeKeychain (in memory, with scriptable statuses, for tests).
//
// Threads: one thread (the main thread) per keychain object. Calls block for as long as the
// store takes to answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

// Results, with the platform's values.
using KeychainStatus = int32_t;
inline constexpr KeychainStatus errSecSuccess = 0;
inline constexpr KeychainStatus errSecItemNotFound = -25300;
inline constexpr KeychainStatus errSecDuplicateItem = -25299;
inline constexpr KeychainStatus errSecParam = -50;                // a query that names no item
inline constexpr KeychainStatus errSecMissingEntitlement = -34018;  // group not entitled; no store at all
// The store is there but cannot answer now: locked, its prompt refused, no answer in time.
inline constexpr KeychainStatus errSecInteractionNotAllowed = -25308;

enum class KeychainStore {
    protectedItems,  // the data-protection keychain: items in access groups
    fileItems,       // the file-based keychain: items without a group, private to their program
};

// Selects items. An absent account matches every account; an absent group every entitled group
// (and, on add, means the default group).
struct KeychainQuery {
    std::string service;
    std::optional<std::string> account{};
    std::optional<std::string> accessGroup{};
    KeychainStore store = KeychainStore::protectedItems;
};

// An item's attributes as copyItems() returns them.
struct KeychainItem {
    std::string service, account;
    std::optional<std::string> accessGroup;  // none for file-store items
    KeychainStore store = KeychainStore::protectedItems;
    std::string reference;                   // persistent reference, for removeReference()
    bool operator==(const KeychainItem&) const = default;
};

class Keychain {
public:
    virtual ~Keychain() = default;

    // The value of the first matching item. errSecItemNotFound when none matches.
    virtual KeychainStatus copyData(const KeychainQuery& query, std::string& data) = 0;
    // Every matching item's attributes, in the store's order. errSecItemNotFound when none.
    virtual KeychainStatus copyItems(const KeychainQuery& query, std::vector<KeychainItem>& items) = 0;
    // A new item holding `data`. Needs an account. errSecDuplicateItem (and no change) when an
    // item of that service, account, group and store exists.
    virtual KeychainStatus add(const KeychainQuery& query, const std::string& data) = 0;
    // Sets the value of every matching item. errSecItemNotFound when none.
    virtual KeychainStatus update(const KeychainQuery& query, const std::string& data) = 0;
    // Deletes every matching item. errSecItemNotFound when none.
    virtual KeychainStatus remove(const KeychainQuery& query) = 0;
    // Deletes the item of a reference copyItems() gave. errSecItemNotFound when it is gone or
    // not reachable by this program.
    virtual KeychainStatus removeReference(const std::string& reference) = 0;

    // True once a call found no store at all (errSecMissingEntitlement because nothing answers,
    // not because of a group) and the back end has said so in the log: callers need not report
    // that status again.
    virtual bool unavailable() const { return false; }
};

}  // namespace ostrel::platform
