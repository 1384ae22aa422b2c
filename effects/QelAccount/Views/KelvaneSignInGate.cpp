#include "KelvaneSignInGate.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel::account {
namespace {

constexpr int kLaunchDelay_ms = 400;

QIcon personIcon(bool signedIn) {
    return QIcon::fromTheme(signedIn ? "avatar-default" : "avatar-default-symbolic",
                            QIcon::fromTheme("user-identity"));
}

}  // namespace

KelvaneSignInGate::KelvaneSignInGate(QWidget* content, std::string app, std::string scheme,
                                     Qt::Alignment buttonAlignment, KelvaneAccount* account)
    : content_(content),
      app_(std::move(app)),
      scheme_(std::move(scheme)),
      alignment_(buttonAlignment),
      account_(account ? *account : KelvaneAccount::shared()),
      button_(new QToolButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    button_->setAccessibleName("Account");
    button_->setAutoRaise(true);
    button_->setIconSize({20, 20});
    button_->setIcon(personIcon(account_.isSignedIn()));
    button_->setStyleSheet("QToolButton { border: none; padding: 6px; color: rgba(255,255,255,217); }");
    button_->setVisible(!account_.buttonInToolbar());
    connect(button_, &QToolButton::clicked, this, [this] { present(); });
    wasSignedIn_ = account_.isSignedIn();
    subscription_ = account_.observe([this](KelvaneAccount::Property p) { follow(p); });
}

KelvaneSignInGate::~KelvaneSignInGate() = default;

KelvaneSignInGate* kelvaneSignInGate(QWidget* content, const std::string& app, const std::string& scheme,
                                     Qt::Alignment accountButtonAlignment) {
    return new KelvaneSignInGate(content, app, scheme, accountButtonAlignment);
}

void KelvaneSignInGate::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;  // the window manager's restore, not a new appearance
    account_.app = app_;
    account_.scheme = scheme_;
    if (startUpdates) startUpdates();
    placeButton();
    if (_checkedAtLaunch) return;
    _checkedAtLaunch = true;
    if (!account_.isSignedIn()) {
        offerLaunchSheet();
        return;
    }
    // Signed in: the sheet is offered only when the stored session turns out to have ended.
    QPointer<KelvaneSignInGate> self(this);
    account_.sessionEndedAtLaunch([self](bool ended) {
        if (self && ended) self->offerLaunchSheet();
    });
}

void KelvaneSignInGate::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButton();
}

void KelvaneSignInGate::placeButton() {
    button_->adjustSize();
    const int margin = 8;
    const QSize size = button_->sizeHint();
    const int x = (alignment_ & Qt::AlignLeft) ? margin : width() - size.width() - margin;
    const int y = (alignment_ & Qt::AlignBottom) ? height() - size.height() - margin : margin;
    button_->setGeometry(x, y, size.width(), size.height());
    button_->raise();
}

void KelvaneSignInGate::follow(KelvaneAccount::Property property) {
    switch (property) {
        case KelvaneAccount::Property::buttonInToolbar:
            button_->setVisible(!account_.buttonInToolbar());
            break;
        case KelvaneAccount::Property::sheetRequested:
            if (account_.sheetRequested()) {
                account_.setSheetRequested(false);
                present();
            }
            break;
        case KelvaneAccount::Property::deferLaunchSheet:
            if (!account_.deferLaunchSheet() && _launchSheetPending) {
                _launchSheetPending = false;
                if (!account_.isSignedIn()) present();
            }
            break;
        case KelvaneAccount::Property::account: {
            const bool signedIn = account_.isSignedIn();
            button_->setIcon(personIcon(signedIn));
            if (wasSignedIn_ && !signedIn && _checkedAtLaunch) offerLaunchSheet();
            wasSignedIn_ = signedIn;
            break;
        }
        default:
            break;
    }
}

void KelvaneSignInGate::offerLaunchSheet() {
    QPointer<KelvaneSignInGate> self(this);
    QTimer::singleShot(kLaunchDelay_ms, this, [self] {
        if (!self || self->account_.isSignedIn() || self->_presented) return;
        if (self->account_.deferLaunchSheet())
            self->_launchSheetPending = true;
        else
            self->present();
    });
}

void KelvaneSignInGate::present() {
    if (_presented && sheet_) {
        sheet_->close();
        QPointer<KelvaneSignInGate> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->openSheet();
        });
        return;
    }
    openSheet();
}

void KelvaneSignInGate::openSheet() {
    auto* dialog = new QDialog(window());
    dialog->setWindowTitle("Account");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QPointer<KelvaneSignInGate> self(this);
    connect(dialog, &QDialog::finished, this, [self, dialog] {
        if (self && self->sheet_ == dialog) self->_presented = false;
    });
    sheet_ = dialog;
    _presented = true;
    dialog->open();
}

}  // namespace ostrel::account
