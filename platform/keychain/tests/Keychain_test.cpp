// The keychain's rules, once over the fake and once over a real Secret Service (a throw-away
// GNOME Keyring on a private bus, started by tests/with-private-keyring; the real cases skip
// without it). Every real case uses a service name of its own, so cases never see each other's
// items even in one keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "FakeKeychain.h"
#include "SecretServiceKeychain.h"

namespace ostrel::platform {
namespace {

// Two programs' own groups and one that both may hold. Tests list a program's own group first,
// which makes it the default, and appA sorts before shared, the order in which expected lists must
// be written.
const std::string appA = "org.example.a";
const std::string appB = "org.example.b";
const std::string shared = "org.example.shared";

// Works only while a test is running, since there is no current test info otherwise. The suite
// name carries the back end's name, giving for instance "ostrel test
// KeychainContract/Fake.ValuesComeBackByteForByte".
std::string serviceForThisTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("ostrel test ") + info->test_suite_name() + "." + info->name();
}

// A back end offers unavailable(), which gives nullptr when its cases can run and otherwise the
// reason to skip, and open(), which makes one program's view. The fixture owns this one, so each
// fake case starts with an empty store.
struct FakeBackEnd {
    static const char* unavailable() { return nullptr; }
    FakeKeychain items{{}};  // holds the store every program's view shares
    std::unique_ptr<Keychain> open(std::vector<std::string> groups) {
        return std::make_unique<FakeKeychain>(std::move(groups), items);
    }
};

// Views opened here share nothing in the process; programs meet in the keyring itself. That
// keyring outlives a single case, which is why items are told apart by service name.
struct SecretBackEnd {
    static const char* unavailable() {
        const char* mode = std::getenv("OSTREL_TEST_KEYRING");
        // Only the exact value "private" lets the real cases run; unset or anything else skips
        // them.
        if (mode && std::string(mode) == "private") return nullptr;
        // Never the user's own keyring: only the private one the wrapper starts.
        const char* why = std::getenv("OSTREL_TEST_KEYRING_SKIP");
        return why ? why : "not run by tests/with-private-keyring";
    }
    std::unique_ptr<Keychain> open(std::vector<std::string> groups) {
        return std::make_unique<SecretServiceKeychain>(std::move(groups));
    }
};

// Runs the same cases against each back end. A case opens one view per program it plays and builds
// its queries with query(), so they carry the case's own service name.
template <class BackEnd>
class KeychainContract : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here returns before the service name is set, and GoogleTest then doesn't run the
        // test body.
        if (const char* why = BackEnd::unavailable()) GTEST_SKIP() << why;
        service = serviceForThisTest();
    }
    // A query without a group means the default group to add, but all groups within reach to the
    // calls that look items up.
    KeychainQuery query(std::optional<std::string> account, std::optional<std::string> group = std::nullopt,
                        KeychainStore store = KeychainStore::protectedItems) const {
        return {service, std::move(account), std::move(group), store};
    }
    // Folds status and value into one string, so a single comparison checks both: a missing item
    // reads as "status " and the number of errSecItemNotFound, not as an empty value.
    std::string valueOf(Keychain& k, const KeychainQuery& q) {
        std::string data;
        const auto status = k.copyData(q, data);
        return status == errSecSuccess ? data : "status " + std::to_string(status);
    }
    std::vector<KeychainItem> itemsOf(Keychain& k, const KeychainQuery& q) {
        std::vector<KeychainItem> items;
        k.copyItems(q, items);
        // References are the back end's own and can't be written into an expected list.
        for (auto& i : items) i.reference.clear();  // compared by attributes
        // Makes the comparison independent of the order in which a back end lists its items. An
        // item without a group sorts before one with a group, as an empty optional is less than a
        // filled one.
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
            return std::tie(a.account, a.accessGroup) < std::tie(b.account, b.accessGroup);
        });
        return items;
    }

    BackEnd backEnd;
    std::string service;
};

using BackEnds = ::testing::Types<FakeBackEnd, SecretBackEnd>;
// Names the typed suites KeychainContract/Fake and KeychainContract/SecretService instead of by
// index, which also gives test filters a stable name.
class BackEndNames {
public:
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, FakeBackEnd> ? "Fake" : "SecretService";
    }
};
TYPED_TEST_SUITE(KeychainContract, BackEnds, BackEndNames);

