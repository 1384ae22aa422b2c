/*
 * Runs the sign-in sheet's e-mail flow as a small state machine and passes each request to the
 * account model. Controls call an action, the action changes the sheet's own state and calls
 * notify(), and the view then reads rows() and busy() again. Answers to requests come back through
 * callbacks that hold alive_ weakly. Successful sign-ins end in doneAfterPause(), whichever way
 * they began.
 */
#include "KelvaneSignInModel.h"

#include <QString>

#include "KelvaneFonts.h"
#include "MainTimers.h"

namespace ostrel::account {

using Kind = KelvaneAccount::Busy::Kind;

// A browser sign-in already running at construction has its callback tied to an earlier sheet, so
// this one must watch for its end through accountChanged().
KelvaneSignInModel::KelvaneSignInModel(KelvaneAccount& account, std::function<void()> onDone,
                                       platform::MainTimers* timers)
    : account_(account),
      onDone_(std::move(onDone)),
      timers_(timers ? timers : &platform::mainTimers()),
      adoptedBrowserSignIn_(account.busy() && account.busy()->kind == Kind::web) {}

// A browser sign-in this sheet started goes on without it: it belongs to the account, and the
// user may come back from the browser to a sheet closed (or opened afresh) meanwhile.
KelvaneSignInModel::~KelvaneSignInModel() { alive_.reset(); }

void KelvaneSignInModel::notify() {
    if (changed) changed();
}

// ---- State

void KelvaneSignInModel::setEmail(std::string text) {
    if (text == email_) return;
    email_ = std::move(text);
    // An "é" typed as one character or as "e" plus a combining accent counts as the same address
    // and keeps the code step.
    if (codeStep_ == CodeStep::code &&
        QString::fromStdString(email_).normalized(QString::NormalizationForm_C) !=
            QString::fromStdString(codeEmail_).normalized(QString::NormalizationForm_C)) {
        codeStep_ = CodeStep::email;
        code_.clear();
    }
    notify();
}

// For example, "12a3 4567" gives "123456": letters and spaces are skipped and the seventh digit is
// dropped.
std::string KelvaneSignInModel::filterCode(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
        if (digits.size() == 6) break;
    }
    return digits;
}

void KelvaneSignInModel::setCode(std::string text) {
    std::string filtered = filterCode(text);
    // With "12" stored, typing "12a" filters to the same "12" but must still notify, so that the
    // view takes the "a" out of the field.
    if (filtered == code_ && filtered == text) return;
    code_ = std::move(filtered);
    notify();
}

void KelvaneSignInModel::setEmailFocused(bool focused) {
    if (focused == emailFocused_) return;
    emailFocused_ = focused;
    notify();
}

void KelvaneSignInModel::setCodeFocused(bool focused) {
    if (focused == codeFocused_) return;
    codeFocused_ = focused;
    notify();
}

// ---- What shows

bool KelvaneSignInModel::showsEmail() const {
    return emailChosen_ || codeStep_ != CodeStep::off || !(account_.appleAvailable() || account_.googleAvailable());
}

KelvaneSignInModel::Rows KelvaneSignInModel::rows() const {
    Rows r;
    r.apple = account_.appleAvailable();
    r.google = account_.googleAvailable();
    if (!showsEmail()) {
        r.continueWithEmail = true;
        return r;
    }
    r.emailRow = true;
    r.sendCode = codeStep_ != CodeStep::code;
    // Reached with the flow off only when no provider is offered: the address row then stands
    // alone, with no caption and no Cancel.
    if (codeStep_ == CodeStep::off) return r;
    r.codeRow = codeStep_ == CodeStep::code;
    r.caption = codeStep_ == CodeStep::code
                    ? localized("Enter the 6-digit code sent to ").toStdString() + codeEmail_ + "."
                    : localized("Sign in with a code sent by email.").toStdString();
    r.resend = codeStep_ == CodeStep::code;
    r.cancel = true;
    return r;
}

KelvaneSignInModel::Busy KelvaneSignInModel::busy() const {
    Busy b;
    const auto& running = account_.busy();
    if (!running) return b;
    // Any running operation disables the controls, even one such as account deletion that has no
    // spinner here.
    b.controlsDisabled = true;
    switch (running->kind) {
    case Kind::web:
        b.apple = running->provider == KelvaneProvider::apple;
        b.google = running->provider == KelvaneProvider::google;
        break;
    // A resend runs the same operation while "Send code" is hidden, so no spinner is set for it.
    case Kind::codeStart: b.sendCode = rows().sendCode; break;
    case Kind::codeVerify: b.signIn = true; break;
    case Kind::deleteAccount: break;
    }
    return b;
}

