#pragma once
// The launch sign-in gate: it wraps a window's content, keeps the account service's identity
// (the application's slug and URL scheme) up to date, draws its own account button unless the
// window shows one, opens the account sheet when asked, and offers the sign-in sheet once at
// launch (0.4 s after it first comes on screen) unless the user is signed in, holding it back
// while the account service says the launch sheet must wait (the recorder is armed or recording).
//
// This is the least gate the recorder application needs until the account views bring their
// own: its sheet is a plain window-modal dialog titled "Account" with "Close".
//
//     auto* gate = kelvaneSignInGate(content, AppIdentity::appSlug(), AppIdentity::urlScheme(),
//                                    Qt::AlignTop | Qt::AlignRight);
//
// Threads: the main (GUI) thread.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "KelvaneAccount.h"

class QDialog;
class QToolButton;

namespace ostrel::account {

class KelvaneSignInGate final : public QWidget {
public:
    // `content` becomes the gate's child and fills it. `account`: none takes KelvaneAccount::shared().
    KelvaneSignInGate(QWidget* content, std::string app, std::string scheme, Qt::Alignment buttonAlignment,
                      KelvaneAccount* account = nullptr);
    ~KelvaneSignInGate() override;

    // Opens the sheet; while it is open, closes it and opens it again at the next turn.
    void present();
    // The open sheet; null while closed.
    QDialog* sheet() const { return sheet_; }
    // The gate's own account button (hidden while the window shows its own).
    QToolButton* accountButton() const { return button_; }
    // Starts the update bundle each time the gate comes on screen (the bundle acts once per
    // process); none: nothing is started.
    std::function<void()> startUpdates;

    // View state.
    bool _presented = false;
    bool _checkedAtLaunch = false;
    bool _launchSheetPending = false;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow(KelvaneAccount::Property property);
    void offerLaunchSheet();
    void placeButton();
    void openSheet();

    QWidget* content_;
    std::string app_, scheme_;
    Qt::Alignment alignment_;
    KelvaneAccount& account_;
    QToolButton* button_;
    QPointer<QDialog> sheet_;
    bool wasSignedIn_ = false;
    KelvaneAccount::Subscription subscription_;
};

// The gate over `content` (KelvaneSignInGate's constructor).
KelvaneSignInGate* kelvaneSignInGate(QWidget* content, const std::string& app, const std::string& scheme,
                                     Qt::Alignment accountButtonAlignment);

}  // namespace ostrel::account