TYPED_TEST(KeychainContract, AnAddLandsInTheDefaultGroupOrTheOneNamedAndNeverTwice) {
    auto a = this->backEnd.open({appA, shared});
    EXPECT_EQ(a->add(this->query("account"), "first"), errSecSuccess);
    // The duplicate is refused without touching the stored value, as the next read shows.
    EXPECT_EQ(a->add(this->query("account"), "second"), errSecDuplicateItem);
    EXPECT_EQ(this->valueOf(*a, this->query("account")), "first");
    // The group is part of an item's identity: the same account in another group is a second item,
    // not a duplicate.
    EXPECT_EQ(a->add(this->query("account", shared), "in shared"), errSecSuccess);
    EXPECT_EQ(this->valueOf(*a, this->query("account", shared)), "in shared");
    EXPECT_EQ(this->valueOf(*a, this->query("account", appA)), "first");

    const std::vector<KeychainItem> expected{
        {this->service, "account", appA, KeychainStore::protectedItems, ""},
        {this->service, "account", shared, KeychainStore::protectedItems, ""},
    };
    // With no group named the listing spans both groups, although the add without a group went to
    // appA alone.
    EXPECT_EQ(this->itemsOf(*a, this->query("account")), expected);
    // An account may be left out of a query in general, but an add needs one.
    EXPECT_EQ(a->add(this->query(std::nullopt), "no account"), errSecParam);
    EXPECT_EQ(this->valueOf(*a, this->query("other")), "status " + std::to_string(errSecItemNotFound));
}

TYPED_TEST(KeychainContract, GroupsOutsideAProgramsEntitlementAreOutOfReach) {
    auto a = this->backEnd.open({appA, shared});
    auto b = this->backEnd.open({appB, shared});
    ASSERT_EQ(a->add(this->query("account"), "a's own"), errSecSuccess);
    ASSERT_EQ(a->add(this->query("account", shared), "everyone's"), errSecSuccess);

    std::string data;
    // Naming a group outside the entitlement is an error in itself, whether or not an item is
    // there. Leaving the group out, as below, just passes over what b can't reach.
    EXPECT_EQ(b->copyData(this->query("account", appA), data), errSecMissingEntitlement);
    EXPECT_EQ(b->add(this->query("account", appA), "x"), errSecMissingEntitlement);
    EXPECT_EQ(b->remove(this->query("account", appA)), errSecMissingEntitlement);
    const std::vector<KeychainItem> seenByB{{this->service, "account", shared, KeychainStore::protectedItems, ""}};
    EXPECT_EQ(this->itemsOf(*b, this->query("account")), seenByB);
    // b's default group holds nothing, so the value found is the one in the shared group.
    EXPECT_EQ(this->valueOf(*b, this->query("account")), "everyone's");

    // Without the shared group a program reaches its own items only.
    auto lone = this->backEnd.open({appA});
    EXPECT_EQ(lone->copyData(this->query("account", shared), data), errSecMissingEntitlement);
    EXPECT_EQ(this->valueOf(*lone, this->query("account")), "a's own");
    // Without any group it has no keychain.
    auto none = this->backEnd.open({});
    EXPECT_EQ(none->copyData(this->query("account"), data), errSecMissingEntitlement);
    EXPECT_EQ(none->add(this->query("account"), "x"), errSecMissingEntitlement);
}

TYPED_TEST(KeychainContract, UpdateAndRemoveTakeEveryMatch) {
    auto k = this->backEnd.open({appA, shared});
    EXPECT_EQ(k->update(this->query("account"), "x"), errSecItemNotFound);
    EXPECT_EQ(k->remove(this->query("account")), errSecItemNotFound);
    ASSERT_EQ(k->add(this->query("account"), "1"), errSecSuccess);
    ASSERT_EQ(k->add(this->query("account", shared), "2"), errSecSuccess);
    // The marker shares service and group with one of the matches and differs only by account, so
    // it shows that update and remove don't reach too far.
    ASSERT_EQ(k->add(this->query("marker", shared), "m"), errSecSuccess);

    // One call without a group rewrites the items in both groups; the reads that follow name each
    // group to tell them apart.
    EXPECT_EQ(k->update(this->query("account"), "both"), errSecSuccess);
    EXPECT_EQ(this->valueOf(*k, this->query("account", appA)), "both");
    EXPECT_EQ(this->valueOf(*k, this->query("account", shared)), "both");
    EXPECT_EQ(this->valueOf(*k, this->query("marker")), "m");

    EXPECT_EQ(k->remove(this->query("account")), errSecSuccess);
    EXPECT_TRUE(this->itemsOf(*k, this->query("account")).empty());
    EXPECT_EQ(this->valueOf(*k, this->query("marker")), "m");
}

