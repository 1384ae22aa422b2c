#pragma once
// Shared by the back ends: which stored group values a query reaches. Items keep their group in
// a "group" attribute; file-store items keep their owner's default group there instead.
#include <string>
#include <vector>

#include "Keychain.h"

namespace ostrel::platform::detail {

struct KeychainScope {
    KeychainStatus status = errSecSuccess;  // not success: the query fails with it, nothing reached
    std::vector<std::string> groups;        // stored "group" values the query reaches, in order
};

// `entitled`: the program's groups, default first. `adding`: where an add would land (one group).
KeychainScope keychainScope(const KeychainQuery& query, const std::vector<std::string>& entitled, bool adding);

// The group a program sees for an item stored with `group`: none for file-store items.
std::optional<std::string> visibleGroup(KeychainStore store, const std::string& group);

}  // namespace ostrel::platform::detail
