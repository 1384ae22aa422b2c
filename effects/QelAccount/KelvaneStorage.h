#pragma once
// Where the signed-in account is kept on the machine, shared by every application of the suite:
// a keychain item in the suite's shared access group, else (a build or desktop without it) an
// item in this application's own group, else one in the file store, else the file
// KelvaneAccount/account.json in the data folder (mode 0600 in a 0700 folder). A second item in
// the shared group, the marker, records that the shared copy has been in use, so an application
// whose local copy outlives a sign-out elsewhere drops that copy. Also the installation's
// device id.
//
// Safety beyond the plain ladder: a write removes older copies only once the new record is
// stored somewhere, so a failed save loses nothing; and a store that could not be read (locked,
// not answering) is told apart from one that holds no account.
//
// Log lines go to the account log (category "keychain"); they carry statuses and error texts,
// never a record or a token.
//
// Threads: the main thread; calls block for the keychain and the file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Keychain.h"
#include "KelvaneRecords.h"
#include "Log.h"

namespace ostrel::platform {
class UserDefaults;
}

namespace ostrel::account {

// A read of the stored account.
struct KelvaneStoredAccount {
    std::optional<KelvaneAccountInfo> record;
    // No record, and some store that might hold one did not answer (locked, no reply): not the
    // same as "signed out", so nobody may act on the absence.
    bool unreadable = false;
};

class KelvaneStorage {
public:
    struct Places {
        platform::Keychain* keychain = nullptr;       // must outlive the storage
        platform::UserDefaults* defaults = nullptr;   // holds the device id; must outlive it
        std::string sharedAccessGroup;                // the suite's group
        std::string appAccessGroup;                   // this application's default group
        // The data folder the container file lives in ("KelvaneAccount/account.json" under it);
        // none when there is no data folder.
        std::optional<std::filesystem::path> dataHome;
        std::string logSubsystem = "org.ostrel.account";
    };

    static inline const char* const kService = "Kelvane account";

    explicit KelvaneStorage(Places places);
    KelvaneStorage(const KelvaneStorage&) = delete;
    KelvaneStorage& operator=(const KelvaneStorage&) = delete;

    // The record: the shared copy when there is one (local copies are then removed); none when
    // the marker shows a sign-out in the suite (local copies removed as well); else the first
    // local copy, with its device id filled in, moved into the shared group when that group can
    // be read.
    KelvaneStoredAccount readKeychain();
    // Stores the record in the first place that takes it (shared group, own group, file store,
    // container file) and only then removes the older copies elsewhere. False when no place took
    // it; nothing was removed then.
    bool writeKeychain(const KelvaneAccountInfo& record);

    // The first local copy that decodes: own-group items, the file store, the container file.
    KelvaneStoredAccount readAppOnlyCopy();
    std::optional<std::filesystem::path> containerFileURL() const;
    bool writeContainerFile(const std::string& data);
    void deleteContainerFile();

    // This installation's id: the stored UUID text as stored, or a new lower-case one (stored).
    std::string ownDeviceId();

    // Queries.
    platform::KeychainQuery baseQuery() const;
    platform::KeychainQuery sharedQuery(const std::string& account) const;
    platform::KeychainQuery legacyQuery() const;

    // Keychain steps.
    platform::KeychainStatus copyData(const platform::KeychainQuery& query, std::optional<std::string>& data);
    // Removes every item of `query` outside the shared group, except those of `keepGroup`.
    void deleteExceptShared(const platform::KeychainQuery& query, const std::string& keepGroup = "");
    // The groups other than the shared one that hold a record, in the keychain's order. `failed`
    // is set when the keychain could not answer.
    std::vector<std::string> appOnlyGroups(bool* failed = nullptr);
    void markShared();

    const log::Logger& log() const { return log_; }
    const Places& places() const { return places_; }

private:
    bool writeLocally(const std::string& data);
    // "<what>: OSStatus <status>" at the error level, unless the status is the keychain's own
    // absence, which the keychain has already said once.
    void logFailure(const char* what, platform::KeychainStatus status) const;

    Places places_;
    log::Logger log_;
};

// True for the 36-character hyphenated form of a UUID, in either case.
bool isUuidText(const std::string& text);

}  // namespace ostrel::account