TYPED_TEST(KeychainContract, FileStoreItemsHaveNoGroupAndBelongToTheirProgram) {
    auto a = this->backEnd.open({appA, shared});
    auto b = this->backEnd.open({appB, shared});
    const auto file = this->query("account", std::nullopt, KeychainStore::fileItems);
    ASSERT_EQ(a->add(file, "a's file item"), errSecSuccess);
    // The same account in the other store is no duplicate; the two stores are separate.
    ASSERT_EQ(a->add(this->query("account"), "a's protected item"), errSecSuccess);
    EXPECT_EQ(a->add(file, "again"), errSecDuplicateItem);

    const std::vector<KeychainItem> expected{{this->service, "account", std::nullopt, KeychainStore::fileItems, ""}};
    EXPECT_EQ(this->itemsOf(*a, file), expected);
    EXPECT_EQ(this->valueOf(*a, file), "a's file item");
    EXPECT_EQ(this->valueOf(*a, this->query("account")), "a's protected item");
    // The file item has no group to keep b out, yet b doesn't see it and can add one under the
    // same service and account without a clash.
    EXPECT_TRUE(this->itemsOf(*b, file).empty());
    EXPECT_EQ(b->add(file, "b's file item"), errSecSuccess);
    EXPECT_EQ(this->valueOf(*a, file), "a's file item");

    std::string data;
    // File items have no groups, so naming one is a bad parameter even when the program is
    // entitled to it.
    EXPECT_EQ(a->copyData(this->query("account", appA, KeychainStore::fileItems), data), errSecParam);
}

TYPED_TEST(KeychainContract, AReferenceRemovesItsOneItemWhenThisProgramReachesIt) {
    auto a = this->backEnd.open({appA, shared});
    auto b = this->backEnd.open({appB, shared});
    ASSERT_EQ(a->add(this->query("account"), "a"), errSecSuccess);
    ASSERT_EQ(a->add(this->query("account", shared), "s"), errSecSuccess);
    std::vector<KeychainItem> items;
    // Calls copyItems directly because itemsOf clears the references.
    ASSERT_EQ(a->copyItems(this->query("account", appA), items), errSecSuccess);
    ASSERT_EQ(items.size(), 1u);
    const std::string reference = items[0].reference;
    EXPECT_FALSE(reference.empty());

    // b gets the answer for an item that doesn't exist, not an entitlement error, and the item
    // stays in place.
    EXPECT_EQ(b->removeReference(reference), errSecItemNotFound);
    EXPECT_EQ(this->valueOf(*a, this->query("account", appA)), "a");
    EXPECT_EQ(a->removeReference(reference), errSecSuccess);
    // A used reference goes stale. Text that is no reference at all and a well-formed object path
    // with no item behind it get the same answer.
    EXPECT_EQ(a->removeReference(reference), errSecItemNotFound);
    EXPECT_EQ(a->removeReference("not a reference"), errSecItemNotFound);
    EXPECT_EQ(a->removeReference("/org/freedesktop/secrets/collection/login/999999"), errSecItemNotFound);
    const std::vector<KeychainItem> left{{this->service, "account", shared, KeychainStore::protectedItems, ""}};
    EXPECT_EQ(this->itemsOf(*a, this->query("account")), left);
}

TYPED_TEST(KeychainContract, ValuesComeBackByteForByte) {
    auto k = this->backEnd.open({appA});
    // The explicit length carries the value past its embedded NUL; without it the string would end
    // there, and the control byte and the 0xff, which is not valid UTF-8, would go untested.
    const std::string value = std::string("{\"name\":\"Zoë\"}\0\x01\xff", 19);
    ASSERT_EQ(k->add(this->query("account"), value), errSecSuccess);
    EXPECT_EQ(this->valueOf(*k, this->query("account")), value);
}

// For the tests of the fake alone. A fixed service name is enough, as each of them makes its own
// FakeKeychain.
KeychainQuery q(std::string account, std::optional<std::string> group = std::nullopt,
                KeychainStore store = KeychainStore::protectedItems) {
    return {"s", std::move(account), std::move(group), store};
}

