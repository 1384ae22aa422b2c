/*
 * Turns the account model's notifications and the window's appearances into one presented flag,
 * which the widget side mirrors through presentedChanged. Requests, launch offers and the end of a
 * deferral all meet in present(). Launch and sign-out offers go through a timer step first, which
 * reads the sign-in state again when it runs. A sign-out is offered only after appeared() has run
 * once. Delayed work holds alive_ weakly, so it does nothing once the model is gone.
 */
#include "KelvaneSignInGateModel.h"

#include "MainQueue.h"
#include "MainTimers.h"

namespace ostrel::account {

using Property = KelvaneAccount::Property;

KelvaneSignInGateModel::KelvaneSignInGateModel(std::string app, std::string scheme, KelvaneAccount& account,
                                               platform::MainTimers* timers)
    : app_(std::move(app)),
      scheme_(std::move(scheme)),
      account_(account),
      timers_(timers ? timers : &platform::mainTimers()),
      wasSignedIn_(account.isSignedIn()) {
    // wasSignedIn_ already holds the starting state here, so the first account notification is
    // compared with a real value.
    subscription_ = account_.observe([this](Property p) { follow(p); });
}

KelvaneSignInGateModel::~KelvaneSignInGateModel() = default;

KelvaneSignInGateModel::Sheet KelvaneSignInGateModel::sheet() const {
    // Signed in with a status line still set yields the sign-in sheet, because that is where the
    // line is read.
    return account_.isSignedIn() && !account_.status() ? Sheet::account : Sheet::signIn;
}

void KelvaneSignInGateModel::setPresented(bool presented) {
    if (presented == _presented) return;
    // Stored before the callback runs, so a nested call with the same value returns at the check
    // above.
    _presented = presented;
    if (presentedChanged) presentedChanged();
    // The sheet's content went away; a status line it showed goes with it.
    if (!presented) account_.setStatus(std::nullopt);
}

void KelvaneSignInGateModel::appeared() {
    account_.app = app_;
    account_.scheme = scheme_;
    if (startUpdates) startUpdates();
    if (_checkedAtLaunch) return;
    _checkedAtLaunch = true;
    if (!account_.isSignedIn())
        presentAtLaunch();
    else
        checkAtLaunch();
}

void KelvaneSignInGateModel::present() {
    if (!_presented) return setPresented(true);
    setPresented(false);
    std::weak_ptr<KelvaneSignInGateModel*> weak = alive_;
    // The sheet has to close fully before a new one is built, hence the next turn. The step calls
    // setPresented(true), not present(), so a sheet opened meanwhile is left alone.
    platform::mainQueue().async([weak] {
        if (auto self = weak.lock()) (*self)->setPresented(true);
    });
}

void KelvaneSignInGateModel::dismissed() {
    setPresented(false);
}

void KelvaneSignInGateModel::presentAtLaunch() {
    std::weak_ptr<KelvaneSignInGateModel*> weak = alive_;
    timers_->after(kLaunchDelay_s, [weak] {
        auto self = weak.lock();
        if (!self) return;
        KelvaneSignInGateModel& g = **self;
        // Two offers may be waiting at once. The second finds the sheet open and stops here;
        // present() would close and reopen it.
        if (g.account_.isSignedIn() || g._presented) return;
        if (g.account_.deferLaunchSheet()) {
            g._launchSheetPending = true;
            return;
        }
        g.present();
    });
}

void KelvaneSignInGateModel::checkAtLaunch() {
    std::weak_ptr<KelvaneSignInGateModel*> weak = alive_;
    account_.sessionEndedAtLaunch([weak](bool ended) {
        auto self = weak.lock();
        if (self && ended) (*self)->presentAtLaunch();
    });
}

void KelvaneSignInGateModel::openURL(const std::string& url) {
    (void)account_.handleOpenURL(url);
}

void KelvaneSignInGateModel::follow(Property property) {
    switch (property) {
    case Property::account: {
        // Every assignment notifies; only a change of isSignedIn counts.
        const bool signedIn = account_.isSignedIn();
        // Only true to false is a sign-out; true to true, as when the account is merely
        // reassigned, is not.
        const bool signedOut = wasSignedIn_ && !signedIn;
        wasSignedIn_ = signedIn;
        if (buttonChanged) buttonChanged();
        if (signedOut && _checkedAtLaunch) presentAtLaunch();
        break;
    }
    case Property::buttonInToolbar:
        if (buttonChanged) buttonChanged();
        break;
    case Property::sheetRequested:
        if (account_.sheetRequested()) {
            // Cleared before presenting, so the request is used up and the next one counts as new.
            account_.setSheetRequested(false);
            present();
        }
        break;
    case Property::status:
        // A sign-in that ended while no sheet was up (a browser callback after the sheet was
        // closed): nothing shows its line, and the next sheet is the account sheet.
        if (!_presented && account_.status()) account_.setStatus(std::nullopt);
        break;
    case Property::deferLaunchSheet:
        if (!account_.deferLaunchSheet() && _launchSheetPending) {
            _launchSheetPending = false;
            if (!account_.isSignedIn()) present();
        }
        break;
    default: break;
    }
}

}  // namespace ostrel::account
