// The storage on a real keyring: a throw-away GNOME Keyring on a private bus
// (platform/keychain/tests/with-private-keyring runs this program); skips without one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "AccountFixture.h"
#include "SecretServiceKeychain.h"

namespace ostrel::account {
namespace {

using testing::kAppGroup;
using testing::kOtherAppGroup;
using testing::kSharedGroup;

TEST(KelvaneStorageOnAKeyring, AnAccountWrittenByOneApplicationIsReadByAnotherAndASignOutReachesIt) {
    const char* mode = std::getenv("OSTREL_TEST_KEYRING");
    if (!mode || std::string(mode) != "private") {
        const char* why = std::getenv("OSTREL_TEST_KEYRING_SKIP");
        GTEST_SKIP() << (why ? why : "not run by with-private-keyring");
    }
    testing::AccountWorld world;
    platform::SecretServiceKeychain recorder({kAppGroup, kSharedGroup});
    platform::SecretServiceKeychain other({kOtherAppGroup, kSharedGroup});
    auto places = world.places();
    places.keychain = &recorder;
    KelvaneStorage mine(places);
    places.keychain = &other;
    places.appAccessGroup = kOtherAppGroup;
    places.dataHome = world.dir / "other-data";
    KelvaneStorage theirs(places);

    // The other application still has a copy of its own from before the shared group.
    ASSERT_EQ(other.add(theirs.baseQuery(), testing::recordJson("old")), platform::errSecSuccess);
    EXPECT_TRUE(mine.writeKeychain(testing::record("A")));
    const auto read = theirs.readKeychain();
    ASSERT_TRUE(read.record);
    EXPECT_EQ(read.record->id, "A");
    EXPECT_FALSE(read.unreadable);
    std::vector<platform::KeychainItem> items;
    EXPECT_EQ(other.copyItems(theirs.baseQuery(), items), platform::errSecSuccess);
    ASSERT_EQ(items.size(), 1u);  // its own copy is gone, the shared record stays
    EXPECT_EQ(items[0].accessGroup, kSharedGroup);

    // A sign-out as the suite does it: the record goes, the marker stays.
    ASSERT_EQ(recorder.remove(mine.sharedQuery("account")), platform::errSecSuccess);
    const auto after = theirs.readKeychain();
    EXPECT_FALSE(after.record);
    EXPECT_FALSE(after.unreadable);
}

}  // namespace
}  // namespace ostrel::account
