/*
 * Builds the account sheet as a stack of two pages, the account details and a sign-in view made on
 * demand, and keeps it in step with the account. Clicks go to the view model. Their effects return
 * by two routes, model_.changed for the delete confirmation and the subscription for the account's
 * own changes, and both end in refresh(), which sets the widgets from a newly computed Shown. Both
 * routes capture this view, so the destructor cuts them before anything is torn down.
 */
#include "KelvaneAccountView.h"

#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QStackedLayout>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "KelvaneBrand.h"
#include "KelvaneDesktopMotion.h"
#include "KelvaneFonts.h"
#include "KelvaneMoreApps.h"
#include "KelvaneSignInControls.h"
#include "KelvaneSignInView.h"

namespace ostrel::account {
namespace {

// The same red as in the style sheets of destructive(), where it is written #ff3b30 and, for the
// disabled state, 255,59,48 with reduced alpha. A change of colour has to be made in all three
// places.
const QColor kRed(0xff, 0x3b, 0x30);

QPushButton* destructive(const QString& title, QPushButton* b) {
    b->setText(title);
    b->setStyleSheet("QPushButton { color: #ff3b30; padding: 4px 12px; }"
                     "QPushButton:disabled { color: rgba(255,59,48,90); }");
    return b;
}

}  // namespace

KelvaneDeleteButton::KelvaneDeleteButton(QWidget* parent) : QPushButton(parent) {}

// refresh() calls this on each update of the details, so an unchanged value returns at once and
// leaves a running timer undisturbed. A timer_ of 0 stands for "no timer".
void KelvaneDeleteButton::setSpinning(bool spinning) {
    if (spinning == spinning_) return;
    spinning_ = spinning;
    // At 125 ms a step, the eight values of step_ go round once a second.
    if (spinning_ && !timer_) timer_ = startTimer(125);
    if (!spinning_ && timer_) {
        killTimer(timer_);
        timer_ = 0;
    }
    update();
}

void KelvaneDeleteButton::timerEvent(QTimerEvent* event) {
    // QPushButton's base class runs timers of its own on this object, so events with another id
    // have to reach it.
    if (event->timerId() != timer_) return QPushButton::timerEvent(event);
    step_ = (step_ + 1) % 8;
    update();
}

void KelvaneDeleteButton::paintEvent(QPaintEvent* event) {
    if (!spinning_) return QPushButton::paintEvent(event);
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();  // the width still comes from the title (sizeHint)
    painter.drawControl(QStyle::CE_PushButton, option);
    QPainter p(this);
    KelvanePainterCanvas canvas(p);
    KelvaneSpinner::draw(canvas, QRectF(rect()).center(), 14, KelvaneSpinner::defaultColor(), step_);
}

// The model is given the member onDone_, not the parameter, which has been moved from by then.
// This relies on onDone_ being declared before model_ in the class, since members are initialized
// in that order.
KelvaneAccountView::KelvaneAccountView(KelvaneAccount& account, std::function<void()> onDone, QWidget* parent,
                                       KelvaneOpenURL openURL, platform::MainTimers* timers)
    : QWidget(parent),
      account_(account),
      onDone_(std::move(onDone)),
      openURL_(std::move(openURL)),
      timers_(timers),
      model_(account, onDone_) {
    const QColor secondary = secondaryColor(palette());
    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);

    auto* stack = new QWidget;
    auto* v = new QVBoxLayout(stack);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* header = new KelvaneAppHeader(account_, stack);
    followDesktopMotion(*header);
    v->addWidget(header);
    QVBoxLayout* column = nullptr;
    // column is filled in by this call; it is the layout that the rows below are added to, from
    // top to bottom.
    v->addWidget(makeSheetColumn(column, 16, {24, 14, 24, 20}, stack));

