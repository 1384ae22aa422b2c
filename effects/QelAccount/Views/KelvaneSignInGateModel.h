#pragma once
// When the launch sign-in gate offers the account sheet: 0.4 s after the window's content first
// comes on screen while nobody is signed in; 0.4 s after the launch session check reports that
// the stored session has ended; again after a sign-out; held back (pending) while the account
// model says the launch sheet must wait, and shown when the wait ends if still nobody is signed
// in; and at once on request. Also which sheet shows, whether the overlay account button shows,
// and the URLs opened with the application. No widgets: KelvaneSignInGate shows what this decides.
//
// The offer's conditions are read when its step runs, not when it is scheduled; steps are not
// merged. A closed sheet stays closed: nothing offers it again but a request, a sign-out or the
// next launch.
//
// Threads: the main thread only.
#include <functional>
#include <memory>
#include <string>

#include "KelvaneAccount.h"

namespace ostrel::platform {
class MainTimers;
}

namespace ostrel::account {

class KelvaneSignInGateModel {
public:
    static constexpr double kLaunchDelay_s = 0.4;

    // `timers`: the 0.4 s offers; none: platform::mainTimers(). The re-present step runs on
    // platform::mainQueue().
    KelvaneSignInGateModel(std::string app, std::string scheme, KelvaneAccount& account,
                           platform::MainTimers* timers = nullptr);
    ~KelvaneSignInGateModel();
    KelvaneSignInGateModel(const KelvaneSignInGateModel&) = delete;
    KelvaneSignInGateModel& operator=(const KelvaneSignInGateModel&) = delete;

    // Runs after `_presented` changed: the gate opens or closes its sheet.
    std::function<void()> presentedChanged;
    // Runs when the overlay button's look may have changed (shown, signed in).
    std::function<void()> buttonChanged;
    // Starts the update bundle (which acts once per process) at each appearance; none: nothing.
    std::function<void()> startUpdates;

    // View state: all false with a new window, never stored.
    bool _presented = false;
    bool _checkedAtLaunch = false;
    bool _launchSheetPending = false;

    // The window's content came on screen.
    void appeared();
    // Opens the sheet; while it is open, closes it and opens it afresh at the next turn of the
    // main queue (its content chosen anew).
    void present();
    // The sheet went away (either view's onDone, Escape through the close button, or a
    // dismissal allowed while signed in); the status line goes with it.
    void dismissed();
    // A URL opened with the application: the account model finishes a browser sign-in with it
    // or declines it.
    void openURL(const std::string& url);

    // The overlay account button shows unless the window has its own in its toolbar.
    bool showsButton() const { return !account_.buttonInToolbar(); }
    bool signedIn() const { return account_.isSignedIn(); }
    // Which sheet is built: the account view only while signed in with no status line to show.
    enum class Sheet { signIn, account };
    Sheet sheet() const;
    // The sheet may be dismissed by the platform's own means only while somebody is signed in.
    bool dismissable() const { return account_.isSignedIn(); }

    KelvaneAccount& account() { return account_; }

private:
    void follow(KelvaneAccount::Property property);
    void setPresented(bool presented);
    void presentAtLaunch();
    void checkAtLaunch();

    std::string app_, scheme_;
    KelvaneAccount& account_;
    platform::MainTimers* timers_;
    bool wasSignedIn_;
    KelvaneAccount::Subscription subscription_;
    std::shared_ptr<KelvaneSignInGateModel*> alive_ = std::make_shared<KelvaneSignInGateModel*>(this);
};

}  // namespace ostrel::account
