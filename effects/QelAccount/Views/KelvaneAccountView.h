#pragma once
// The account sheet while somebody is signed in (or signed up for news only): who it is, the
// management page, Sign Out, Delete account after a confirmation, Done, the maker's other
// applications and the privacy link. With nobody signed in and no news sign-up it shows the
// sign-in sheet in its place, switching in place as the account model changes.
//
// Threads: the main (GUI) thread.
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "KelvaneAccount.h"
#include "KelvaneAccountViewModel.h"
#include "KelvaneSheetChrome.h"

class QLabel;
class QMessageBox;
class QStackedLayout;

namespace ostrel::account {

class KelvaneSignInView;

class KelvaneAccountView final : public QWidget {
public:
    KelvaneAccountView(KelvaneAccount& account, std::function<void()> onDone, QWidget* parent = nullptr,
                       KelvaneOpenURL openURL = openInBrowser, platform::MainTimers* timers = nullptr);
    ~KelvaneAccountView() override;

    KelvaneAccountViewModel& model() { return model_; }
    // The sign-in sheet shown in place; null while the details show.
    KelvaneSignInView* signInView() const { return signIn_; }
    QPushButton* manageButton() const { return manage_; }
    QPushButton* signOutButton() const { return signOut_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* doneButton() const { return done_; }
    QLabel* deleteErrorLabel() const { return deleteError_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* emailLabel() const { return email_; }
    // The delete confirmation while it is open.
    QMessageBox* confirmation() const { return confirmation_; }

private:
    void refresh();

    KelvaneAccount& account_;
    std::function<void()> onDone_;
    KelvaneOpenURL openURL_;
    platform::MainTimers* timers_;
    KelvaneAccountViewModel model_;
    KelvaneAccount::Subscription subscription_;

    QStackedLayout* pages_ = nullptr;
    QWidget* details_ = nullptr;
    KelvaneSignInView* signIn_ = nullptr;
    QLabel* news_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* email_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* manage_ = nullptr;
    QPushButton* signOut_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* deleteError_ = nullptr;
    QPushButton* done_ = nullptr;
    QWidget* moreApps_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
};

// "Delete account": while the deletion runs its title stays laid out, transparent, under a
// spinner, so the button keeps its width.
class KelvaneDeleteButton final : public QPushButton {
public:
    explicit KelvaneDeleteButton(QWidget* parent = nullptr);
    void setSpinning(bool spinning);
    bool spinning() const { return spinning_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool spinning_ = false;
    int step_ = 0;
    int timer_ = 0;
    void timerEvent(QTimerEvent* event) override;
};

}  // namespace ostrel::account