    auto* title = makeBrandLabel(localized("Your account"), QelFontWeight::semibold, 19,
                                 palette().color(QPalette::WindowText), stack);
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(title);
    news_ = makeBrandLabel(localized("You signed up with your email address for news and new versions."),
                           QelFontWeight::regular, 15, secondary, stack);
    column->addWidget(news_);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(4);
    name_ = makeBrandLabel({}, QelFontWeight::semibold, 16, palette().color(QPalette::WindowText), stack);
    email_ = makeBrandLabel({}, QelFontWeight::regular, 15, secondary, stack);
    identity->addWidget(name_);
    identity->addWidget(email_);
    column->addLayout(identity);
    note_ = makeBrandLabel(
        localized("This sign-in is shared by our apps on this device. Signing out here signs out of all of them."),
        QelFontWeight::regular, 12, secondary, stack);
    column->addWidget(note_);
    manage_ = new QPushButton(localized("Manage Account"), stack);
    column->addWidget(manage_, 0, Qt::AlignHCenter);
    signOut_ = destructive(localized("Sign Out"), new QPushButton(stack));
    column->addWidget(signOut_, 0, Qt::AlignHCenter);
    // Must stay a KelvaneDeleteButton: delete_ is declared as a plain QPushButton, and refresh()
    // casts it back without a check.
    delete_ = destructive(localized("Delete account"), new KelvaneDeleteButton(stack));
    column->addWidget(delete_, 0, Qt::AlignHCenter);
    deleteError_ = makeBrandLabel({}, QelFontWeight::regular, 15, kRed, stack);
    column->addWidget(deleteError_);
    done_ = new QPushButton(localized("Done"), stack);
    done_->setDefault(true);
    done_->setFont(Font::avenir(QelFontWeight::semibold, 16));
    done_->setMinimumHeight(32);
    done_->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 6px; }")
                             .arg(accentColor(palette()).name()));
    column->addWidget(done_);
    // The list is read once, while the sheet is built; refresh() does not touch this section.
    const auto apps = account_.otherApps();
    if (!apps.empty()) {
        KelvaneMoreApps::Environment environment;
        environment.iconFolder = account_.settings().iconFolder;
        environment.openURL = openURL_;
        moreApps_ = new KelvaneMoreApps(apps, environment, stack);
        column->addWidget(moreApps_);
    }
    column->addWidget(new KelvanePrivacyLink(QUrl(QString::fromStdString(account_.privacyURL())), openURL_, stack));

    details_ = new KelvaneFittingScroll(stack);
    pages_->addWidget(details_);

    connect(manage_, &QPushButton::clicked, this, [this] {
        // The address is taken from the record at the moment of the click, and passes the model's
        // https check again before it is opened.
        if (auto url = model_.shown().manageURL) openURL_(QUrl(QString::fromStdString(*url)));
    });
    connect(signOut_, &QPushButton::clicked, this, [this] { model_.signOut(); });
    connect(delete_, &QPushButton::clicked, this, [this] { model_.pressDelete(); });
    connect(done_, &QPushButton::clicked, this, [this] { model_.done(); });

    model_.changed = [this] {
        // The model reports both the asking and the answering of the question, so the flag is
        // tested first. The null test keeps a further report from opening a second dialog over the
        // first.
        if (model_.confirmDelete() && !confirmation_) {
            // The question is the dialog's text, not its title: a sheet may have no title bar.
            confirmation_ =
                new QMessageBox(QMessageBox::Warning, localized("Delete your account?"),
                                localized("Delete your account?"), QMessageBox::NoButton, this);
            confirmation_->setTextFormat(Qt::PlainText);
            confirmation_->setInformativeText(
                "This removes your account and your email preferences from our service. It cannot "
                "be undone.");
            confirmation_->setAttribute(Qt::WA_DeleteOnClose);
            auto* remove = confirmation_->addButton(localized("Delete"), QMessageBox::DestructiveRole);
            confirmation_->addButton(localized("Cancel"), QMessageBox::RejectRole);
            // Runs for each way of closing the dialog. Anything but the Delete button, Escape
            // included, counts as Cancel.
            connect(confirmation_, &QMessageBox::finished, this, [this, remove] {
                const bool chosen = confirmation_ && confirmation_->clickedButton() == remove;
                // Cleared before the model is told, because answerDelete() calls changed and so
                // comes back into the lambda above. The dialog deletes itself on closing, and a
                // pointer left here would dangle and keep the next question from opening.
                confirmation_ = nullptr;
                model_.answerDelete(chosen);
            });
            // open() returns at once, so the answer arrives only through the finished handler.
            confirmation_->open();
        }
        refresh();
    };
    // Whichever property changed, the whole sheet is set again; refresh() is written so that
    // repeating it does no harm.
    subscription_ = account_.observe([this](KelvaneAccount::Property) { refresh(); });
    // Neither route has reported anything yet, so the first page has to be chosen here.
    refresh();
}

KelvaneAccountView::~KelvaneAccountView() {
    model_.changed = nullptr;
    subscription_ = {};
}

// Chooses the page, then fills it. While the sign-in view shows, the details keep their old
// contents, which is harmless since they are set in full before they are shown again. Rows without
// a value are hidden as well as emptied.
void KelvaneAccountView::refresh() {
    if (model_.showsSignIn()) {
        if (!signIn_) {
            signIn_ = new KelvaneSignInView(account_, onDone_, this, timers_);
            pages_->addWidget(signIn_);
        }
        pages_->setCurrentWidget(signIn_);
        return;
    }
    if (signIn_) {
        pages_->removeWidget(signIn_);
        // Deletion waits for the event loop, because the change that led here may have been
        // reported while the sign-in view's own code was still running.
        signIn_->deleteLater();
        signIn_ = nullptr;
    }
    pages_->setCurrentWidget(details_);
    const KelvaneAccountViewModel::Shown s = model_.shown();
    news_->setVisible(s.newsOnly);
    name_->setVisible(s.name.has_value());
    name_->setText(QString::fromStdString(s.name.value_or("")));
    email_->setVisible(s.email.has_value());
    email_->setText(QString::fromStdString(s.email.value_or("")));
    note_->setVisible(s.sharedNote);
    manage_->setVisible(s.manageURL.has_value());
    signOut_->setEnabled(s.signOutEnabled);
    delete_->setVisible(s.deletePresent);
    delete_->setEnabled(s.deleteEnabled);
    static_cast<KelvaneDeleteButton*>(delete_)->setSpinning(s.deleteSpinner);
    deleteError_->setVisible(s.deleteError.has_value());
    deleteError_->setText(QString::fromStdString(s.deleteError.value_or("")));
}

}  // namespace ostrel::account
