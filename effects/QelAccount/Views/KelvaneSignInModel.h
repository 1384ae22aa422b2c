#pragma once
// What the sign-in sheet keeps of its own: the step of the e-mail flow, the two fields and their
// focus, and the actions of its controls. Every request, the running operation and every message
// line belong to the account model, which the sheet observes; this object only decides which
// rows show and what a control does. No widgets: the sheet (KelvaneSignInView) draws from it.
//
// A success ends, 1.2 s later, in `onDone` (on which the presenter closes the sheet), but never
// once this object is gone; a browser sign-in still waiting when it goes keeps waiting in the
// account model, which finishes it when the browser's callback comes.
//
// Threads: the main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KelvaneAccount.h"

namespace ostrel::platform {
class MainTimers;
}

namespace ostrel::account {

class KelvaneSignInModel {
public:
    enum class CodeStep {
        off,    // no e-mail flow on screen
        email,  // e-mail chosen; no code sent, or the address was edited after sending
        code,   // a code was sent to codeEmail(); the code field is on screen
    };

    static constexpr double kDoneDelay_s = 1.2;  // the confirmation line stays this long

    // `timers`: the 1.2 s wait; none: platform::mainTimers().
    KelvaneSignInModel(KelvaneAccount& account, std::function<void()> onDone, platform::MainTimers* timers = nullptr);
    ~KelvaneSignInModel();
    KelvaneSignInModel(const KelvaneSignInModel&) = delete;
    KelvaneSignInModel& operator=(const KelvaneSignInModel&) = delete;

    // Runs after every change of the sheet's own state (not of the account model's).
    std::function<void()> changed;

    // ---- State
    CodeStep codeStep() const { return codeStep_; }
    bool emailChosen() const { return emailChosen_; }
    const std::string& email() const { return email_; }
    const std::string& codeEmail() const { return codeEmail_; }
    const std::string& code() const { return code_; }
    bool emailFocused() const { return emailFocused_; }
    bool codeFocused() const { return codeFocused_; }

    // The e-mail field's text changed (typing): a code step whose address no longer matches
    // (compared as canonically equivalent Unicode) goes back to the e-mail step.
    void setEmail(std::string text);
    // The code field's text changed: only ASCII digits stay, the first six.
    void setCode(std::string text);
    static std::string filterCode(const std::string& text);
    // The field's focus as the user moved it.
    void setEmailFocused(bool focused);
    void setCodeFocused(bool focused);

    // ---- What shows
    // The e-mail flow is open: chosen, in a step, or no provider is offered.
    bool showsEmail() const;
    struct Rows {
        bool apple = false, google = false;  // provider buttons
        bool emailRow = false, sendCode = false;
        bool codeRow = false;                // code field and "Sign in"
        std::optional<std::string> caption;  // the caption row's text
        bool resend = false, cancel = false;
        bool continueWithEmail = false;
    };
    Rows rows() const;
    // Spinners and disabled controls while the account model runs an operation.
    struct Busy {
        bool apple = false, google = false, sendCode = false, signIn = false;  // spinner on
        bool controlsDisabled = false;  // provider buttons, "Send code", "Sign in", "Resend"
    };
    Busy busy() const;

    // ---- Actions
    // The sheet came on screen: the configuration is asked for (again).
    void appeared();
    void continueWithEmail();
    void startApple() { startWeb(KelvaneProvider::apple); }
    void startWeb(KelvaneProvider provider);
    void sendCode();
    void verifyCode();
    void resendCode();
    void cancelCodeSignIn();
    // The close button (also Escape): `onDone` at once, at any moment.
    void close();
    // The account model changed. A browser sign-in that an earlier sheet started, and that was
    // still waiting when this one was made, ends here as it would in its own sheet: a success
    // leaves the confirmation on screen for 1.2 s, then `onDone`.
    void accountChanged();

private:
    void notify();
    void doneAfterPause();

    KelvaneAccount& account_;
    std::function<void()> onDone_;
    platform::MainTimers* timers_;
    // Held weakly by the work this object starts: it does nothing once the object is gone.
    std::shared_ptr<KelvaneSignInModel*> alive_ = std::make_shared<KelvaneSignInModel*>(this);

    std::string email_, codeEmail_, code_;
    CodeStep codeStep_ = CodeStep::off;
    bool emailChosen_ = false;
    bool emailFocused_ = false, codeFocused_ = false;
    bool adoptedBrowserSignIn_ = false;
};

}  // namespace ostrel::account
