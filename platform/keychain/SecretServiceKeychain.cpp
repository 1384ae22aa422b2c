/*
 * Keeps keychain items in the desktop's Secret Service, each tagged with service, account, group
 * and store attributes under one schema. Apart from removeReference(), a call has keychainScope()
 * settle the groups, then opens the service, runs one search per group and works on what was
 * found. Small structs own the GLib objects and release them on every return path. Errors from
 * searches and changes go through statusOf(), which tells a desktop with no service from one that
 * cannot answer now; the first case also sets a process-wide flag that unavailable() reports.
 */
#include "SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>

#include "KeychainScope.h"
#include "Log.h"

namespace ostrel::platform {

using detail::keychainScope;

namespace {

const SecretSchema* schema() {
    // SECRET_SCHEMA_NONE makes searches match the schema name as well as the attributes, so items
    // stored under another schema stay out. The null name ends the attribute list.
    static const SecretSchema s = {"org.ostrel.Keychain",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"group", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"store", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

const log::Logger kLog("org.ostrel.keychain", "SecretServiceKeychain");

// A desktop without a Secret Service is an ordinary place to run, not a fault: said once per
// process, with the reason, in place of a failure line from every caller.
std::atomic<bool> gNoSecretService{false};

void sayNoSecretService(const GError* error) {
    // exchange() returns the old value, so only the first call logs, even with several keychain
    // objects in the process. Once set, the flag stays set until the process ends.
    if (gNoSecretService.exchange(true)) return;
    kLog.notice(
        "no Secret Service answers on the session bus (%s): account tokens are kept in the file "
        "store "
        "instead, a file only this user can read",
        error && error->message ? error->message : "no session bus");
}

const char* storeName(KeychainStore store) { return store == KeychainStore::fileItems ? "file" : "protected"; }

// Nobody there to ask is a build without a keychain; anything else is a keychain that cannot
// answer now, which must never read as "no item".
KeychainStatus statusOf(const GError* error) {
    // Unlike sayNoSecretService(), this needs a real error. The listed codes mean that nobody owns
    // the name, the connection is gone or the service could not be started. G_DBUS_ERROR_NO_REPLY,
    // for one, is not among them and ends as errSecInteractionNotAllowed.
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
                sayNoSecretService(error);
                return errSecMissingEntitlement;
            default: break;
        }
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED) {
        sayNoSecretService(error);
        return errSecMissingEntitlement;
    }
    return errSecInteractionNotAllowed;
}

struct Error {
    GError* e = nullptr;
    ~Error() {
        if (e) g_error_free(e);
    }
    // GLib expects the error pointer to be null on entry, so an Error may be passed to a second
    // call only while e is still null.
    GError** out() { return &e; }
};

// The service, with a session open for moving values, once open() says so.
struct Service {
    SecretService* service = nullptr;
    Service() = default;
    // A copy would drop the same reference twice.
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service() {
        if (service) g_object_unref(service);
    }
    // No bus, or no one answering for the service: there is no keychain to use.
    KeychainStatus open() {
        Error error;
        service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
        if (service) return errSecSuccess;
        sayNoSecretService(error.e);
        return errSecMissingEntitlement;
    }
};

// Matching items of one search, owned.
struct Items {
    std::vector<SecretItem*> list;
    ~Items() {
        for (auto* i : list) g_object_unref(i);
    }
};

struct Attributes {
    // The table copies nothing and frees nothing, so strings given to set() must outlive its use.
    // That is why callers hold the store name in a std::string of their own: a plain C string
    // passed straight in would become a temporary that is gone once set() returns.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);  // borrowed strings
    ~Attributes() { g_hash_table_unref(table); }
    void set(const char* key, const std::string& value) {
        g_hash_table_insert(table, const_cast<char*>(key), const_cast<char*>(value.c_str()));
    }
};

std::string attribute(GHashTable* attributes, const char* key) {
    const auto* v = static_cast<const char*>(g_hash_table_lookup(attributes, key));
    return v ? v : "";
}

// Every item of `query` in the stored groups `groups`, in group order.
KeychainStatus search(SecretService* service, const KeychainQuery& query, const std::vector<std::string>& groups,
                      bool loadSecrets, Items& found) {
    const std::string store = storeName(query.store);
    for (const auto& group : groups) {
        Attributes a;
        a.set("service", query.service);
        if (query.account) a.set("account", *query.account);
        a.set("group", group);
        a.set("store", store);
        Error error;
        // Without SECRET_SEARCH_ALL at most one item would come back. Unlocking is not requested,
        // so a locked item can be found but carries no value.
        const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
        GList* list = secret_service_search_sync(service, schema(), a.table, flags, nullptr, error.out());
        // One failing group fails the whole search, even after earlier groups gave items; a
        // partial list would look complete.
        if (error.e) return statusOf(error.e);
        for (GList* l = list; l; l = l->next) found.list.push_back(static_cast<SecretItem*>(l->data));
        g_list_free(list);  // the items now belong to `found`
    }
    return found.list.empty() ? errSecItemNotFound : errSecSuccess;
}

// The items `query` reaches among the `entitled` groups, with the service they came from.
KeychainStatus findItems(const KeychainQuery& query, const std::vector<std::string>& entitled, bool loadSecrets,
                         Service& s, Items& found) {
    // The scope is settled before the service is opened, so a malformed or unentitled query is
    // answered without asking the service.
    const auto scope = keychainScope(query, entitled, false);
    if (scope.status != errSecSuccess) return scope.status;
    if (const auto status = s.open(); status != errSecSuccess) return status;
    return search(s.service, query, scope.groups, loadSecrets, found);
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::vector<std::string> accessGroups)
    : accessGroups_(std::move(accessGroups)) {}

SecretServiceKeychain::~SecretServiceKeychain() = default;

bool SecretServiceKeychain::unavailable() const { return gNoSecretService.load(); }

KeychainStatus SecretServiceKeychain::copyData(const KeychainQuery& query, std::string& data) {
    Service s;
    Items found;
    if (const auto status = findItems(query, accessGroups_, true, s, found); status != errSecSuccess) return status;
    // A locked item comes back without its value.
    SecretValue* value = secret_item_get_secret(found.list.front());
    // The item exists, so the answer must differ from errSecItemNotFound. Only the first item is
    // tried, even if a later one has its value.
    if (!value) return errSecInteractionNotAllowed;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to value, so they are copied before it is released; the explicit length
    // keeps any zero bytes inside.
    data.assign(bytes, length);
    secret_value_unref(value);
    return errSecSuccess;
}

KeychainStatus SecretServiceKeychain::copyItems(const KeychainQuery& query, std::vector<KeychainItem>& items) {
    Service s;
    Items found;
    if (const auto status = findItems(query, accessGroups_, false, s, found); status != errSecSuccess) return status;
    for (SecretItem* item : found.list) {
        GHashTable* a = secret_item_get_attributes(item);
        // The object path serves as the reference that removeReference() compares. The attribute
        // strings are copied out before the table is released.
        items.push_back({attribute(a, "service"), attribute(a, "account"),
                         detail::visibleGroup(query.store, attribute(a, "group")), query.store,
                         g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))});
        g_hash_table_unref(a);
    }
    return errSecSuccess;
}

