#pragma once
// Test support for the account client: a fake keychain, user defaults and a data folder in a
// temporary folder, a loopback HTTPS service whose answer a test scripts, and the environment
// that puts a model on all of them.
#include <httplib.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "FakeKeychain.h"
#include "KelvaneAccount.h"
#include "LoopbackHttps.h"
#include "MainQueue.h"
#include "TempDir.h"
#include "UserDefaults.h"

namespace ostrel::account::testing {

inline const std::string kAppGroup = "org.ostrel.test-app";
inline const std::string kOtherAppGroup = "org.ostrel.other-app";
inline const std::string kSharedGroup = "org.ostrel.account";

// A record named by a tag: id = tag, the other texts derived from it.
KelvaneAccountInfo record(const std::string& tag);
// The JSON of record(tag).
std::string recordJson(const std::string& tag);

// Status lines of the sign-in operations.
inline const KelvaneAccount::Status kNoConnection{"No connection. Check your internet connection and try again.", true};
inline const KelvaneAccount::Status kUnavailable{"The service is not available right now. Please try again later.", true};
inline const KelvaneAccount::Status kSignedUp{"You are signed up. Thank you!", false};

// `e` without an icon folder: the sheets' "more apps" tiles keep their marks instead of fetching
// icons from the catalogue's site, which is the network (and would answer, or fail, after the
// test's main queue is gone).
KelvaneAccount::Environment withoutIconFolder(KelvaneAccount::Environment e);

// The service's answer to every request, set by the test.
struct ScriptedReply {
    int status = 200;
    std::string body = R"({"ok":true})";
    std::string contentType = "application/json";
};

class AccountWorld {
public:
    AccountWorld();
    ~AccountWorld();

    // A model on this world's pieces (and the loopback service once startService() ran).
    KelvaneAccount::Environment environment();
    KelvaneStorage::Places places();
    void startService();
    void setReply(ScriptedReply reply);
    // The answers to the next requests of `method` to `path` ("/account"), one each, before the
    // reply of setReply() answers them again.
    void queueReplies(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies);
    // The requests served so far of `method` to `path`.
    std::vector<net::testing::SeenRequest> requestsTo(const std::string& method, const std::string& path) const;
    // Runs the main queue until `done()` holds (10 s at most).
    bool drainUntil(const std::function<bool()>& done);

    platform::ScopedDrainableMainQueue main;
    ostrel::testing::TempDir dir{"ostrel-account"};
    platform::FakeKeychain keychain{{kAppGroup, kSharedGroup}};
    platform::UserDefaults defaults{dir / "defaults.ini"};
    platform::AppActivation activation;
    std::filesystem::path dataHome = dir / "data";
    net::testing::LoopbackHttpsServer server;
    std::unique_ptr<net::HttpSession> session;
    double clock = 700000000;  // seconds since 2001
    KelvaneFileLockStore lockStore{dir / "run" / "KelvaneAccount"};  // the refresh lock

private:
    std::mutex mutex_;
    ScriptedReply reply_;
    std::map<std::string, std::deque<ScriptedReply>> queued_;  // by "METHOD /path"
};

}  // namespace ostrel::account::testing
