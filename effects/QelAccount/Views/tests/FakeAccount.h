#pragma once
// A stand-in for the account service in the views' tests: the real model's published state (a
// world of fakes under it), with the operations the views call answered by the test. Each
// operation takes `busy` as the real one does (refusing while another runs) and waits; answer()
// posts its end to the main queue, as the service's replies arrive.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AccountFixture.h"
#include "KelvaneAccount.h"
#include "MainQueue.h"

namespace ostrel::account::testing {

class FakeAccount final : public KelvaneAccount {
public:
    struct Call {
        std::string operation;  // "startEmailSignIn", "verifyEmailSignIn", "signIn", "deleteAccount", ...
        std::string email, code;
        std::optional<KelvaneProvider> provider;
    };

    explicit FakeAccount(AccountWorld& world) : KelvaneAccount(withoutIconFolder(world.environment())) {}

    std::vector<Call> calls;
    int cancels = 0, configLoads = 0, signOuts = 0;
    std::vector<std::string> openedURLs;
    std::optional<bool> sessionEnded;  // the launch check's answer; none: it waits for endSessionCheck()

    void startEmailSignIn(const std::string& email, Completion done) override {
        begin({"startEmailSignIn", email, {}, {}}, Busy::codeStart(), std::move(done));
    }
    void verifyEmailSignIn(const std::string& email, const std::string& code, Completion done) override {
        begin({"verifyEmailSignIn", email, code, {}}, Busy::codeVerify(), std::move(done));
    }
    void signIn(KelvaneProvider provider, Completion done) override {
        begin({"signIn", {}, {}, provider}, Busy::web(provider), std::move(done));
    }
    void deleteAccount(Completion done) override {
        begin({"deleteAccount", {}, {}, {}}, Busy::deleteAccount(), std::move(done));
    }
    void cancelBrowserSignIn() override {
        ++cancels;
        if (busy() && busy()->kind == Busy::Kind::web) finish(false, std::nullopt);
    }
    void loadConfig(std::function<void()> done) override {
        ++configLoads;
        if (done) done();
    }
    void signOut() override {
        ++signOuts;
        setAccount(std::nullopt);
        setSignedUpWithoutAccount(false);
        setStatus(std::nullopt);
        setDeleteError(std::nullopt);
    }
    bool handleOpenURL(const std::string& url) override {
        openedURLs.push_back(url);
        return KelvaneAccount::handleOpenURL(url);
    }
    void sessionEndedAtLaunch(Completion done) override {
        calls.push_back({"sessionEndedAtLaunch", {}, {}, {}});
        if (sessionEnded) {
            const bool ended = *sessionEnded;
            platform::mainQueue().async([done, ended] { done(ended); });
        } else {
            pendingCheck_ = std::move(done);
        }
    }
    void endSessionCheck(bool ended) {
        auto done = std::move(pendingCheck_);
        pendingCheck_ = {};
        if (done) done(ended);
    }

    // Ends the waiting operation on the main queue: `busy` cleared, the status line set, the
    // result handed on (a sign-in that succeeds stores `signedIn`).
    void answer(bool ok, std::optional<Status> status = std::nullopt,
                std::optional<KelvaneAccountInfo> signedIn = std::nullopt) {
        platform::mainQueue().async([this, ok, status, signedIn] {
            if (ok && signedIn) setAccount(signedIn);
            finish(ok, status);
        });
    }
    bool waiting() const { return static_cast<bool>(pending_); }

    // A configuration offering the providers named.
    void offer(bool apple, bool google) {
        KelvaneConfig c;
        c.webMethods = KelvaneConfig::Methods{apple, google};
        setConfig(c);
    }

private:
    void begin(Call call, Busy busy, Completion done) {
        calls.push_back(std::move(call));
        if (this->busy()) {
            if (done) done(false);
            return;
        }
        setBusy(busy);
        pending_ = std::move(done);
    }
    void finish(bool ok, std::optional<Status> status) {
        auto done = std::move(pending_);
        pending_ = {};
        setBusy(std::nullopt);
        if (status) setStatus(status);
        if (done) done(ok);
    }
    Completion pending_;
    Completion pendingCheck_;
};

}  // namespace ostrel::account::testing
