/*
 * Builds the sign-in sheet's widgets once and then keeps them in step with two sources, the
 * sheet's own model and the account model. User input goes to the model's actions; changes from
 * either source end in refresh(), which sets visibility, spinners, texts and focus from the
 * current state. Only the footer is rebuilt, when the configuration changes. Focus runs both ways,
 * so refreshing_ keeps the changes made by refresh() from being reported back as the user's own.
 */
#include "KelvaneSignInView.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "KelvaneBrand.h"
#include "KelvaneDesktopMotion.h"
#include "KelvaneFonts.h"
#include "KelvaneMoreApps.h"
#include "KelvaneSheetChrome.h"
#include "KelvaneSignInControls.h"

namespace ostrel::account {
namespace {

// Sets both text roles, as labels draw with WindowText and buttons with ButtonText, and leaves the
// rest of the widget's palette as it was.
void setColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::ButtonText, color);
    w->setPalette(p);
}

QPushButton* textButton(const QString& title, QelFontWeight weight, double points, const QColor& color,
                        QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(Font::avenir(weight, points));
    // The disabled colour is the same colour at a third of its opacity: alpha 255 becomes 85.
    // HexArgb keeps the alpha in the style sheet's colour.
    b->setStyleSheet(QString("QPushButton { border: none; padding: 0; color: %1; } "
                             "QPushButton:disabled { color: %2; }")
                         .arg(color.name(QColor::HexArgb))
                         .arg(QColor(color.red(), color.green(), color.blue(), color.alpha() / 3).name(QColor::HexArgb)));
    return b;
}

QLineEdit* plainField(const QString& placeholder, QWidget* parent) {
    auto* f = new QLineEdit(parent);
    f->setPlaceholderText(placeholder);
    f->setFrame(false);
    f->setAttribute(Qt::WA_MacShowFocusRect, false);
    // No completion nor correction: the fields take an address and a code as typed.
    f->setInputMethodHints(f->inputMethodHints() | Qt::ImhNoPredictiveText);
    return f;
}

}  // namespace

