/*
 * Keeps items in a vector that several keychain objects can share, each reaching only what its own
 * access groups allow. A query first goes to the scripted rules, and a matching rule ends the call
 * with no change. Otherwise keychainScope() settles the groups, and match() gives the indices of
 * the entries to read, rewrite or erase; add() looks for a duplicate itself. removeReference()
 * finds its entry first, because the rules and the group check need that entry's attributes.
 */
#include "FakeKeychain.h"

#include "KeychainScope.h"

namespace ostrel::platform {

using detail::keychainScope;

FakeKeychain::FakeKeychain(std::vector<std::string> accessGroups)
    : accessGroups_(std::move(accessGroups)), store_(std::make_shared<Items>()) {}

// Copies the pointer, not the items: changes made through either object show in both, and
// references stay unique because the counter is shared too.
FakeKeychain::FakeKeychain(std::vector<std::string> accessGroups, const FakeKeychain& sameStore)
    : accessGroups_(std::move(accessGroups)), store_(sameStore.store_) {}

void FakeKeychain::put(Stored item) {
    Entry e;
    // A file-store item is filed under this program's first group as its owner, the same value
    // keychainScope() gives for file-store queries. Its visible group is dropped below.
    e.group = item.store == KeychainStore::fileItems ? (accessGroups_.empty() ? "" : accessGroups_.front())
                                                     : item.accessGroup.value_or("");
    if (item.store == KeychainStore::fileItems) item.accessGroup.reset();
    e.item = std::move(item);
    e.reference = "ref-" + std::to_string(store_->nextReference++);
    store_->entries.push_back(std::move(e));
}

std::vector<FakeKeychain::Stored> FakeKeychain::items() const {
    std::vector<Stored> out;
    for (const auto& e : store_->entries) out.push_back(e.item);
    return out;
}

std::optional<KeychainStatus> FakeKeychain::scripted(KeychainOp op, const std::optional<std::string>& group,
                                                     KeychainStore store, const std::optional<std::string>& account) const {
    // Rules are tried in the order they were scripted, so a broad one added first hides a narrower
    // one behind it.
    for (const auto& r : rules_) {
        if (r.op && *r.op != op) continue;
        if (r.store && *r.store != store) continue;
        if (r.group != "*" && r.group != group.value_or("")) continue;
        if (r.account != "*" && r.account != account.value_or("")) continue;
        return r.status;
    }
    return std::nullopt;
}

KeychainStatus FakeKeychain::match(const KeychainQuery& query, std::vector<size_t>& found) const {
    const auto scope = keychainScope(query, accessGroups_, false);
    if (scope.status != errSecSuccess) return scope.status;
    const auto& entries = store_->entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.item.service != query.service || e.item.store != query.store) continue;
        if (query.account && e.item.account != *query.account) continue;
        for (const auto& g : scope.groups) {
            if (e.group == g) {
                found.push_back(i);
                // An entry is listed once even if the scope names its group twice. Indices come
                // out in ascending order, which remove() relies on.
                break;
            }
        }
    }
    return found.empty() ? errSecItemNotFound : errSecSuccess;
}

KeychainStatus FakeKeychain::copyData(const KeychainQuery& query, std::string& data) {
    if (auto s = scripted(KeychainOp::copyData, query.accessGroup, query.store, query.account)) return *s;
    std::vector<size_t> found;
    if (const auto s = match(query, found); s != errSecSuccess) return s;
    data = store_->entries[found.front()].item.value;
    return errSecSuccess;
}

KeychainStatus FakeKeychain::copyItems(const KeychainQuery& query, std::vector<KeychainItem>& items) {
    if (auto s = scripted(KeychainOp::copyItems, query.accessGroup, query.store, query.account)) return *s;
    std::vector<size_t> found;
    if (const auto s = match(query, found); s != errSecSuccess) return s;
    for (size_t i : found) {
        const Entry& e = store_->entries[i];
        items.push_back({e.item.service, e.item.account, e.item.accessGroup, e.item.store, e.reference});
    }
    return errSecSuccess;
}

KeychainStatus FakeKeychain::add(const KeychainQuery& query, const std::string& data) {
    if (auto s = scripted(KeychainOp::add, query.accessGroup, query.store, query.account)) return *s;
    const auto scope = keychainScope(query, accessGroups_, true);
    if (scope.status != errSecSuccess) return scope.status;
    const std::string& group = scope.groups.front();
    for (const auto& e : store_->entries) {
        // keychainScope() has already refused an add without an account, so the dereference holds.
        // The stored group is compared, which for file-store items is the owner: programs with
        // different first groups may each keep the same service and account.
        if (e.item.service == query.service && e.item.account == *query.account && e.item.store == query.store &&
            e.group == group)
            return errSecDuplicateItem;
    }
    put({query.service, *query.account, detail::visibleGroup(query.store, group), query.store, data});
    return errSecSuccess;
}

KeychainStatus FakeKeychain::update(const KeychainQuery& query, const std::string& data) {
    if (auto s = scripted(KeychainOp::update, query.accessGroup, query.store, query.account)) return *s;
    std::vector<size_t> found;
    if (const auto s = match(query, found); s != errSecSuccess) return s;
    for (size_t i : found) store_->entries[i].item.value = data;
    return errSecSuccess;
}

KeychainStatus FakeKeychain::remove(const KeychainQuery& query) {
    if (auto s = scripted(KeychainOp::remove, query.accessGroup, query.store, query.account)) return *s;
    std::vector<size_t> found;
    if (const auto s = match(query, found); s != errSecSuccess) return s;
    // Erases from the back so that the remaining indices stay right: for 1 and 3, erasing 1 first
    // would move the other entry to 2.
    for (auto it = found.rbegin(); it != found.rend(); ++it) store_->entries.erase(store_->entries.begin() + long(*it));
    return errSecSuccess;
}

KeychainStatus FakeKeychain::removeReference(const std::string& reference) {
    auto& entries = store_->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->reference != reference) continue;
        // Rules are asked only once the item is known, as they need its group, store and account.
        // An unknown reference therefore gives errSecItemNotFound whatever is scripted.
        if (auto s = scripted(KeychainOp::remove, it->item.accessGroup, it->item.store, it->item.account)) return *s;
        // Reachable only as a query for its own group would be.
        KeychainQuery q{it->item.service, it->item.account, it->item.accessGroup, it->item.store};
        std::vector<size_t> found;
        if (match(q, found) != errSecSuccess) return errSecItemNotFound;
        entries.erase(it);
        return errSecSuccess;
    }
    return errSecItemNotFound;
}

}  // namespace ostrel::platform