KeychainStatus SecretServiceKeychain::add(const KeychainQuery& query, const std::string& data) {
    const auto scope = keychainScope(query, accessGroups_, true);
    if (scope.status != errSecSuccess) return scope.status;
    Service s;
    if (const auto status = s.open(); status != errSecSuccess) return status;
    Items existing;
    // libsecret overwrites an item whose attributes are the same, so a duplicate has to be looked
    // for first. Only errSecItemNotFound lets the add go on; a search that could not be answered
    // passes its own status back.
    if (const auto status = search(s.service, query, scope.groups, false, existing);
        status != errSecItemNotFound)
        return status == errSecSuccess ? errSecDuplicateItem : status;
    Attributes a;
    a.set("service", query.service);
    a.set("account", *query.account);
    a.set("group", scope.groups.front());
    const std::string store = storeName(query.store);
    a.set("store", store);
    const std::string label = query.service + " (" + *query.account + ")";
    SecretValue* value = secret_value_new(data.data(), gssize(data.size()), "text/plain");
    Error error;
    secret_service_store_sync(s.service, schema(), a.table, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                              nullptr, error.out());
    secret_value_unref(value);
    return error.e ? statusOf(error.e) : errSecSuccess;
}

KeychainStatus SecretServiceKeychain::update(const KeychainQuery& query, const std::string& data) {
    Service s;
    Items found;
    if (const auto status = findItems(query, accessGroups_, false, s, found); status != errSecSuccess) return status;
    SecretValue* value = secret_value_new(data.data(), gssize(data.size()), "text/plain");
    KeychainStatus status = errSecSuccess;
    // Stops at the first failure, and items already set keep the new value: if the second of three
    // fails, the first has changed and the third is not tried.
    for (SecretItem* item : found.list) {
        Error error;
        if (!secret_item_set_secret_sync(item, value, nullptr, error.out())) {
            status = statusOf(error.e);
            break;
        }
    }
    secret_value_unref(value);
    return status;
}

KeychainStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
    Service s;
    Items found;
    if (const auto status = findItems(query, accessGroups_, false, s, found); status != errSecSuccess) return status;
    for (SecretItem* item : found.list) {
        Error error;
        // Deletions made before a failure are not undone.
        if (!secret_item_delete_sync(item, nullptr, error.out())) return statusOf(error.e);
    }
    return errSecSuccess;
}

KeychainStatus SecretServiceKeychain::removeReference(const std::string& reference) {
    // Also guards the front() call below, which needs at least one group.
    if (accessGroups_.empty()) return errSecMissingEntitlement;
    Service s;
    if (const auto status = s.open(); status != errSecSuccess) return status;
    // Looked for among the items this program reaches, so a reference is no way around the groups:
    // the protected items of every entitled group, and its own file-store items.
    std::vector<std::pair<std::string, const char*>> places;
    // Groups A and B give three places: A and B for protected items, then A again for file-store
    // items, whose owner is the first group.
    for (const auto& g : accessGroups_) places.emplace_back(g, storeName(KeychainStore::protectedItems));
    places.emplace_back(accessGroups_.front(), storeName(KeychainStore::fileItems));
    for (const auto& [group, store] : places) {
        Attributes a;
        // Neither service nor account is set, since the reference alone picks the item; the search
        // takes in everything stored at this place.
        a.set("group", group);
        const std::string storeText = store;
        a.set("store", storeText);
        Error error;
        GList* list = secret_service_search_sync(s.service, schema(), a.table, SECRET_SEARCH_ALL, nullptr, error.out());
        if (error.e) return statusOf(error.e);
        Items found;
        for (GList* l = list; l; l = l->next) found.list.push_back(static_cast<SecretItem*>(l->data));
        g_list_free(list);
        for (SecretItem* item : found.list) {
            if (reference != g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))) continue;
            // The error is still null here, because a failed search has already returned, so it
            // can be passed again.
            if (!secret_item_delete_sync(item, nullptr, error.out())) return statusOf(error.e);
            return errSecSuccess;
        }
    }
    return errSecItemNotFound;
}

}  // namespace ostrel::platform
