/*
 * Turns a query and a program's entitled groups into the stored group values to look under, and a
 * stored group back into what the program may see. Both back ends use it, so they refuse the same
 * queries.
 */
#include "KeychainScope.h"

#include <algorithm>

namespace ostrel::platform::detail {

KeychainScope keychainScope(const KeychainQuery& query, const std::vector<std::string>& entitled, bool adding) {
    if (query.service.empty() || (adding && (!query.account || query.account->empty()))) return {errSecParam, {}};
    if (entitled.empty()) return {errSecMissingEntitlement, {}};
    if (query.store == KeychainStore::fileItems) {
        // The file store knows no groups.
        if (query.accessGroup) return {errSecParam, {}};
        // The program's default group stands in as owner, so a program with a different first
        // group does not reach the item.
        return {errSecSuccess, {entitled.front()}};
    }
    if (query.accessGroup) {
        if (std::find(entitled.begin(), entitled.end(), *query.accessGroup) == entitled.end())
            return {errSecMissingEntitlement, {}};
        return {errSecSuccess, {*query.accessGroup}};
    }
    if (adding) return {errSecSuccess, {entitled.front()}};
    return {errSecSuccess, entitled};
}

std::optional<std::string> visibleGroup(KeychainStore store, const std::string& group) {
    if (store == KeychainStore::fileItems) return std::nullopt;
    return group;
}

}  // namespace ostrel::platform::detail
