#include "KelvaneSheetChrome.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QFontMetricsF>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "KelvaneFonts.h"
#include "KelvaneSignInControls.h"

namespace ostrel::account {

void openInBrowser(const QUrl& url) { QDesktopServices::openUrl(url); }

// ---- Privacy link

namespace {
constexpr double kLinkTopInset = 4;
QFont linkFont() { return Font::avenir(QelFontWeight::regular, 11); }
}  // namespace

KelvanePrivacyLink::KelvanePrivacyLink(QUrl url, KelvaneOpenURL openURL, QWidget* parent)
    : QAbstractButton(parent), url_(std::move(url)), openURL_(std::move(openURL)) {
    setText(localized("Privacy Policy"));
    setAccessibleName(text());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (openURL_) openURL_(url_);
    });
}

QSize KelvanePrivacyLink::sizeHint() const {
    const QFontMetricsF metrics(linkFont());
    return {int(std::ceil(metrics.horizontalAdvance(text()))), int(std::ceil(kLinkTopInset + metrics.lineSpacing()))};
}

QRectF KelvanePrivacyLink::titleRect() const {
    const QFontMetricsF metrics(linkFont());
    const double w = std::min(double(width()), metrics.horizontalAdvance(text()));
    const double top = kLinkTopInset, h = height() - kLinkTopInset;
    const double lineHeight = std::min(h, metrics.lineSpacing());
    return {(width() - w) / 2, top + (h - lineHeight) / 2, w, lineHeight};
}

bool KelvanePrivacyLink::hitButton(const QPoint& pos) const { return titleRect().contains(pos); }

void KelvanePrivacyLink::draw(Canvas& canvas, QSizeF size) const {
    canvas.save();
    if (isDown()) canvas.setOpacity(0.7);
    canvas.drawText(QRectF(0, kLinkTopInset, size.width(), size.height() - kLinkTopInset), Qt::AlignCenter, text(),
                    linkFont(), secondaryColor(palette()));
    canvas.restore();
}

void KelvanePrivacyLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    KelvanePainterCanvas canvas(painter);
    draw(canvas, size());
}

// ---- Close button

KelvaneCloseButton::KelvaneCloseButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
    setAccessibleName(localized("Close"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(sizeHint());  // also when laid over a sheet outside any layout
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
    // The cancel action's key, for the whole window: a shortcut comes before the window's own
    // key handling, so it works also where the sheet refuses to be dismissed.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    connect(escape_, &QShortcut::activated, this, [this] {
        if (action_ && isEnabled()) action_();
    });
}

QSize KelvaneCloseButton::sizeHint() const {
    const int side = int(kFrame + 2 * kInset);
    return {side, side};
}

bool KelvaneCloseButton::hitButton(const QPoint& pos) const {
    return QRectF(kInset, kInset, width() - 2 * kInset, height() - 2 * kInset).contains(pos);
}

void KelvaneCloseButton::draw(Canvas& canvas, QSizeF size) const {
    // The filled cross-in-a-circle symbol at 26 points is about 30 points across.
    const double d = kSymbolPoints * 1.15;
    const QPointF c(size.width() / 2, size.height() / 2);
    const QRectF disc(c.x() - d / 2, c.y() - d / 2, d, d);
    canvas.save();
    if (isDown()) canvas.setOpacity(0.7);
    canvas.circleShadow(disc, withOpacity(Qt::black, 0.25), 2, QPointF(0, 1));
    canvas.fill(CanvasShape::ellipse(disc), withOpacity(Qt::white, 0.92));
    const double arm = 0.2 * d;
    QPainterPath cross;
    cross.moveTo(c + QPointF(-arm, -arm));
    cross.lineTo(c + QPointF(arm, arm));
    cross.moveTo(c + QPointF(arm, -arm));
    cross.lineTo(c + QPointF(-arm, arm));
    canvas.stroke(CanvasShape::fromPath(cross), withOpacity(Qt::black, 0.75), 0.09 * d);
    canvas.restore();
}

void KelvaneCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    KelvanePainterCanvas canvas(painter);
    draw(canvas, size());
}

// ---- Fitting scroll