// ---- Actions

void KelvaneSignInModel::appeared() {
    account_.loadConfig();
}

void KelvaneSignInModel::continueWithEmail() {
    emailChosen_ = true;
    account_.setStatus(std::nullopt);
    codeStep_ = CodeStep::email;
    code_.clear();
    emailFocused_ = true;
    notify();
}

void KelvaneSignInModel::doneAfterPause() {
    std::weak_ptr<KelvaneSignInModel*> weak = alive_;
    timers_->after(kDoneDelay_s, [weak] {
        if (auto self = weak.lock()) {
            if ((*self)->onDone_) (*self)->onDone_();
        }
    });
}

void KelvaneSignInModel::startWeb(KelvaneProvider provider) {
    emailFocused_ = false;
    notify();
    std::weak_ptr<KelvaneSignInModel*> weak = alive_;
    account_.signIn(provider, [weak](bool ok) {
        auto self = weak.lock();
        if (self && ok) (*self)->doneAfterPause();
    });
}

void KelvaneSignInModel::sendCode() {
    emailFocused_ = false;
    notify();
    const std::string address = QString::fromStdString(email_).trimmed().toStdString();
    std::weak_ptr<KelvaneSignInModel*> weak = alive_;
    // The address is captured, since the field can change while the request runs. On success it
    // replaces both stored addresses, so the code is verified against the address it was sent to.
    account_.startEmailSignIn(address, [weak, address](bool ok) {
        auto self = weak.lock();
        if (!self || !ok) return;
        KelvaneSignInModel& m = **self;
        m.codeEmail_ = address;
        m.email_ = address;
        m.code_.clear();
        m.codeStep_ = CodeStep::code;
        m.codeFocused_ = true;
        m.notify();
    });
}

void KelvaneSignInModel::verifyCode() {
    // The Return key reaches this method without passing through the disabled button, so a running
    // operation is checked here.
    if (account_.busy()) return;
    std::weak_ptr<KelvaneSignInModel*> weak = alive_;
    account_.verifyEmailSignIn(codeEmail_, code_, [weak](bool ok) {
        auto self = weak.lock();
        if (!self) return;
        KelvaneSignInModel& m = **self;
        if (ok) {
            m.codeFocused_ = false;
            m.notify();
            m.doneAfterPause();
            return;
        }
        // A failed attempt empties the field and takes the focus back for a new try; the step and
        // the address stay.
        m.code_.clear();
        m.codeFocused_ = true;
        m.notify();
    });
}

void KelvaneSignInModel::resendCode() {
    const std::string address = codeEmail_;
    code_.clear();
    notify();
    std::weak_ptr<KelvaneSignInModel*> weak = alive_;
    account_.startEmailSignIn(address, [weak, address](bool ok) {
        auto self = weak.lock();
        if (!self || !ok) return;
        KelvaneSignInModel& m = **self;
        // Set only after the request has succeeded; the false marks the line as a message, not an
        // error.
        m.account_.setStatus(
            KelvaneAccount::Status{localized("A new code is on its way to ").toStdString() + address + ".", false});
        m.codeFocused_ = true;
        m.notify();
    });
}

void KelvaneSignInModel::cancelCodeSignIn() {
    codeStep_ = CodeStep::off;
    // Brings the provider buttons' choice back. The typed address is kept, and with no provider
    // the address row stays on screen.
    emailChosen_ = false;
    code_.clear();
    codeFocused_ = false;
    account_.setStatus(std::nullopt);
    notify();
}

void KelvaneSignInModel::accountChanged() {
    if (!adoptedBrowserSignIn_) return;
    if (const auto& running = account_.busy()) {
        if (running->kind != Kind::web) adoptedBrowserSignIn_ = false;  // another operation now
        return;
    }
    const auto& status = account_.status();
    if (!status) return;  // its line may follow
    // Cleared before the pause starts, so further notifications cannot schedule a second onDone.
    adoptedBrowserSignIn_ = false;
    if (!status->isError && (account_.isSignedIn() || account_.signedUpWithoutAccount())) doneAfterPause();
}

void KelvaneSignInModel::close() {
    if (onDone_) onDone_();
}

}  // namespace ostrel::account