namespace {

// The column's frame: it gives the column all of its width up to kSheetColumnWidth, centred, and
// takes the column's height at that width. (A box layout with a centring alignment would give
// the column only its size hint's width.)
class SheetColumn final : public QWidget {
public:
    // The size policy must announce height-for-width, or the surrounding layout would not take the
    // height from heightForWidth().
    explicit SheetColumn(QWidget* parent) : QWidget(parent), inner_(new QWidget(this)) {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // The column's layout posts its requests to the column; the column tells nobody before
        // it is visible, so they are watched here.
        inner_->installEventFilter(this);
    }
    QWidget* inner() const { return inner_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The height is asked of the column at the width it will really get, not at the frame's
        // full width; wrapped labels would otherwise come out too short.
        const int w = std::min(width, kSheetColumnWidth);
        return inner_->hasHeightForWidth() ? inner_->heightForWidth(w)
                                           : inner_->sizeHint().height();
    }
    QSize sizeHint() const override {
        const int w = std::min(inner_->sizeHint().width(), kSheetColumnWidth);
        // Wrapped text makes the height depend on the width, so the frame's current width is used
        // when there is one.
        return {w, heightForWidth(width() > 0 ? width() : w)};
    }
    QSize minimumSizeHint() const override {
        // Only the width has a minimum here; the height follows from the width.
        return {std::min(inner_->minimumSizeHint().width(), kSheetColumnWidth), 0};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The column's layout changed: a new height for this frame, and the column placed anew.
        if (watched == inner_ && event->type() == QEvent::LayoutRequest) {
            // updateGeometry() passes the request on to the surrounding layout. place() is still
            // needed, because a frame that keeps its size gets no resize event.
            updateGeometry();
            place();
        }
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    void place() {
        const int w = std::min(width(), kSheetColumnWidth);
        // Spare width is split evenly: a frame 100 wider than the limit leaves 50 on each side. A
        // narrower frame is filled from edge to edge.
        inner_->setGeometry((width() - w) / 2, 0, w, height());
    }
    QWidget* inner_;
};

}  // namespace

// Hands back two things: the frame, to be added to a surrounding layout, and through `column` the
// layout to fill. That layout sits on the inner widget, so widgets added to it become the inner
// widget's children, not the frame's.
QWidget* makeSheetColumn(QVBoxLayout*& column, int spacing, QMargins insets, QWidget* parent) {
    auto* frame = new SheetColumn(parent);
    column = new QVBoxLayout(frame->inner());
    column->setSpacing(spacing);
    column->setContentsMargins(insets);
    return frame;
}

QLabel* makeBrandLabel(const QString& text, QelFontWeight weight, double points, const QColor& color,
                       QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(Font::avenir(weight, points));
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Status lines and typed addresses pass through these labels, so text that looks like markup
    // must appear as written.
    l->setTextFormat(Qt::PlainText);
    setColor(l, color);
    return l;
}

// Rows for all steps are created here and later only shown or hidden, so field contents and
// connections last as long as the view. The model's callback and the subscription are set near the
// end, when the widgets refresh() touches exist.
KelvaneSignInView::KelvaneSignInView(KelvaneAccount& account, std::function<void()> onDone, QWidget* parent,
                                     platform::MainTimers* timers)
    : QWidget(parent), account_(account), model_(account, std::move(onDone), timers) {
    const QColor secondary = secondaryColor(palette());
    const QColor accent = accentColor(palette());

    auto* stack = new QWidget;
    auto* v = new QVBoxLayout(stack);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* header = new KelvaneAppHeader(account_, stack);
    followDesktopMotion(*header);
    v->addWidget(header);
    // The header went into the outer stack, so it spans the full width, while everything below it
    // keeps to the centred column.
    v->addWidget(makeSheetColumn(column_, 12, {24, 12, 24, 18}, stack));

    auto* intro = makeBrandLabel(localized("New versions and news, by email."), QelFontWeight::regular, 15,
                                 secondary, stack);
    intro->setContentsMargins(0, 6, 0, 4);
    column_->addWidget(intro);

    auto* controls = new QVBoxLayout;
    controls->setSpacing(10);
    column_->addLayout(controls);
    apple_ = new AppleSignInButton(false, [this] { model_.startApple(); }, stack);
    google_ = new GoogleSignInButton(false, [this] { model_.startWeb(KelvaneProvider::google); }, stack);
    controls->addWidget(apple_);
    controls->addWidget(google_);

    emailRow_ = new QWidget(stack);
    auto* er = new QHBoxLayout(emailRow_);
    er->setContentsMargins(0, 0, 0, 0);
    er->setSpacing(8);
    emailField_ = plainField(localized("Email address"), emailRow_);
    EmailFieldTraits::apply(*emailField_);
    er->addWidget(new FieldBorder(emailField_, emailRow_), 1);
    sendCode_ = new RowButton("Send code", false, [this] { model_.sendCode(); }, emailRow_);
    er->addWidget(sendCode_);
    controls->addWidget(emailRow_);

    codeRow_ = new QWidget(stack);
    auto* cr = new QHBoxLayout(codeRow_);
    cr->setContentsMargins(0, 0, 0, 0);
    cr->setSpacing(8);
    codeField_ = plainField(localized("6-digit code"), codeRow_);
    cr->addWidget(new FieldBorder(codeField_, codeRow_), 1);
    signIn_ = new RowButton("Sign in", false, [this] { model_.verifyCode(); }, codeRow_);
    cr->addWidget(signIn_);
    controls->addWidget(codeRow_);

    captionRow_ = new QWidget(stack);
    auto* cap = new QHBoxLayout(captionRow_);
    cap->setContentsMargins(0, 0, 0, 0);
    cap->setSpacing(12);
    caption_ = makeBrandLabel({}, QelFontWeight::regular, 11, secondary, captionRow_);
    // Replaces the centring from makeBrandLabel(): the caption shares its row with Resend and
    // Cancel and reads from the left.
    caption_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cap->addWidget(caption_, 1, Qt::AlignTop);
    resend_ = textButton(localized("Resend"), QelFontWeight::semibold, 11, accent, captionRow_);
    cancel_ = textButton(localized("Cancel"), QelFontWeight::semibold, 11, secondary, captionRow_);
    cap->addWidget(resend_, 0, Qt::AlignTop);
    cap->addWidget(cancel_, 0, Qt::AlignTop);
    controls->addWidget(captionRow_);
    connect(resend_, &QPushButton::clicked, this, [this] { model_.resendCode(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancelCodeSignIn(); });

    continue_ = textButton(QString::fromUtf8("\u2709  ") + localized("Continue with email"), QelFontWeight::medium,
                           12, secondary, stack);
    continue_->setContentsMargins(0, 2, 0, 0);
    controls->addWidget(continue_, 0, Qt::AlignHCenter);
    connect(continue_, &QPushButton::clicked, this, [this] { model_.continueWithEmail(); });

    status_ = makeBrandLabel({}, QelFontWeight::regular, 15, palette().color(QPalette::WindowText), stack);
    column_->addWidget(status_);

    footer_ = new QVBoxLayout;
    footer_->setSpacing(12);
    column_->addLayout(footer_);

    scroll_ = new KelvaneFittingScroll(stack, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
    // Laid over the sheet rather than into the header, so that it does not scroll away.
    close_ = new KelvaneCloseButton([this] { model_.close(); }, this);
    // The scroll bar can appear or vanish without the sheet changing size, so resizeEvent() alone
    // would leave the close button in the wrong place.
    scroll_->verticalScrollBar()->installEventFilter(this);
    placeClose();

    // textEdited fires for the user's typing only. The setText() calls in refresh() do not raise
    // it, so they cannot loop back into the model.
    connect(emailField_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.setEmail(t.toStdString()); });
    connect(emailField_, &QLineEdit::returnPressed, this, [this] { model_.sendCode(); });
    connect(codeField_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.setCode(t.toStdString()); });
    connect(codeField_, &QLineEdit::returnPressed, this, [this] { model_.verifyCode(); });
    emailField_->installEventFilter(this);
    codeField_->installEventFilter(this);

    model_.changed = [this] { refresh(); };
    subscription_ = account_.observe([this](KelvaneAccount::Property p) {
        if (p == KelvaneAccount::Property::config) rebuildFooter();
        // The model goes first, so a browser sign-in taken over from an earlier sheet is settled
        // before the rows are drawn again.
        if (p == KelvaneAccount::Property::busy || p == KelvaneAccount::Property::status) model_.accountChanged();
        refresh();
    });
    // Both run once by hand, to give the sheet its first footer and state without waiting for a
    // notification.
    rebuildFooter();
    refresh();
}

// Cuts both ways into refresh() before the members and child widgets are destroyed.
KelvaneSignInView::~KelvaneSignInView() {
    model_.changed = nullptr;
    subscription_ = {};
}

void KelvaneSignInView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and do not ask for the configuration again.
    if (!event->spontaneous()) model_.appeared();
}

