/*
 * Turns the account's state into the plain values the sheet draws, and guards the actions behind
 * its buttons. The only state kept here is confirmDelete_: pressDelete() raises it, answerDelete()
 * lowers it, and each then calls changed. The rest is read from the account on each call.
 */
#include "KelvaneAccountViewModel.h"

#include <QUrl>

namespace ostrel::account {

KelvaneAccountViewModel::KelvaneAccountViewModel(KelvaneAccount& account, std::function<void()> onDone)
    : account_(account), onDone_(std::move(onDone)) {}

bool KelvaneAccountViewModel::showsSignIn() const {
    return !account_.account() && !account_.signedUpWithoutAccount();
}

std::optional<std::string> KelvaneAccountViewModel::manageURL(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // The scheme as written: QUrl lower-cases it, and "HTTPS://…" is not an https address here.
    if (!url.isValid() || url.scheme() != "https" || text.rfind("https:", 0) != 0)
        return std::nullopt;
    return text;
}

// Meant for when showsSignIn() is false: a missing record is taken to mean a news-only sign-up,
// without a second check.
KelvaneAccountViewModel::Shown KelvaneAccountViewModel::shown() const {
    Shown s;
    const bool idle = !account_.busy().has_value();
    s.signOutEnabled = idle;
    s.moreApps = !account_.otherApps().empty();
    const auto& record = account_.account();
    if (!record) {
        s.newsOnly = true;
        return s;
    }
    if (!record->name.empty()) s.name = record->name;
    if (!record->email.empty()) s.email = record->email;
    s.sharedNote = true;
    s.manageURL = manageURL(record->manageUrl);
    s.deletePresent = true;
    s.deleteEnabled = idle;
    // Any running operation disables the button, but only a deletion makes it spin.
    s.deleteSpinner = account_.busy() && account_.busy()->kind == KelvaneAccount::Busy::Kind::deleteAccount;
    s.deleteError = account_.deleteError();
    return s;
}

void KelvaneAccountViewModel::signOut() {
    if (account_.busy()) return;
    account_.signOut();
}

void KelvaneAccountViewModel::pressDelete() {
    if (account_.busy() || !account_.account()) return;
    account_.setDeleteError(std::nullopt);
    confirmDelete_ = true;
    if (changed) changed();
}

// Without an open question the answer is ignored, so a second answer cannot start another
// deletion. The flag drops before changed runs, so the view sees the question as settled.
void KelvaneAccountViewModel::answerDelete(bool remove) {
    if (!confirmDelete_) return;
    confirmDelete_ = false;
    if (changed) changed();
    // What follows shows through the model's state: busy, then deleteError or the sign-in sheet.
    if (remove) account_.deleteAccount({});
}

void KelvaneAccountViewModel::done() {
    if (onDone_) onDone_();
}

}  // namespace ostrel::account
