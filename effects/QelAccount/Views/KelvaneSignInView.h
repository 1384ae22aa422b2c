#pragma once
// The sign-in sheet: the app header with its close button, then "New versions and news, by
// email.", the Apple and Google buttons the service offers, the e-mail code flow (folded behind
// "Continue with email" while a provider is offered), the account model's status line, the
// maker's other applications and the privacy link. It redraws from the account model and from
// its own state (KelvaneSignInModel) at every change of either.
//
// Threads: the main (GUI) thread.
#include <QWidget>
#include <functional>

#include "KelvaneAccount.h"
#include "KelvaneFonts.h"
#include "KelvaneSignInModel.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ostrel::account {

class AppleSignInButton;
class GoogleSignInButton;
class FieldBorder;
class KelvaneCloseButton;
class KelvaneFittingScroll;
class KelvaneMoreApps;
class KelvanePrivacyLink;
class RowButton;

class KelvaneSignInView final : public QWidget {
public:
    // `timers`: the sheet's 1.2 s wait after a success; none: platform::mainTimers().
    KelvaneSignInView(KelvaneAccount& account, std::function<void()> onDone, QWidget* parent = nullptr,
                      platform::MainTimers* timers = nullptr);
    ~KelvaneSignInView() override;

    KelvaneSignInModel& model() { return model_; }

    // The controls, for tests and the gate.
    AppleSignInButton* appleButton() const { return apple_; }
    GoogleSignInButton* googleButton() const { return google_; }
    QLineEdit* emailField() const { return emailField_; }
    QLineEdit* codeField() const { return codeField_; }
    RowButton* sendCodeButton() const { return sendCode_; }
    RowButton* signInButton() const { return signIn_; }
    QPushButton* resendButton() const { return resend_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* continueButton() const { return continue_; }
    QLabel* captionLabel() const { return caption_; }
    QLabel* statusLabel() const { return status_; }
    // Over the sheet's top trailing corner, outside the scrolling content: it stays in place.
    KelvaneCloseButton* closeButton() const { return close_; }
    KelvaneFittingScroll* scroll() const { return scroll_; }
    KelvaneMoreApps* moreApps() const { return moreApps_; }
    // The content column (see makeSheetColumn): the widget its controls are laid out in.
    QWidget* column() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void rebuildFooter();
    void placeClose();

    KelvaneAccount& account_;
    KelvaneSignInModel model_;
    KelvaneAccount::Subscription subscription_;
    bool refreshing_ = false;

    QVBoxLayout* column_ = nullptr;
    QVBoxLayout* footer_ = nullptr;
    AppleSignInButton* apple_ = nullptr;
    GoogleSignInButton* google_ = nullptr;
    QWidget* emailRow_ = nullptr;
    QLineEdit* emailField_ = nullptr;
    RowButton* sendCode_ = nullptr;
    QWidget* codeRow_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    RowButton* signIn_ = nullptr;
    QWidget* captionRow_ = nullptr;
    QLabel* caption_ = nullptr;
    QPushButton* resend_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* continue_ = nullptr;
    QLabel* status_ = nullptr;
    KelvaneMoreApps* moreApps_ = nullptr;
    KelvanePrivacyLink* privacy_ = nullptr;
    KelvaneFittingScroll* scroll_ = nullptr;
    KelvaneCloseButton* close_ = nullptr;
};

// A column at most kSheetColumnWidth points wide (insets included), centred in the full width,
// with the given insets and spacing; `column` is its layout. The widget returned is as wide as
// it is given and as tall as the column needs at its width.
constexpr int kSheetColumnWidth = 560;
QWidget* makeSheetColumn(QVBoxLayout*& column, int spacing, QMargins insets, QWidget* parent);
// A label in the brand face: `points`, the weight, the colour, centred and wrapping.
QLabel* makeBrandLabel(const QString& text, QelFontWeight weight, double points, const QColor& color,
                       QWidget* parent);

}  // namespace ostrel::account
