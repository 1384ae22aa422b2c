/*
 * Wraps a content widget, floats an account button over one of its corners and shows the account
 * or sign-in view in a window-modal sheet. The model decides and the widgets follow: a click calls
 * present(), and the model's presentedChanged callback opens or closes the sheet. Escape, the
 * window's close and a view's onDone do not close the sheet themselves; they report dismissed() to
 * the model. Its buttonChanged callback refreshes the button's visibility and look.
 */
#include "KelvaneSignInGate.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVBoxLayout>

#include "KelvaneAccountView.h"
#include "KelvaneDirectUpdates.h"
#include "KelvaneSheetChrome.h"
#include "KelvaneSignInView.h"

namespace ostrel::account {
namespace {

// The sheet's window: its own dismissal (Escape, the window's close) only while the gate allows
// it; the views' own controls close it through the gate.
class GateSheet final : public QDialog {
public:
    GateSheet(QWidget* parent, std::function<bool()> dismissable, std::function<void()> dismissed)
        : QDialog(parent), dismissable_(std::move(dismissable)), dismissed_(std::move(dismissed)) {}
    void closeFromGate() {
        // Set first, so that both overrides below let the close through to QDialog. It is never
        // reset: a sheet is closed once, and the next opening builds a new one.
        closing_ = true;
        QDialog::reject();
    }
    // Escape arrives here. Unless the gate itself is closing the sheet, the window stays open and
    // the request is only passed on, or dropped when dismissal is not allowed at that moment.
    void reject() override {
        if (closing_) return QDialog::reject();
        if (dismissable_()) dismissed_();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (closing_) return QDialog::closeEvent(event);
        // Refused before asking, so the window stays up until closeFromGate() runs, which may
        // happen inside the dismissed_() call.
        event->ignore();
        if (dismissable_()) dismissed_();
    }

private:
    std::function<bool()> dismissable_;
    std::function<void()> dismissed_;
    bool closing_ = false;
};

}  // namespace

// ---- Account button

KelvaneGateAccountButton::KelvaneGateAccountButton(QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName("Account");
    setCursor(Qt::PointingHandCursor);
    // A click on the button leaves the keyboard focus where it was in the content.
    setFocusPolicy(Qt::NoFocus);
}

void KelvaneGateAccountButton::setSignedIn(bool signedIn) {
    if (signedIn == signedIn_) return;
    signedIn_ = signedIn;
    update();
}

QSize KelvaneGateAccountButton::sizeHint() const {
    // Both margins count twice, once for each side of the symbol.
    const int side = kSymbol + 2 * (kInset + kOuter);
    return {side, side};
}

bool KelvaneGateAccountButton::hitButton(const QPoint& pos) const {
    // Only the outer margin is dead; the inset around the symbol still takes clicks.
    return rect().adjusted(kOuter, kOuter, -kOuter, -kOuter).contains(pos);
}

void KelvaneGateAccountButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double pressed = isDown() ? 0.6 : 1;
    // The alpha is 216 at rest and 130 while pressed, both cut to whole numbers.
    const QColor white(255, 255, 255, int(255 * 0.85 * pressed));
    const QRectF disc = QRectF(rect()).adjusted(kOuter + kInset, kOuter + kInset, -kOuter - kInset, -kOuter - kInset);
    const QPointF c = disc.center();
    const double r = disc.width() / 2;
    // The person: a head and the shoulders' arc, clipped by the circle.
    QPainterPath person;
    // All parts are fractions of the radius r. The head ends 0.12 r below the centre and the
    // shoulders begin at 0.35 r, which leaves a gap between them; the shoulders reach down to 1.55
    // r, hence the clipping.
    person.addEllipse(QPointF(c.x(), c.y() - r * 0.22), r * 0.34, r * 0.34);
    QPainterPath shoulders;
    shoulders.addEllipse(QPointF(c.x(), c.y() + r * 0.95), r * 0.68, r * 0.6);
    QPainterPath circle;
    circle.addEllipse(c, r, r);
    person = person.united(shoulders.intersected(circle));
    // Signed in shows a filled disc with the person cut out of it; signed out shows an outlined
    // circle with the person filled in.
    if (signedIn_) {
        p.fillPath(circle.subtracted(person), white);
    } else {
        p.setPen(QPen(white, 1.5));
        // The radius shrinks by half the 1.5-point pen, so the line's outer edge falls on the same
        // circle as the filled disc.
        p.drawEllipse(c, r - 0.75, r - 0.75);
        p.fillPath(person, white);
    }
}

// ---- Gate

