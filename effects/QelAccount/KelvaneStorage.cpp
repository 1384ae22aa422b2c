/*
 * Keeps the signed-in account in one place out of several: the keychain group shared by the suite,
 * this application's own group, the file keychain, or a file in the data folder. Reading and
 * writing both go down that ladder, and once a better place holds the record the lesser copies are
 * removed. A marker item in the shared group outlives the account there, so a missing account can
 * be told apart as a sign-out or as a suite that never shared one. Reads also report when a place
 * gave no answer, so that "no account" is not concluded too early.
 */
#include "KelvaneStorage.h"

#include <QUuid>
#include <cctype>

#include "AccountFiles.h"
#include "UserDefaults.h"

namespace ostrel::account {

using namespace ostrel::platform;

namespace {

constexpr const char* kDeviceIdKey = "KelvaneAccount.deviceId";

// A status that says the store is there but did not answer. Not found, a query the store cannot
// take and a store that is missing altogether are definite answers.
bool cannotAnswer(KeychainStatus status) {
    // The result feeds the second field of KelvaneStoredAccount, which separates "could not look"
    // from "nothing there".
    return status != errSecSuccess && status != errSecItemNotFound && status != errSecParam &&
           status != errSecMissingEntitlement;
}

}  // namespace

// Accepts the 36-character form 8-4-4-4-12, with hyphens at indexes 8, 13, 18 and 23 and hex
// digits of either case elsewhere. Version and variant digits are not looked at.
bool isUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// log_ reads places_, so places_ has to stay declared before log_ in the class: members are
// initialised in declaration order.
KelvaneStorage::KelvaneStorage(Places places)
    : places_(std::move(places)), log_(places_.logSubsystem.c_str(), "keychain") {}

void KelvaneStorage::logFailure(const char* what, KeychainStatus status) const {
    // Without a usable keychain this status is expected on each access, so it is kept out of the
    // log.
    if (status == platform::errSecMissingEntitlement && places_.keychain->unavailable()) return;
    log_.error("%s: OSStatus %d", what, int(status));
}

// Names no access group, so its matches may include the shared copy. Code that deletes or updates
// with it has to set that copy apart, as deleteExceptShared does.
KeychainQuery KelvaneStorage::baseQuery() const {
    // The platform's queries also exclude synchronised copies; this keychain keeps none.
    return {kService, "account", std::nullopt, KeychainStore::protectedItems};
}

KeychainQuery KelvaneStorage::sharedQuery(const std::string& account) const {
    return {kService, account, places_.sharedAccessGroup, KeychainStore::protectedItems};
}

KeychainQuery KelvaneStorage::legacyQuery() const {
    return {kService, "account", std::nullopt, KeychainStore::fileItems};
}

// data is filled only on success, so callers can test it instead of the status.
KeychainStatus KelvaneStorage::copyData(const KeychainQuery& query, std::optional<std::string>& data) {
    std::string value;
    const KeychainStatus status = places_.keychain->copyData(query, value);
    if (status == errSecSuccess) data = std::move(value);
    return status;
}

// Lists the matches and removes them one by one by reference, because deleting by the query itself
// could take the shared copy along. An empty keepGroup spares nothing more than the shared group.
void KelvaneStorage::deleteExceptShared(const KeychainQuery& query, const std::string& keepGroup) {
    std::vector<KeychainItem> items;
    if (places_.keychain->copyItems(query, items) != errSecSuccess) return;
    for (const auto& item : items) {
        if (item.accessGroup == places_.sharedAccessGroup) continue;
        if (!keepGroup.empty() && item.accessGroup == keepGroup) continue;
        places_.keychain->removeReference(item.reference);  // result ignored
    }
}

// Sets failed only to true and never clears it, so the caller must start it at false; it may also
// be null. Finding nothing is a normal, unlogged result.
std::vector<std::string> KelvaneStorage::appOnlyGroups(bool* failed) {
    std::vector<KeychainItem> items;
    const KeychainStatus status = places_.keychain->copyItems(baseQuery(), items);
    if (status == errSecItemNotFound) return {};
    if (status != errSecSuccess) {
        logFailure("Keychain read failed", status);
        if (failed && cannotAnswer(status)) *failed = true;
        return {};
    }
    std::vector<std::string> groups;
    for (const auto& item : items)
        if (item.accessGroup && *item.accessGroup != places_.sharedAccessGroup) groups.push_back(*item.accessGroup);
    return groups;
}

void KelvaneStorage::markShared() {
    // An existing marker stays as it is; the add then fails and that is fine.
    places_.keychain->add(sharedQuery("shared"), "1");
}

// Looks in the shared group first, then at its marker, and only then at local copies. The marker
// must be asked before a local copy is used, or an account signed out elsewhere in the suite would
// come back from an old copy here.
KelvaneStoredAccount KelvaneStorage::readKeychain() {
    auto cleanUp = [this] {
        deleteExceptShared(baseQuery());
        deleteExceptShared(legacyQuery());
        deleteContainerFile();
    };
    std::optional<std::string> data;
    const KeychainStatus status = copyData(sharedQuery("account"), data);
    if (data) {
        if (auto record = decodeAccountInfo(*data)) {
            // The shared record wins, and the leftovers go now so that they cannot surface later.
            cleanUp();
            return {std::move(record), false};
        }
    }
    bool mayWriteBack = false;
    bool unanswered = false;
    if (status != errSecSuccess && status != errSecItemNotFound) {
        // The shared group cannot be read (no entitlement, no keychain, or no answer): local
        // copies count, but none is written back.
        logFailure("Keychain read (shared group) failed", status);
        unanswered = cannotAnswer(status);
    } else {
        std::optional<std::string> marker;
        const KeychainStatus markerStatus = copyData(sharedQuery("shared"), marker);
        if (markerStatus == errSecSuccess) {
            // The shared copy was in use and is gone: signed out in the suite.
            cleanUp();
            return {};
        }
        if (markerStatus == errSecItemNotFound) {
            // The marker is definitely absent, so this suite has not shared an account yet and a
            // local copy may be moved up.
            mayWriteBack = true;
        } else {
            // Whether the suite signed out is unknown: keep local copies as they are.
            unanswered = cannotAnswer(markerStatus);
        }
    }
    KelvaneStoredAccount local = readAppOnlyCopy();
    // Nothing was found, but if a place did not answer the caller learns that an account may still
    // exist.
    if (!local.record) return {std::nullopt, unanswered || local.unreadable};
    KelvaneAccountInfo record = std::move(*local.record);
    // A record without a device id gets this installation's before it is written back.
    if (!record.deviceId) record.deviceId = ownDeviceId();
    if (mayWriteBack) writeKeychain(record);  // moves the copy into the shared group
    return {std::move(record), false};
}

// Tries the application's groups, the file keychain and the container file in that order and
// returns the first copy that decodes. One that does not decode is passed over. A found record
// counts as readable even if an earlier place gave no answer.
KelvaneStoredAccount KelvaneStorage::readAppOnlyCopy() {
    bool unanswered = false;
    for (const auto& group : appOnlyGroups(&unanswered)) {
        KeychainQuery q = baseQuery();
        q.accessGroup = group;
        std::optional<std::string> data;
        const KeychainStatus status = copyData(q, data);
        if (cannotAnswer(status)) unanswered = true;
        if (data) {
            if (auto record = decodeAccountInfo(*data)) return {std::move(record), false};
        }
    }
    std::optional<std::string> data;
    const KeychainStatus status = copyData(legacyQuery(), data);
    if (status != errSecSuccess && status != errSecItemNotFound) {
        logFailure("Keychain read (file keychain) failed", status);
        if (cannotAnswer(status)) unanswered = true;
    }
    if (data) {
        if (auto record = decodeAccountInfo(*data)) return {std::move(record), false};
    }
    if (const auto file = containerFileURL()) {
        std::error_code error;
        if (const auto contents = files::readFile(*file, error)) {
            if (auto record = decodeAccountInfo(*contents)) return {std::move(record), false};
        } else if (error != std::errc::no_such_file_or_directory) {
            unanswered = true;
        }
    }
    return {std::nullopt, unanswered};
}

// Tries the shared group first and hands over to writeLocally when it refuses. A record that
// cannot be encoded returns false before anything stored is touched.
bool KelvaneStorage::writeKeychain(const KelvaneAccountInfo& record) {
    const auto data = encodeAccountInfo(record);
    if (!data) return false;
    KeychainStatus status = places_.keychain->update(sharedQuery("account"), *data);
    if (status == errSecItemNotFound) status = places_.keychain->add(sharedQuery("account"), *data);
    if (status == errSecSuccess) {
        // Marked only after the shared write succeeded; a marker without it would make
        // readKeychain treat local copies as signed out and delete them.
        markShared();
        deleteExceptShared(baseQuery());
        deleteExceptShared(legacyQuery());
        deleteContainerFile();
        return true;
    }
    logFailure("Keychain write (shared group) failed", status);
    return writeLocally(*data);
}

// The rest of the ladder: this application's group, the file store, the container file. Each
// place is written first; the copies in the places after it go only once it holds the record.
bool KelvaneStorage::writeLocally(const std::string& data) {
    KeychainQuery own = baseQuery();
    KeychainStatus status = places_.keychain->add(own, data);
    if (status == errSecDuplicateItem) {
        // The add named no group, but the update must: it limits the change to this application's
        // own copy.
        own.accessGroup = places_.appAccessGroup;
        status = places_.keychain->update(own, data);
    }
    if (status == errSecSuccess) {
        // The group just written is spared here; otherwise this clean-up would delete the new
        // record.
        deleteExceptShared(baseQuery(), places_.appAccessGroup);
        deleteExceptShared(legacyQuery());
        deleteContainerFile();
        return true;
    }
    logFailure("Keychain write failed", status);
    // Other failures leave a keychain that exists but refused: no quiet move to a file.
    if (status != errSecParam && status != errSecMissingEntitlement) return false;

    status = places_.keychain->add(legacyQuery(), data);
    if (status == errSecDuplicateItem) status = places_.keychain->update(legacyQuery(), data);
    if (status == errSecSuccess) {
        // The file keychain now holds the record, so only the other places are cleared.
        deleteExceptShared(baseQuery());
        deleteContainerFile();
        return true;
    }
    logFailure("Keychain write (file keychain) failed", status);
    if (!writeContainerFile(data)) return false;
    deleteExceptShared(baseQuery());
    deleteExceptShared(legacyQuery());
    return true;
}

// Without a data folder there is no container file: reads skip it, writes fail and deletes do
// nothing.
std::optional<std::filesystem::path> KelvaneStorage::containerFileURL() const {
    if (!places_.dataHome) return std::nullopt;
    return *places_.dataHome / "KelvaneAccount" / "account.json";
}

bool KelvaneStorage::writeContainerFile(const std::string& data) {
    const auto file = containerFileURL();
    if (!file) return false;
    if (const std::error_code error = files::writePrivateFile(*file, data)) {
        log_.error("Account file write failed: %s", error.message().c_str());
        return false;
    }
    log_.notice("No keychain available to this build: account stored in the app container");
    return true;
}

void KelvaneStorage::deleteContainerFile() {
    if (const auto file = containerFileURL()) {
        // The error_code overload does not throw on a file system error, and a file that is
        // already gone is fine.
        std::error_code ignored;
        std::filesystem::remove(*file, ignored);
    }
}

std::string KelvaneStorage::ownDeviceId() {
    if (auto stored = places_.defaults->stringForKey(kDeviceIdKey); stored && isUuidText(*stored)) return *stored;
    // Without braces the text has the 36 characters isUuidText expects. With them it would have
    // 38, fail the test above and be replaced by a new id on each call.
    const std::string fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    places_.defaults->setString(kDeviceIdKey, fresh);
    return fresh;
}

}  // namespace ostrel::account