TEST(FakeKeychain, AScriptedStatusAnswersInsteadAndChangesNothing) {
    FakeKeychain k({appA, shared});
    // A rule gives operation, group, store and the status to answer with. This one catches only
    // adds to the shared group, so the add to the default group below goes through.
    k.script({KeychainOp::add, shared, KeychainStore::protectedItems, errSecMissingEntitlement});
    // The empty group text matches a query that names no group, as file item queries do.
    k.script({KeychainOp::copyData, "", KeychainStore::fileItems, errSecInteractionNotAllowed});
    EXPECT_EQ(k.add(q("account", shared), "x"), errSecMissingEntitlement);
    EXPECT_TRUE(k.items().empty());
    EXPECT_EQ(k.add(q("account"), "x"), errSecSuccess);
    EXPECT_EQ(k.add(q("account", std::nullopt, KeychainStore::fileItems), "f"), errSecSuccess);
    std::string data;
    EXPECT_EQ(k.copyData(q("account", std::nullopt, KeychainStore::fileItems), data), errSecInteractionNotAllowed);
    EXPECT_EQ(k.copyData(q("account"), data), errSecSuccess);
    EXPECT_EQ(data, "x");

    // A rule for every operation: the removal of a reference too.
    std::vector<KeychainItem> items;
    // The reference has to be fetched before the next rule is set, since that rule would answer
    // copyItems as well.
    ASSERT_EQ(k.copyItems(q("account"), items), errSecSuccess);
    // An empty operation or store and the group "*" each match anything.
    k.script({std::nullopt, "*", std::nullopt, errSecMissingEntitlement});
    EXPECT_EQ(k.removeReference(items[0].reference), errSecMissingEntitlement);
    EXPECT_EQ(k.update(q("account"), "y"), errSecMissingEntitlement);
    const std::vector<FakeKeychain::Stored> expected{
        {"s", "account", appA, KeychainStore::protectedItems, "x"},
        {"s", "account", std::nullopt, KeychainStore::fileItems, "f"},
    };
    // Both refused calls left the values as they were: "x" was neither removed nor changed to "y".
    EXPECT_EQ(k.items(), expected);
    k.clearScript();
    EXPECT_EQ(k.removeReference(items[0].reference), errSecSuccess);
}

TEST(FakeKeychain, ItemsPutInPlaceMayBelongToGroupsOutOfReach) {
    FakeKeychain k({appA});
    // put() skips the entitlement check that add() makes, so a test can plant another program's
    // item.
    k.put({"s", "account", appB, KeychainStore::protectedItems, "b's"});
    std::string data;
    EXPECT_EQ(k.copyData(q("account"), data), errSecItemNotFound);
    // The item in appB's group has the same service and account but doesn't count as a duplicate,
    // so two items result.
    EXPECT_EQ(k.add(q("account"), "a's"), errSecSuccess);
    EXPECT_EQ(k.items().size(), 2u);
}

// Locks the keyring for good (unlocking would need a prompt): the last case of the program.
TEST(SecretServiceKeychain, ALockedKeyringAnswersThatItCannotNowNeverThatNothingIsThere) {
    // A plain TEST has no fixture to skip for it, so the check is made here.
    if (const char* why = SecretBackEnd::unavailable()) GTEST_SKIP() << why;
    const std::string service = serviceForThisTest();
    SecretServiceKeychain k({appA, shared});
    ASSERT_EQ(k.add({service, "account", std::nullopt}, "secret"), errSecSuccess);

    GError* error = nullptr;
    // The lock goes through libsecret directly, because the Keychain interface has no call for it.
    // It takes effect in the service, so k meets it too.
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(s, nullptr);
    SecretCollection* login = secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                               nullptr, &error);
    ASSERT_NE(login, nullptr);
    // The list only borrows the collection: g_list_free releases the list's nodes, and login stays
    // valid until its own unref.
    GList* objects = g_list_append(nullptr, login);
    secret_service_lock_sync(s, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    // The message is streamed only when the assertion fails, so error is not dereferenced while
    // null.
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_TRUE(secret_collection_get_locked(login));
    g_object_unref(login);
    g_object_unref(s);

    std::string data;
    EXPECT_EQ(k.copyData({service, "account", std::nullopt}, data), errSecInteractionNotAllowed);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(k.update({service, "account", std::nullopt}, "x"), errSecInteractionNotAllowed);
    // The exact status is left open. Ruled out are success and errSecMissingEntitlement, which
    // would say that there is no Secret Service.
    const auto added = k.add({service, "other", std::nullopt}, "x");
    EXPECT_NE(added, errSecSuccess);
    EXPECT_NE(added, errSecMissingEntitlement);
}

}  // namespace
}  // namespace ostrel::platform
