/*
 * Builds the world an account model runs in during a test, with predictable records and a scripted
 * service. One handler answers GET, POST and DELETE on every path, taking the next queued reply
 * for that method and path, or else the standing reply. environment() and places() hand out
 * pointers to the world's own members, so the world must outlive the models and storages built on
 * them. A test that needs the service calls startService() before environment().
 */
#include "AccountFixture.h"

namespace ostrel::account::testing {

KelvaneAccountInfo record(const std::string& tag) {
    KelvaneAccountInfo r;
    r.id = tag;
    r.name = "Name " + tag;
    r.email = tag + "@example.com";
    r.method = "email";
    r.manageUrl = "https://account.example.com/manage/" + tag;
    r.accessToken = "access-" + tag;
    r.accessExpiresAt = 700000000.5;
    r.refreshToken = "refresh-" + tag;
    return r;
}

std::string recordJson(const std::string& tag) { return *encodeAccountInfo(record(tag)); }

AccountWorld::AccountWorld() {
    auto answer = [this](const httplib::Request& q, httplib::Response& r) {
        // The server runs handlers on its own threads while the test may be changing replies; the
        // mutex guards both the standing reply and the queues.
        std::lock_guard lock(mutex_);
        ScriptedReply reply = reply_;
        // Looking up an unscripted request creates an empty queue, which falls through to the
        // standing reply. With two replies queued for "GET /account", the third such request gets
        // the standing one.
        if (auto& queue = queued_[q.method + " " + q.path]; !queue.empty()) {
            reply = std::move(queue.front());
            queue.pop_front();
        }
        r.status = reply.status;
        r.set_content(reply.body, reply.contentType.c_str());
    };
    server.routes().Get(R"(/.*)", answer);
    server.routes().Post(R"(/.*)", answer);
    server.routes().Delete(R"(/.*)", answer);
}

AccountWorld::~AccountWorld() = default;

void AccountWorld::startService() {
    server.start();
    session = std::make_unique<net::HttpSession>(server.sessionOptions());
}

void AccountWorld::setReply(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

void AccountWorld::queueReplies(const std::string& method, const std::string& path,
                                std::vector<ScriptedReply> replies) {
    std::lock_guard lock(mutex_);
    auto& queue = queued_[method + " " + path];
    // Replies are added behind those still waiting, so repeated calls extend the script rather
    // than replace it.
    for (auto& r : replies) queue.push_back(std::move(r));
}

std::vector<net::testing::SeenRequest> AccountWorld::requestsTo(const std::string& method,
                                                                const std::string& path) const {
    std::vector<net::testing::SeenRequest> found;
    for (auto& r : server.requests())
        if (r.method == method && r.path == path) found.push_back(std::move(r));
    return found;
}

KelvaneStorage::Places AccountWorld::places() {
    KelvaneStorage::Places p;
    p.keychain = &keychain;
    p.defaults = &defaults;
    p.sharedAccessGroup = kSharedGroup;
    p.appAccessGroup = kAppGroup;
    p.dataHome = dataHome;
    p.logSubsystem = "org.ostrel.account";
    return p;
}

KelvaneAccount::Environment withoutIconFolder(KelvaneAccount::Environment e) {
    e.settings.iconFolder.clear();
    return e;
}

KelvaneAccount::Environment AccountWorld::environment() {
    KelvaneAccount::Environment e;
    e.keychain = &keychain;
    // Null until startService() has run; an environment taken earlier does not gain the session
    // afterwards.
    e.transport = session.get();
    e.defaults = &defaults;
    e.activation = &activation;
    e.settings.sharedAccessGroup = kSharedGroup;
    e.settings.appAccessGroup = kAppGroup;
    if (session) e.settings.serviceOrigin = server.origin();
    e.dataHome = dataHome;
    e.shortVersion = "2.3";
    e.bundleVersion = "47";
    e.osVersion = "Debian GNU/Linux 12";
    // Reads the member at each call, so a test moves the model's time by assigning `clock`, even
    // after the model is made.
    e.now = [this] { return clock; };
    e.refreshLockStore = &lockStore;
    return e;
}

bool AccountWorld::drainUntil(const std::function<bool()>& done) {
    return net::testing::drainUntil(main.queue(), done, 10);
}

}  // namespace ostrel::account::testing
