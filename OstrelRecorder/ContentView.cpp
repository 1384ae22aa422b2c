/*
 * Lays out and paints the recorder's window content and reports its visibility to the model. Each
 * resize picks the widest strip variant whose computed width fits, applies it to the two menu
 * buttons and the title, then places the account button by hand, as it belongs to no layout. The
 * first show inside another window starts an event filter on that window; its events and the
 * application's state changes both lead to updatePhase, which passes on changes only. Menu entries
 * are fetched from the model each time a menu is about to open.
 */
#include "ContentView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPaintEvent>
#include <QSpacerItem>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "AppIdentity.h"
#include "KelvaneFonts.h"
#include <QDialog>

#include "OstrelSupportChatView.h"
#include "OstrelSupportSheet.h"
#include "QtMenus.h"
#include "RecorderModel.h"
#include "RecorderPanelContainer.h"
#include "RecorderPanelScene.h"
#include "StripSymbols.h"

namespace ostrel::recorder {
namespace {

constexpr int kItemSpacing = 10;
// The trailing margin keeps the row clear of the account button, which takes 32 plus 8 from the
// right edge: 40 of the 52, leaving a gap of 12.
constexpr int kLeading = 16, kTrailing = 52, kVertical = 6;
constexpr int kMinimumSpace = 8;
constexpr int kStripHeight = 48;

const QColor kLabelColor(255, 255, 255, 217);   // 85 %
const QColor kOutlineColor(255, 255, 255, 89);  // 35 %

// The face of a strip menu: the symbol, the name (absent in the compact strip) and a chevron,
// in a rounded outline; the whole rectangle takes the pointer.
class StripMenuButton final : public QToolButton {
public:
    // The name is also the accessible name, which naturalWidth reads back to measure the button,
    // so the two must stay the same text.
    StripMenuButton(std::string symbol, QString text, QWidget* parent)
        : QToolButton(parent), symbol_(std::move(symbol)), name_(std::move(text)) {
        setPopupMode(QToolButton::InstantPopup);
        setAccessibleName(name_);
        setCursor(Qt::PointingHandCursor);
        setFont(account::Font::avenir(QelFontWeight::medium, 14));
        setToolTip(name_);
    }
    // updateGeometry makes the row's layout ask for the size hint again; without it the button
    // would keep the width of the former variant.
    void setShowsText(bool on) {
        showsText_ = on;
        updateGeometry();
        update();
    }
    // Margin 12, symbol 15, gap 6, chevron 10, margin 12: 55 without the name. A name 50 wide adds
    // 50 + 6, giving 111. naturalWidth repeats this sum, and paintEvent lays its parts out by it,
    // so all three change together.
    QSize sizeHint() const override {
        int w = 12 + 15 + 6 + 10 + 12;
        if (showsText_) w += QFontMetrics(font()).horizontalAdvance(name_) + 6;
        return {std::max(44, w), 32};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half a unit so that the outline, 1 wide and centred on its path, stays inside
        // the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isDown() || underMouse()) p.fillPath([&] {
            QPainterPath path;
            path.addRoundedRect(r, 10, 10);
            return path;
        }(), QColor(255, 255, 255, isDown() ? 40 : 18));
        p.setPen(QPen(kOutlineColor, 1));
        p.drawRoundedRect(r, 10, 10);
        // The hint less its two margins of 12 is the width of what is drawn, so the content stays
        // centred when the button is wider than its hint.
        const int content = sizeHint().width() - 24;
        double x = (width() - content) / 2.0;
        const double cy = height() / 2.0;
        drawSymbol(p, symbol_, QRectF(x, cy - 7.5, 15, 15), kLabelColor, 1.3);
        x += 15 + 6;
        if (showsText_) {
            p.setPen(kLabelColor);
            p.setFont(font());
            const int tw = QFontMetrics(font()).horizontalAdvance(name_);
            p.drawText(QRectF(x, 0, tw + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, name_);
            x += tw + 6;
        }
        drawSymbol(p, "chevron.down", QRectF(x, cy - 5, 10, 10), kLabelColor, 1.6);
    }

private:
    std::string symbol_;
    QString name_;
    bool showsText_ = true;
};

// The window's account button: a click asks for the account sheet; its menu (the arrow, or a
// press held) offers "Account…" and "Support…".
class AccountButton final : public QToolButton {
public:
    AccountButton(account::KelvaneAccount& account, QWidget* parent) : QToolButton(parent), account_(account) {
        setAccessibleName("Account");
        setPopupMode(QToolButton::DelayedPopup);
        setCursor(Qt::PointingHandCursor);
        auto* menu = new QMenu(this);
        QAction* sheet = menu->addAction("Account…");
        sheet->setIcon(symbolIcon("person.crop.circle"));
        connect(sheet, &QAction::triggered, this, [this] { account_.setSheetRequested(true); });
        menu->addAction(support::OstrelSupportMenuItem(menu));
        setMenu(menu);
        connect(this, &QToolButton::clicked, this, [this] { account_.setSheetRequested(true); });
    }
    QSize sizeHint() const override { return {20 + 12, 20 + 12}; }

protected:
    // The filled symbol stands for a signed-in account. The state is read at paint time, so a
    // change shows only after a repaint, which ContentView asks for from its account subscription.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawSymbol(p, account_.isSignedIn() ? "person.crop.circle.fill" : "person.crop.circle",
                   QRectF(6, 6, 20, 20), kLabelColor, 1.0);
    }
    void contextMenuEvent(QContextMenuEvent* e) override { menu()->popup(e->globalPos()); }

