// The storage ladder as one table over the fake keychain: the items, file and scripted statuses
// before, one read or write, and the result, items, file and log lines after. Then the container
// file's modes and the device id. (The ladder on a real keyring: KelvaneStorageKeyring_test.cpp.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "AccountFiles.h"
#include "AccountFixture.h"
#include "LogCapture.h"

namespace ostrel::account {
namespace {

using platform::errSecInteractionNotAllowed;
using platform::errSecMissingEntitlement;
using platform::FakeKeychain;
using platform::KeychainOp;
using platform::KeychainStore;
using testing::kAppGroup;
using testing::kOtherAppGroup;
using testing::kSharedGroup;

constexpr auto P = KeychainStore::protectedItems;
constexpr auto F = KeychainStore::fileItems;

// An item by what it holds: a record's tag, "1" for the marker, "garbage" for text that is no record.
struct Placed {
    // Name of the item within the service: the rows here use "account" for a record and "shared"
    // for the marker.
    std::string account;
    // Empty for an item without an access group, as fileC in the file store. The comparison tells
    // that apart from an item in some group.
    std::optional<std::string> group;
    KeychainStore store;
    std::string tag;
    // Compares all four members. Vectors of these compare element by element, so a row must list
    // its items in the order in which the keychain returns them.
    bool operator==(const Placed&) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints items with it when a
// comparison fails. An item without a group shows as "no group".
std::ostream& operator<<(std::ostream& os, const Placed& p) {
    return os << "{" << p.account << ", " << p.group.value_or("no group") << ", " << (p.store == F ? "file" : "protected")
              << ", " << p.tag << "}";
}

// Turns a row's tag into the stored text; tagOf goes the other way. "garbage" becomes text that
// starts like JSON but does not decode, so the undecodable case runs through the real decoder.
std::string valueFor(const std::string& tag) {
    if (tag == "1") return "1";
    if (tag == "garbage") return "{not a record";
    return testing::recordJson(tag);
}

// Marker text is recognised before decoding is tried, and whatever does not decode counts as
// garbage. The text stored for "garbage" fails to decode and so comes back as "garbage"; a record
// comes back as its id, which is the tag it was made from.
std::string tagOf(const std::string& value) {
    if (value == "1") return "1";
    if (auto r = decodeAccountInfo(value)) return r->id;
    return "garbage";
}

enum class Action { read, write };

// One row of the ladder. The defaults make the omitted parts mean something: a row without after,
// fileAfter or log expects no items, no file and no log lines, and one without read expects no
// record. Designated initialisers must follow the order of declaration, so a new member has to be
// placed where the rows can name it in turn.
struct LadderCase {
    const char* name = "";
    std::vector<Placed> before = {};
    std::optional<std::string> fileBefore = {};  // tag of the container file's record
    bool folderBlocked = false;                  // a file stands where the container folder goes
    // Scripted statuses for the program's view of the keychain. They are not set on the world's
    // own keychain, so placing the items and listing them afterwards still works when the program
    // is refused.
    std::vector<FakeKeychain::Rule> rules = {};
    // False takes the shared group away from the program's view; the items in it, if there are
    // any, stay in the world's keychain.
    bool sharedEntitled = true;
    bool keychainAbsent = false;  // the keychain has said that there is none at all
    Action action = Action::read;
    std::string written = {};  // the record a write stores
    // After:
    std::optional<std::string> read = {};  // tag of the record read
    // Tells "could not be read" from "there is no account"; a row with no record and false here
    // expects a definite absence.
    bool unreadable = false;
    bool deviceIdFilled = false;  // the record read got this installation's id
    // Checked for writes alone, as read, unreadable and deviceIdFilled are checked for reads
    // alone. Setting one for the other action tests nothing.
    bool wrote = true;
    std::vector<Placed> after = {};
    std::optional<std::string> fileAfter = {};
    std::vector<std::string> log = {};
};

// The items that several rows share. The table copies them while it is initialised, and that runs
// in order of definition within a file, so they have to stay above it.
const Placed sharedA{"account", kSharedGroup, P, "A"};
const Placed marker{"shared", kSharedGroup, P, "1"};
const Placed appB{"account", kAppGroup, P, "B"};
const Placed fileC{"account", std::nullopt, F, "C"};

// A rule with no operation, no store and the group "*", so it applies to reads and writes in both
// stores. The rows use it for a desktop without a keychain and for a locked one.
FakeKeychain::Rule every(platform::KeychainStatus status) { return {std::nullopt, "*", std::nullopt, status}; }
// A narrower rule. The account defaults to "*"; the row with the unreadable marker names "shared",
// so that the record beside it can still be looked up.
FakeKeychain::Rule rule(std::optional<KeychainOp> op, std::string group, std::optional<KeychainStore> store,
                        platform::KeychainStatus status, std::string account = "*") {
    return {op, std::move(group), store, status, std::move(account)};
}

// Builds the expected log text from the words and the code: "Keychain read failed" with -5 gives
// "Keychain read failed: OSStatus -5".
std::string status(const char* text, int code) { return std::string(text) + ": OSStatus " + std::to_string(code); }

// Both actions go down the same steps: shared group, own group, file store, container file. A
// local copy found by a read moves up to the shared group when that can be written, and stays put
// when the shared group is missing or its marker cannot be read. A write removes this
// application's older copies after a step has taken the record, so a failed write loses nothing. A
// missing entitlement leads on to the next step; a locked own group ends the write with false,
// without trying the file store or the container file.
const LadderCase kLadder[] = {
    {.name = "a valid shared record is read and the local copies go",
     .before = {sharedA, appB, fileC},
     .fileBefore = "D",
     .read = "A",
     .after = {sharedA}},
    {.name = "the marker without a record is a sign-out: local copies go",
     .before = {marker, appB},
     .after = {marker}},
    {.name = "only a container file: read, given the device id, moved to the shared group",
     .fileBefore = "D",
     .read = "D",
     .deviceIdFilled = true,
     .after = {{"account", kSharedGroup, P, "D"}, marker}},
    {.name = "an own-group copy moves into the shared group",
     .before = {appB, fileC},
     .read = "B",
     .deviceIdFilled = true,
     .after = {{"account", kSharedGroup, P, "B"}, marker}},
    {.name = "an undecodable shared record without a marker is overwritten by the local copy",
     .before = {{"account", kSharedGroup, P, "garbage"}, appB},
     .read = "B",
     .deviceIdFilled = true,
     .after = {{"account", kSharedGroup, P, "B"}, marker}},
    {.name = "no shared group in this build: the file-store copy is read and nothing is written",
     .before = {fileC},
     .sharedEntitled = false,
     .read = "C",
     .deviceIdFilled = true,
     .after = {fileC},
     .log = {status("Keychain read (shared group) failed", errSecMissingEntitlement)}},
    {.name = "no keychain at all and no file: no account, and a definite one",
     .rules = {every(errSecMissingEntitlement)},
     .log = {status("Keychain read (shared group) failed", errSecMissingEntitlement),
             status("Keychain read failed", errSecMissingEntitlement),
             status("Keychain read (file keychain) failed", errSecMissingEntitlement)}},
    {.name = "no keychain at all: the container file is the account",
     .fileBefore = "D",
     .rules = {every(errSecMissingEntitlement)},
     .read = "D",
     .deviceIdFilled = true,
     .fileAfter = "D",
     .log = {status("Keychain read (shared group) failed", errSecMissingEntitlement),
             status("Keychain read failed", errSecMissingEntitlement),
             status("Keychain read (file keychain) failed", errSecMissingEntitlement)}},
    {.name = "no keychain on this desktop, which it has said: the container file, and no status lines",
     .fileBefore = "D",
     .rules = {every(errSecMissingEntitlement)},
     .keychainAbsent = true,
     .read = "D",
     .deviceIdFilled = true,
     .fileAfter = "D"},
    {.name = "no keychain on this desktop: a write goes to the container file without status lines",
     .rules = {every(errSecMissingEntitlement)},
     .keychainAbsent = true,
     .action = Action::write,
     .written = "E",
     .fileAfter = "E",
     .log = {"No keychain available to this build: account stored in the app container"}},
    {.name = "a locked keyring is unreadable, which is not signed out",
     .before = {sharedA},
     .rules = {every(errSecInteractionNotAllowed)},
     .unreadable = true,
     .after = {sharedA},
     .log = {status("Keychain read (shared group) failed", errSecInteractionNotAllowed),
             status("Keychain read failed", errSecInteractionNotAllowed),
             status("Keychain read (file keychain) failed", errSecInteractionNotAllowed)}},
    {.name = "a marker that cannot be read: the local copy counts but stays where it is",
     .before = {appB},
     .rules = {rule(KeychainOp::copyData, kSharedGroup, P, errSecInteractionNotAllowed, "shared")},
     .read = "B",
     .deviceIdFilled = true,
     .after = {appB}},
    {.name = "a write to the shared group adds the marker and removes the local copies",
     .before = {appB, fileC, {"account", kOtherAppGroup, P, "E"}},
     .fileBefore = "D",
     .action = Action::write,
     .written = "A",
     .after = {{"account", kOtherAppGroup, P, "E"}, sharedA, marker}},
    {.name = "a write over an existing record and marker keeps one of each",
     .before = {{"account", kSharedGroup, P, "Z"}, marker},
     .action = Action::write,
     .written = "A",
     .after = {sharedA, marker}},
    {.name = "no shared group: the own group takes it (an older copy there is updated) and only then the rest goes",
     .before = {appB, fileC},
     .fileBefore = "D",
     .sharedEntitled = false,
     .action = Action::write,
     .written = "A",
     .after = {{"account", kAppGroup, P, "A"}},
     .log = {status("Keychain write (shared group) failed", errSecMissingEntitlement)}},
    {.name = "no data-protection keychain: the file store takes it",
     .before = {fileC},
     .fileBefore = "D",
     .rules = {rule(std::nullopt, "*", P, errSecMissingEntitlement)},
     .action = Action::write,
     .written = "A",
     .after = {{"account", std::nullopt, F, "A"}},
     .log = {status("Keychain write (shared group) failed", errSecMissingEntitlement),
             status("Keychain write failed", errSecMissingEntitlement)}},
    {.name = "no keychain at all: the container file takes it",
     .rules = {every(errSecMissingEntitlement)},
     .action = Action::write,
     .written = "A",
     .fileAfter = "A",
     .log = {status("Keychain write (shared group) failed", errSecMissingEntitlement),
             status("Keychain write failed", errSecMissingEntitlement),
             status("Keychain write (file keychain) failed", errSecMissingEntitlement),
             "No keychain available to this build: account stored in the app container"}},
    {.name = "a keychain that refuses (locked): false, and every earlier copy is still there",
     .before = {appB, fileC},
     .fileBefore = "D",
     .rules = {rule(KeychainOp::update, "*", std::nullopt, errSecInteractionNotAllowed),
               rule(KeychainOp::add, "*", std::nullopt, errSecInteractionNotAllowed)},
     .action = Action::write,
     .written = "A",
     .wrote = false,
     .after = {appB, fileC},
     .fileAfter = "D",
     .log = {status("Keychain write (shared group) failed", errSecInteractionNotAllowed),
             status("Keychain write failed", errSecInteractionNotAllowed)}},
    {.name = "a container file that cannot be written: false, earlier copies kept",
     .before = {fileC},
     .folderBlocked = true,
     .rules = {every(errSecMissingEntitlement)},
     .action = Action::write,
     .written = "A",
     .wrote = false,
     .after = {fileC},
     .log = {status("Keychain write (shared group) failed", errSecMissingEntitlement),
             status("Keychain write failed", errSecMissingEntitlement),
             status("Keychain write (file keychain) failed", errSecMissingEntitlement),
             "Account file write failed: Not a directory"}},
};

class KelvaneStorageLadder : public ::testing::TestWithParam<LadderCase> {};

// Sets up the row's keychain and file, runs one read or write, then compares the items, the file
// and the log with the row. The world is built anew for each row, so rows cannot affect one
// another.
TEST_P(KelvaneStorageLadder, Case) {
    const LadderCase& c = GetParam();
    testing::AccountWorld world;
    // The program's view is limited to the groups it is entitled to but works on the items of
    // world.keychain. Checking through world.keychain therefore also shows items the program
    // cannot reach, such as another application's.
    FakeKeychain programView(c.sharedEntitled ? std::vector<std::string>{kAppGroup, kSharedGroup}
                                              : std::vector<std::string>{kAppGroup},
                             world.keychain);
    for (const auto& p : c.before) world.keychain.put({KelvaneStorage::kService, p.account, p.group, p.store, valueFor(p.tag)});
    for (const auto& r : c.rules) programView.script(r);
    programView.absent = c.keychainAbsent;
    KelvaneStorage::Places places = world.places();
    places.keychain = &programView;
    KelvaneStorage storage(places);
    // The path is known before there is a file, so it serves both for placing one and for checking
    // that none was made.
    const auto file = *storage.containerFileURL();
    if (c.fileBefore) {
        // The result is false on success, hence the inverted assertion.
        ASSERT_FALSE(files::writePrivateFile(file, valueFor(*c.fileBefore)));
    }
    // A plain file under the folder's name makes creating anything below it fail with "Not a
    // directory", even for a user whom permission bits would not stop. A row must not set
    // fileBefore as well, since the folder would then already exist.
    if (c.folderBlocked) {
        std::filesystem::create_directories(world.dataHome);
        std::ofstream(world.dataHome / "KelvaneAccount") << "in the way";
    }

    // Started after the set-up, so that the lines compared below come from the one read or write.
    log::LogCapture log;
    if (c.action == Action::read) {
        const KelvaneStoredAccount got = storage.readKeychain();
        EXPECT_EQ(got.record ? std::optional(got.record->id) : std::nullopt, c.read);
        EXPECT_EQ(got.unreadable, c.unreadable);
        if (got.record) {
            // A record that came from a local copy is given this installation's id. One read from
            // the shared group is returned as stored, here without an id, because another
            // application may have written it.
            if (c.deviceIdFilled)
                EXPECT_EQ(got.record->deviceId, storage.ownDeviceId());
            else
                EXPECT_EQ(got.record->deviceId, std::nullopt);
        }
    } else {
        EXPECT_EQ(storage.writeKeychain(testing::record(c.written)), c.wrote);
    }

    std::vector<Placed> after;
    for (const auto& item : world.keychain.items()) after.push_back({item.account, item.accessGroup, item.store, tagOf(item.value)});
    // The order counts too: a write that leaves a duplicate or an extra item fails here even when
    // the right record is present.
    EXPECT_EQ(after, c.after);
    std::error_code error;
    // A missing file gives no contents, which matches a row without fileAfter. The error is not
    // looked at, because the blocked folder also ends up here as "no file".
    const auto contents = files::readFile(file, error);
    EXPECT_EQ(contents ? std::optional(tagOf(*contents)) : std::nullopt, c.fileAfter);

    std::vector<std::string> lines;
    for (const auto& l : log.lines()) {
        EXPECT_EQ(l.subsystem, "org.ostrel.account");
        EXPECT_EQ(l.category, "keychain");
        lines.push_back(l.message);
    }
    // Compares the whole list, so an extra, missing or reordered line fails the row.
    EXPECT_EQ(lines, c.log);
}

// GoogleTest wants unique test names made of letters, digits and underscores. The index makes them
// unique and other characters become underscores: the first row is 0_a_valid_shared_record_is_read
// and so on.
INSTANTIATE_TEST_SUITE_P(Ladder, KelvaneStorageLadder, ::testing::ValuesIn(kLadder),
                         [](const ::testing::TestParamInfo<LadderCase>& param) {
                             std::string name = std::to_string(param.index) + "_";
                             for (const char* p = param.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(KelvaneStorage, TheContainerFileIsPrivateAndALaterReadFindsIt) {
    testing::AccountWorld world;
    // This test has no separate view, so the rule goes on the world's keychain itself. With each
    // step refused, both the write and the later read end at the container file.
    world.keychain.script(every(errSecMissingEntitlement));
    KelvaneStorage storage(world.places());
    ASSERT_TRUE(storage.writeKeychain(testing::record("A")));
    const auto file = *storage.containerFileURL();
    EXPECT_EQ(file, world.dataHome / "KelvaneAccount" / "account.json");
    struct stat s {};
    ASSERT_EQ(::stat(file.c_str(), &s), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600, access for the
    // owner alone.
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0700u);
    // Nothing but the file itself in the folder: no temporary left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

    // The keychain still refuses, so this record can only come from the file. The refresh token
    // shows that more than the id survived the round trip.
    const auto read = storage.readKeychain();
    ASSERT_TRUE(read.record);
    EXPECT_EQ(read.record->id, "A");
    EXPECT_EQ(read.record->refreshToken, "refresh-A");
}

TEST(KelvaneStorage, TheDeviceIdIsAStoredUuidOrANewLowerCaseOne) {
    testing::AccountWorld world;
    KelvaneStorage storage(world.places());
    // The defaults hold no id yet, so this call makes one and stores it; the next call must find
    // that one instead of making another.
    const std::string fresh = storage.ownDeviceId();
    EXPECT_TRUE(isUuidText(fresh));
    EXPECT_TRUE(std::none_of(fresh.begin(), fresh.end(), [](char ch) { return std::isupper(static_cast<unsigned char>(ch)); }));
    EXPECT_EQ(storage.ownDeviceId(), fresh);
    EXPECT_EQ(world.defaults.stringForKey("KelvaneAccount.deviceId"), fresh);

    world.defaults.setString("KelvaneAccount.deviceId", "0F8FAD5B-D9CB-469F-A165-70867728950E");
    // A valid stored id is returned letter for letter. Lower case is a rule for new ids, and
    // rewriting an old one would turn this installation into a different device.
    EXPECT_EQ(storage.ownDeviceId(), "0F8FAD5B-D9CB-469F-A165-70867728950E");

    // Each of these must be replaced: plain text, a UUID in braces, 32 digits without hyphens, and
    // an empty value. The stored form has to be the hyphenated one and nothing around it.
    for (const char* bad : {"not a uuid", "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5bd9cb469fa16570867728950e", ""}) {
        world.defaults.setString("KelvaneAccount.deviceId", bad);
        const std::string replaced = storage.ownDeviceId();
        EXPECT_TRUE(isUuidText(replaced)) << bad;
        // An id remembered by the storage object would be the first one again, so this shows that
        // the defaults are consulted on each call.
        EXPECT_NE(replaced, fresh) << bad;
        EXPECT_EQ(world.defaults.stringForKey("KelvaneAccount.deviceId"), replaced) << bad;
    }
}

}  // namespace
}  // namespace ostrel::account