// The layout's parent is the inner widget of the column's frame, not the frame or the scrolled
// stack.
QWidget* KelvaneSignInView::column() const { return column_->parentWidget(); }

void KelvaneSignInView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeClose();
}

void KelvaneSignInView::placeClose() {
    // At the top trailing corner, left of the scroll bar while it shows.
    const QScrollBar* bar = scroll_->verticalScrollBar();
    // In a sheet 400 wide with a visible bar of 12, the button's right edge is at 388; without the
    // bar it is at 400.
    const int right = width() - (bar->isVisible() ? bar->width() : 0);
    const QSize size = close_->sizeHint();
    close_->setGeometry(right - size.width(), 0, size.width(), size.height());
    // Keeps the button above the scroll area, which covers the whole sheet.
    close_->raise();
}

bool KelvaneSignInView::eventFilter(QObject* watched, QEvent* event) {
    if (scroll_ && watched == scroll_->verticalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        placeClose();
    // setFocus(), clearFocus() and hiding a focused field all raise these events from within
    // refresh(). Reporting them would overwrite the focus the model asked for and start a nested
    // refresh.
    if (!refreshing_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const bool in = event->type() == QEvent::FocusIn;
        if (watched == emailField_) model_.setEmailFocused(in);
        if (watched == codeField_) model_.setCodeFocused(in);
    }
    // Events are only watched, never consumed, so the fields and the scroll bar still handle them.
    return QWidget::eventFilter(watched, event);
}

// Deleting a widget also takes it out of the footer layout, so the new ones are simply appended,
// with the link last.
void KelvaneSignInView::rebuildFooter() {
    delete moreApps_;
    delete privacy_;
    // Reset because an empty list creates no replacement, and the next rebuild would delete the
    // old pointer again. The link is always made anew and needs no reset.
    moreApps_ = nullptr;
    const auto apps = account_.otherApps();
    if (!apps.empty()) {
        KelvaneMoreApps::Environment environment;
        environment.iconFolder = account_.settings().iconFolder;
        moreApps_ = new KelvaneMoreApps(apps, environment, this);
        footer_->addWidget(moreApps_);
    }
    privacy_ = new KelvanePrivacyLink(QUrl(QString::fromStdString(account_.privacyURL())), openInBrowser, this);
    footer_->addWidget(privacy_);
}

// Reads everything afresh instead of tracking what changed, so it may run at any time and in any
// number. Visibility is set before the focus is moved, because the focus steps depend on which
// rows show.
void KelvaneSignInView::refresh() {
    refreshing_ = true;
    const KelvaneSignInModel::Rows rows = model_.rows();
    const KelvaneSignInModel::Busy busy = model_.busy();

    apple_->setVisible(rows.apple);
    google_->setVisible(rows.google);
    apple_->setBusy(busy.apple);
    google_->setBusy(busy.google);
    apple_->setEnabled(!busy.controlsDisabled);
    google_->setEnabled(!busy.controlsDisabled);

    emailRow_->setVisible(rows.emailRow);
    sendCode_->setVisible(rows.sendCode);
    sendCode_->setBusy(busy.sendCode);
    sendCode_->setEnabled(!busy.controlsDisabled);
    const QString email = QString::fromStdString(model_.email());
    // Written only when different: setText() moves the cursor to the end and drops the undo
    // history, which would disturb typing in the middle of an address.
    if (emailField_->text() != email) emailField_->setText(email);

    codeRow_->setVisible(rows.codeRow);
    signIn_->setBusy(busy.signIn);
    signIn_->setEnabled(!busy.controlsDisabled);
    const QString code = QString::fromStdString(model_.code());
    // Also puts back the filtered code: after typing "12a" the field is set to "12" here.
    if (codeField_->text() != code) codeField_->setText(code);

    captionRow_->setVisible(rows.caption.has_value());
    caption_->setText(QString::fromStdString(rows.caption.value_or("")));
    resend_->setVisible(rows.resend);
    resend_->setEnabled(!busy.controlsDisabled);
    cancel_->setVisible(rows.cancel);
    continue_->setVisible(rows.continueWithEmail);

    const auto& status = account_.status();
    status_->setVisible(status.has_value());
    if (status) {
        status_->setText(QString::fromStdString(status->text));
        setColor(status_, status->isError ? QColor(0xff, 0x3b, 0x30) : palette().color(QPalette::WindowText));
    }

    // Focus follows the sheet's state; a field hidden now cannot keep it.
    if (model_.emailFocused() && emailRow_->isVisible() && !emailField_->hasFocus()) emailField_->setFocus();
    // Actions such as sending a code drop the focus flag, and the field then gives up the keyboard
    // here.
    if (!model_.emailFocused() && emailField_->hasFocus()) emailField_->clearFocus();
    // The row has just been made visible above, so the field can take the focus in the same pass
    // that first shows it. While the sheet itself is hidden the test fails, and the wish stays in
    // the model for a later refresh.
    if (model_.codeFocused() && codeRow_->isVisible() && !codeField_->hasFocus()) codeField_->setFocus();
    if (!model_.codeFocused() && codeField_->hasFocus()) codeField_->clearFocus();
    refreshing_ = false;
}

}  // namespace ostrel::account
