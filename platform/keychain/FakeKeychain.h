#pragma once
// An in-memory keychain for tests: the same rules as the real store (groups, duplicates,
// references), plus statuses a test scripts per operation, group, store and account.
//
//     FakeKeychain keychain({"org.example.app", "org.example.shared"});
//     keychain.script({KeychainOp::add, "org.example.shared", KeychainStore::protectedItems, errSecMissingEntitlement});
//     keychain.script({std::nullopt, "*", std::nullopt, errSecMissingEntitlement});  // no store at all
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Keychain.h"

namespace ostrel::platform {

enum class KeychainOp { copyData, copyItems, add, update, remove };

class FakeKeychain final : public Keychain {
public:
    // A scripted answer: the first rule that matches a call answers it with `status`, and the
    // call changes nothing. removeReference() counts as remove, with the item's group and store.
    struct Rule {
        std::optional<KeychainOp> op;            // none: every operation
        std::string group = "*";                 // the query's group; "*" any, "" a query naming none
        std::optional<KeychainStore> store;      // none: both stores
        KeychainStatus status = errSecSuccess;
        std::string account = "*";               // the query's account; "*" any, "" a query naming none
    };

    // A stored item, as the store holds it.
    struct Stored {
        std::string service, account;
        std::optional<std::string> accessGroup;  // none for file-store items
        KeychainStore store = KeychainStore::protectedItems;
        std::string value;
        bool operator==(const Stored&) const = default;
    };

    // `accessGroups`: the program's entitled groups, its default group first.
    explicit FakeKeychain(std::vector<std::string> accessGroups);
    // Another program's view of the items of `sameStore`, with groups of its own (and no rules).
    FakeKeychain(std::vector<std::string> accessGroups, const FakeKeychain& sameStore);

    void script(Rule rule) { rules_.push_back(std::move(rule)); }
    // What unavailable() answers: a store that has said it is not there at all.
    bool absent = false;
    bool unavailable() const override { return absent; }
    void clearScript() { rules_.clear(); }

    // Puts an item in place directly, entitled or not (another program's item). File-store items
    // put this way belong to this program.
    void put(Stored item);
    // What is stored, in the order items were added.
    std::vector<Stored> items() const;

    KeychainStatus copyData(const KeychainQuery& query, std::string& data) override;
    KeychainStatus copyItems(const KeychainQuery& query, std::vector<KeychainItem>& items) override;
    KeychainStatus add(const KeychainQuery& query, const std::string& data) override;
    KeychainStatus update(const KeychainQuery& query, const std::string& data) override;
    KeychainStatus remove(const KeychainQuery& query) override;
    KeychainStatus removeReference(const std::string& reference) override;

private:
    struct Entry {
        Stored item;
        std::string group;  // stored group value (the owner for file-store items)
        std::string reference;
    };
    struct Items {
        std::vector<Entry> entries;
        int nextReference = 1;
    };
    std::optional<KeychainStatus> scripted(KeychainOp op, const std::optional<std::string>& group, KeychainStore store,
                                           const std::optional<std::string>& account) const;
    // Indices of the entries `query` reaches; a status other than success when it reaches none by rule.
    KeychainStatus match(const KeychainQuery& query, std::vector<size_t>& found) const;

    std::vector<std::string> accessGroups_;
    std::vector<Rule> rules_;
    std::shared_ptr<Items> store_;
};

}  // namespace ostrel::platform