private:
    account::KelvaneAccount& account_;
};

}  // namespace

std::array<QColor, 2> ContentView::backgroundColors() {
    const auto [top, bottom] = RecorderPanelScene::background();
    return {QColor::fromRgbF(top[0], top[1], top[2]), QColor::fromRgbF(bottom[0], bottom[1], bottom[2])};
}

// The members are initialised in the order the header declares them: stripRow_ has to come before
// the buttons and the title that take it as parent, and accountModel_ before the account button
// that keeps a reference to it.
ContentView::ContentView(std::shared_ptr<RecorderModel> model, account::KelvaneAccount* account, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      accountModel_(account ? *account : account::KelvaneAccount::shared()),
      stripRow_(new QWidget(this)),
      inputs_(new StripMenuButton("mic", "Inputs", stripRow_)),
      export_(new StripMenuButton("square.and.arrow.up", "Export", stripRow_)),
      title_(new QLabel(QString::fromStdString(AppIdentity::title()), stripRow_)),
      account_(new AccountButton(accountModel_, this)),
      panel_(new RecorderPanelContainer(model_, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(stripRow_);
    column->addWidget(panel_, 1);

    stripRow_->setMinimumHeight(kStripHeight);
    auto* row = new QHBoxLayout(stripRow_);
    row->setContentsMargins(kLeading, kVertical, kTrailing, kVertical);
    row->setSpacing(kItemSpacing);
    row->addWidget(inputs_);
    row->addWidget(export_);
    row->addSpacerItem(new QSpacerItem(kMinimumSpace, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(title_);

    title_->setFont(account::Font::avenir(QelFontWeight::semibold, 16));
    title_->setStyleSheet("color: rgba(255, 255, 255, 77);");
    title_->setTextFormat(Qt::PlainText);

    auto* inputsMenu = new QMenu(inputs_);
    // Emptied and refilled at each opening, so the entries match the model's state at that moment
    // and do not pile up.
    connect(inputsMenu, &QMenu::aboutToShow, this, [this, inputsMenu] {
        inputsMenu->clear();
        fillInputsMenu(inputsMenu);
    });
    inputs_->setMenu(inputsMenu);
    auto* exportMenu = new QMenu(export_);
    connect(exportMenu, &QMenu::aboutToShow, this, [this, exportMenu] {
        exportMenu->clear();
        fillExportMenu(exportMenu);
    });
    export_->setMenu(exportMenu);

    accountSubscription_ = accountModel_.observe([this](account::KelvaneAccount::Property p) {
        if (p == account::KelvaneAccount::Property::account) account_->update();
    });

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { updatePhase(); });
    // The compact strip needs 206 (16 + 55 + 10 + 55 + 10 + 8 + 52), so it fits within the minimum
    // width of 220.
    setMinimumSize(220, 240);
}

ContentView::~ContentView() = default;

// The window is asked first: hidden or minimized counts as background even while the application
// is active. Application states other than active and inactive also give background.
ScenePhase ContentView::currentPhase() const {
    const QWidget* w = window();
    if (!w->isVisible() || w->isMinimized()) return ScenePhase::background;
    switch (qGuiApp->applicationState()) {
        case Qt::ApplicationActive:
            return ScenePhase::active;
        case Qt::ApplicationInactive:
            return ScenePhase::inactive;
        default:
            return ScenePhase::background;
    }
}

void ContentView::updatePhase() {
    if (!watchedWindow_) return;  // not on screen yet: the phase it starts in is not told
    const ScenePhase now = currentPhase();
    if (now == phase_) return;
    // Stored before the model is told, so a call to phase() made from within scenePhaseChanged
    // already gives the new value.
    phase_ = now;
    if (model_) model_->scenePhaseChanged(now);
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_) {
        switch (event->type()) {
            case QEvent::WindowStateChange:
            case QEvent::Hide:
            case QEvent::Show:
                // After the event has taken effect.
                QMetaObject::invokeMethod(
                    this, [this] { updatePhase(); }, Qt::QueuedConnection);
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ContentView::fillInputsMenu(QMenu* menu) {
    if (model_) fillMenu(menu, model_->inputsMenu().entries);
}

void ContentView::fillExportMenu(QMenu* menu) {
    if (model_) fillMenu(menu, model_->exportMenu().entries);
}

// The width a variant would need, whichever is showing now. The buttons' own size hints cannot
// serve, as they follow the current variant; the sum is therefore repeated here with the name
// counted or left out.
int ContentView::naturalWidth(Strip strip) const {
    auto* in = static_cast<StripMenuButton*>(inputs_);
    auto* ex = static_cast<StripMenuButton*>(export_);
    const bool text = strip != Strip::compact;
    auto width = [text](StripMenuButton* b) {
        int w = 12 + 15 + 6 + 10 + 12;
        if (text) w += QFontMetrics(b->font()).horizontalAdvance(b->accessibleName()) + 6;
        return std::max(44, w);
    };
    int w = kLeading + width(in) + kItemSpacing + width(ex) + kItemSpacing + kMinimumSpace + kTrailing;
    if (strip == Strip::full) w += kItemSpacing + QFontMetrics(title_->font()).horizontalAdvance(title_->text());
    return w;
}

// Tried from widest to narrowest. With both names 50 wide and a title of 80, full needs 408,
// regular 318 and compact 206, so a width of 400 gives regular. Below 206 nothing fits and compact
// is still the answer.
ContentView::Strip ContentView::stripFor(int width) const {
    for (Strip s : {Strip::full, Strip::regular, Strip::compact})
        if (naturalWidth(s) <= width) return s;
    return Strip::compact;
}

void ContentView::applyStrip(Strip strip) {
    strip_ = strip;
    static_cast<StripMenuButton*>(inputs_)->setShowsText(strip != Strip::compact);
    static_cast<StripMenuButton*>(export_)->setShowsText(strip != Strip::compact);
    title_->setVisible(strip == Strip::full);
}

void ContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto colors = backgroundColors();
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, colors[0]);
    g.setColorAt(1, colors[1]);
    p.fillRect(rect(), g);
}

// The width decides the variant, and the account button is tied to the right edge, so both are
// worked out again at each resize.
void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyStrip(stripFor(width()));
    placeAccountButton();
}

void ContentView::placeAccountButton() {
    const QSize s = account_->sizeHint();
    // Padded by 8 within the corner, centred on the strip's row.
    account_->setGeometry(width() - s.width() - 8, (kStripHeight - s.height()) / 2, s.width(), s.height());
    // Its siblings stripRow_ and panel_ share the parent; raising it keeps it on top, where it is
    // seen and takes the clicks.
    account_->raise();
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window's background shows wherever the content does not draw.
    if (QWidget* w = window()) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, backgroundColors()[1]);
        w->setPalette(p);
    }
    // Done once, and only when the view sits inside another window; as its own top-level window it
    // is never watched and updatePhase returns early. The phase found here is stored without
    // telling the model, so only later changes are reported.
    if (!watchedWindow_ && window() != this) {
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
        phase_ = currentPhase();
    }
    if (!accountModel_.buttonInToolbar()) accountModel_.setButtonInToolbar(true);
    placeAccountButton();
    // Runs at every show event, not only the first, so the model may hear this more than once.
    if (model_) model_->appeared();
}

}  // namespace ostrel::recorder
