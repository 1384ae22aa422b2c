#pragma once
// The launch sign-in gate: it wraps a window's content, hands the account model the
// application's slug and URL scheme, draws its own account button over the content unless the
// window shows one in its toolbar, opens the account sheet on request (the sign-in sheet while
// nobody is signed in, the account sheet otherwise) and offers the sign-in sheet at launch and
// after a sign-out, as KelvaneSignInGateModel decides. URLs opened with the application go
// through openURL() to the account model.
//
// The sheet is window-modal and can always be closed: the sign-in sheet through its close
// button (also Escape), the account sheet through Done, and, only while signed in, by the
// window's own means.
//
//     auto* gate = kelvaneSignInGate(content, AppIdentity::appSlug(), AppIdentity::urlScheme(),
//                                    Qt::AlignTop | Qt::AlignRight);
//
// Threads: the main (GUI) thread.
#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "KelvaneAccount.h"
#include "KelvaneSignInGateModel.h"

namespace ostrel::account {

// The round person symbol in white at 85 %, filled while signed in; 20 points, 6 of inset (its
// pressable square), 8 more around it. Accessibility label "Account".
class KelvaneGateAccountButton final : public QAbstractButton {
public:
    static constexpr int kSymbol = 20, kInset = 6, kOuter = 8;
    explicit KelvaneGateAccountButton(QWidget* parent = nullptr);
    void setSignedIn(bool signedIn);
    bool signedIn() const { return signedIn_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool signedIn_ = false;
};

class KelvaneSignInGate final : public QWidget {
public:
    // `content` becomes the gate's child and fills it. `account`: none takes
    // KelvaneAccount::shared(); `timers`: none takes platform::mainTimers().
    KelvaneSignInGate(QWidget* content, std::string app, std::string scheme, Qt::Alignment buttonAlignment,
                      KelvaneAccount* account = nullptr, platform::MainTimers* timers = nullptr);
    ~KelvaneSignInGate() override;

    // Opens the sheet; while it is open, closes it and opens it again at the next turn.
    void present() { model_.present(); }
    // A URL opened with the application.
    void openURL(const std::string& url) { model_.openURL(url); }
    // The open sheet; null while closed.
    QDialog* sheet() const { return sheet_; }
    // The sheet's content (a KelvaneSignInView or a KelvaneAccountView); null while closed.
    QWidget* sheetContent() const { return sheetContent_; }
    // The gate's own account button (hidden while the window shows its own).
    KelvaneGateAccountButton* accountButton() const { return button_; }
    KelvaneSignInGateModel& model() { return model_; }
    // Starts the update bundle each time the gate comes on screen (the bundle acts once per
    // process): KelvaneDirectUpdates::start with the window's menu bar unless replaced; none:
    // nothing is started.
    std::function<void()>& startUpdates = model_.startUpdates;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();
    void openSheet();
    void closeSheet();
    void placeButton();

    KelvaneSignInGateModel model_;
    platform::MainTimers* timers_;
    QWidget* content_;
    Qt::Alignment alignment_;
    KelvaneGateAccountButton* button_;
    QPointer<QDialog> sheet_;
    QPointer<QWidget> sheetContent_;
};

// The gate over `content` (KelvaneSignInGate's constructor).
KelvaneSignInGate* kelvaneSignInGate(QWidget* content, const std::string& app, const std::string& scheme,
                                     Qt::Alignment accountButtonAlignment);

}  // namespace ostrel::account