KelvaneSignInGate::KelvaneSignInGate(QWidget* content, std::string app, std::string scheme,
                                     Qt::Alignment buttonAlignment, KelvaneAccount* account,
                                     platform::MainTimers* timers)
    : model_(std::move(app), std::move(scheme), account ? *account : KelvaneAccount::shared(), timers),
      timers_(timers),
      content_(content),
      alignment_(buttonAlignment),
      button_(new KelvaneGateAccountButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Only the content is in the layout. The button stays outside it and is positioned by
    // placeButton(), so it takes no space from the content.
    layout->addWidget(content_);
    connect(button_, &QAbstractButton::clicked, this, [this] { model_.present(); });
    model_.presentedChanged = [this] { model_._presented ? openSheet() : closeSheet(); };
    model_.buttonChanged = [this] { follow(); };
    // The update bundle puts its menu item into the window's menu bar; it starts once per process.
    model_.startUpdates = [this] {
        if (auto* main = qobject_cast<QMainWindow*>(window()))
            updates::KelvaneDirectUpdates::start(main->menuBar());
        else
            updates::KelvaneDirectUpdates::start();
    };
    // Brings the button in line with the model's starting state, without waiting for a first
    // buttonChanged.
    follow();
}

KelvaneSignInGate::~KelvaneSignInGate() {
    // The callbacks capture this gate, so they are cleared before anything is torn down. The sheet
    // needs closing by hand because its parent is the window, not the gate.
    model_.presentedChanged = nullptr;
    model_.buttonChanged = nullptr;
    closeSheet();
}

KelvaneSignInGate* kelvaneSignInGate(QWidget* content, const std::string& app, const std::string& scheme,
                                     Qt::Alignment accountButtonAlignment) {
    // The gate is created without a parent, so the caller has to place it in a layout or otherwise
    // take ownership.
    return new KelvaneSignInGate(content, app, scheme, accountButtonAlignment);
}

void KelvaneSignInGate::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeButton();
    if (event->spontaneous()) return;  // the window manager's restore, not a new appearance
    model_.appeared();
}

void KelvaneSignInGate::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButton();
}

void KelvaneSignInGate::follow() {
    button_->setVisible(model_.showsButton());
    button_->setSignedIn(model_.signedIn());
    placeButton();
}

void KelvaneSignInGate::placeButton() {
    const QSize size = button_->sizeHint();
    // Without the left flag the button goes right, and without the bottom flag it goes to the top,
    // so centred alignments end up top right. In a gate 800 wide, a button of 48 starts at x =
    // 752.
    const int x = (alignment_ & Qt::AlignLeft) ? 0 : width() - size.width();
    const int y = (alignment_ & Qt::AlignBottom) ? height() - size.height() : 0;
    button_->setGeometry(x, y, size.width(), size.height());
    // Keeps the button above the content, which would otherwise cover it if stacked later.
    button_->raise();
}

void KelvaneSignInGate::openSheet() {
    // One sheet at a time: a repeated notification leaves the open one as it is.
    if (sheet_) return;
    // The sheet and its content may outlive the gate by a turn (deferred deletion).
    QPointer<KelvaneSignInGate> self(this);
    // The parent is the gate's window, so the modal sheet blocks that whole window. Once the gate
    // is gone, the first callback answers false and the second does nothing.
    auto* dialog = new GateSheet(
        window(), [self] { return self && self->model_.dismissable(); },
        [self] {
            if (self) self->model_.dismissed();
        });
    dialog->setWindowTitle("Account");
    dialog->setWindowModality(Qt::WindowModal);
    // A view's onDone counts only while its own sheet is the open one: never after it is gone,
    // nor for the sheet opened after it.
    QPointer<QDialog> own(dialog);
    auto onDone = [self, own] {
        if (self && own && own == self->sheet_) self->model_.dismissed();
    };
    QWidget* view = nullptr;
    // The kind of sheet is read once, at opening; a later change in the model does not swap the
    // view inside an open sheet.
    if (model_.sheet() == KelvaneSignInGateModel::Sheet::account)
        view = new KelvaneAccountView(model_.account(), onDone, dialog, openInBrowser, timers_);
    else
        view = new KelvaneSignInView(model_.account(), onDone, dialog, timers_);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // Recorded before the sheet is shown, because onDone compares against sheet_ and would ignore
    // a view that finishes early.
    sheet_ = dialog;
    sheetContent_ = view;
    // Comes after the view is in the layout, since the height is fitted to that content. open()
    // then returns at once, without an event loop of its own.
    FittedSheet::apply(*dialog);
    dialog->open();
}

void KelvaneSignInGate::closeSheet() {
    // The members are cleared before the dialog closes, so a nested call finds nothing left to
    // close. The pointer is already null if the dialog was destroyed along with its window.
    QPointer<QDialog> dialog = sheet_;
    sheet_ = nullptr;
    sheetContent_ = nullptr;
    if (!dialog) return;
    // The cast holds because only openSheet() sets sheet_, and with a GateSheet. Deletion is
    // deferred because this can run from inside one of the dialog's own event handlers.
    static_cast<GateSheet*>(dialog.data())->closeFromGate();
    // The content goes with its sheet; a browser sign-in it started waits on in the account.
    dialog->deleteLater();
}

}  // namespace ostrel::account