KelvaneFittingScroll::KelvaneFittingScroll(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The content's size is set here (fit), not by the scroll area: a resizable widget would be
    // stretched to the viewport or to a size hint taken at another width.
    setWidgetResizable(false);
    // The sheet's own background shows through.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    setWidget(content);
    content->installEventFilter(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int KelvaneFittingScroll::contentHeight(int width) const {
    const QWidget* content = widget();
    if (!content) return 0;
    const int h = content->hasHeightForWidth() ? content->heightForWidth(width) : -1;
    return std::max(h >= 0 ? h : content->sizeHint().height(), content->minimumSizeHint().height());
}

int KelvaneFittingScroll::heightForWidth(int width) const { return contentHeight(width); }

bool KelvaneFittingScroll::scrolls() const { return verticalScrollBar()->maximum() > 0; }

QSize KelvaneFittingScroll::sizeHint() const {
    const int width = widget() ? widget()->sizeHint().width() : 0;
    return {width, contentHeight(this->width() > 0 ? this->width() : width)};
}

void KelvaneFittingScroll::fit() {
    QWidget* content = widget();
    if (!content) return;
    // The viewport is narrower by the scroll bar while it shows; the content then grows taller,
    // so the bar never comes and goes in turn.
    const int width = viewport()->width();
    const QSize size(width, contentHeight(width));
    if (content->size() != size) content->resize(size);
}

void KelvaneFittingScroll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fit();
}

bool KelvaneFittingScroll::viewportEvent(QEvent* event) {
    const bool handled = QScrollArea::viewportEvent(event);
    if (event->type() == QEvent::Resize) fit();
    return handled;
}

bool KelvaneFittingScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // The content's layout changed (a row shown or hidden): its new height, and the sheet's.
        fit();
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

// ---- Fitted sheet

namespace {

class SheetFitter final : public QObject {
public:
    explicit SheetFitter(QDialog* sheet) : QObject(sheet), sheet_(sheet) {}
    void fit() {
        int height = FittedSheet::fittedHeight(*sheet_);
        if (const QScreen* screen = sheet_->screen()) height = std::min(height, screen->availableGeometry().height());
        if (sheet_->minimumWidth() != FittedSheet::kFormWidth || sheet_->maximumWidth() != FittedSheet::kFormWidth)
            sheet_->setFixedWidth(FittedSheet::kFormWidth);
        if (sheet_->size() != QSize(FittedSheet::kFormWidth, height)) sheet_->resize(FittedSheet::kFormWidth, height);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == sheet_ && event->type() == QEvent::LayoutRequest)
            QTimer::singleShot(0, this, [this] { fit(); });  // after the layout has taken the change
        return false;
    }

private:
    QDialog* sheet_;
};

}  // namespace

int FittedSheet::fittedHeight(const QDialog& sheet) {
    const QLayout* layout = sheet.layout();
    if (layout && layout->hasHeightForWidth()) return layout->totalHeightForWidth(kFormWidth);
    return sheet.sizeHint().height();
}

void FittedSheet::apply(QDialog& sheet) {
    auto* fitter = new SheetFitter(&sheet);
    sheet.installEventFilter(fitter);
    fitter->fit();
}

// ---- Window reader

WindowReader::WindowReader(std::function<void(QWidget*)> onWindow, QWidget* parent)
    : QWidget(parent), onWindow_(std::move(onWindow)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    moved();
}

QWidget* WindowReader::currentWindow() const { return parentWidget() ? window() : nullptr; }

bool WindowReader::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange) moved();
    return QWidget::event(e);
}

bool WindowReader::eventFilter(QObject*, QEvent* e) {
    // An ancestor that moves takes this reader with it.
    if (e->type() == QEvent::ParentChange) moved();
    return false;
}

void WindowReader::moved() {
    for (const auto& w : watched_)
        if (w) w->removeEventFilter(this);
    watched_.clear();
    for (QWidget* a = parentWidget(); a; a = a->parentWidget()) {
        a->installEventFilter(this);
        watched_.emplace_back(a);
    }
    QWidget* now = currentWindow();
    if (reportedOnce_ && now == reported_.data()) return;
    if (!reportedOnce_ && !now) return;  // never in a window yet: nothing to report
    reportedOnce_ = true;
    reported_ = now;
    // Reported on the next turn of the event loop, never from inside the change.
    QTimer::singleShot(0, qApp, [report = onWindow_, window = QPointer<QWidget>(now)] {
        if (report) report(window.data());
    });
}

}  // namespace ostrel::account
