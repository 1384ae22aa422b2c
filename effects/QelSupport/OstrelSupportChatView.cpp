/*
 * Draws the support chat as a header, a scrolling list of bubbles and a growing input field, and
 * turns clicks and Ctrl+Return into calls on the chat model. The constructor builds these parts
 * first, then subscribes to the service and the account, then fills them once, because the
 * callbacks use widgets the builders create. A change of the messages leads to rebuildList(),
 * which makes the rows anew; typing leads to updateComposer(). The scroll functions share
 * following_, followAnimated_ and one reused animation, and keep the list at its end until the
 * user scrolls.
 */
#include "OstrelSupportChatView.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QVBoxLayout>

#include "KelvaneFonts.h"

namespace ostrel::support {

namespace {

// The chat's faces: Avenir Next regular and demi-bold, at a size in points (logical pixels).
enum class Weight { regular, semibold };
QFont chatFont(Weight weight, double points) {
    return account::Font::avenir(weight == Weight::semibold ? QelFontWeight::semibold : QelFontWeight::regular, points);
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

QColor secondary(const QWidget* w) { return withAlpha(w->palette().color(QPalette::WindowText), 0.55); }
QColor accent(const QWidget* w) { return w->palette().color(QPalette::Highlight); }
const QColor kFailedRed(0xD7, 0x2D, 0x2D);

QString q(const std::string& s) { return QString::fromStdString(s); }

void setTextStyle(QLabel* l, const QFont& font, const QColor& colour) {
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
}

// Made without a parent: the label gets one when the layout holding it is installed on a widget.
QLabel* label(const QString& text, const QFont& font, const QColor& colour) {
    auto* l = new QLabel(text);
    setTextStyle(l, font, colour);
    return l;
}

// A borderless button in the accent colour, as the platform draws a plain one.
QPushButton* plainButton(const QString& text, const QFont& font) {
    auto* b = new QPushButton(text);
    b->setFont(font);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; color: palette(highlight); }"
                                    "QPushButton:disabled { color: palette(mid); }"));
    return b;
}

// A hairline across the view at 40 % opacity.
class Divider final : public QWidget {
public:
    Divider() { setFixedHeight(1); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), withAlpha(palette().color(QPalette::Mid), 0.4));
    }
};

// A wrapping text that asks for its full width, as a line of the platform's does, and wraps only
// where it gets less (a wrapping QLabel on its own asks for a narrow, balanced block).
class WrappingLabel : public QLabel {
public:
    explicit WrappingLabel(const QString& text) : QLabel(text) {
        setWordWrap(true);
        // Message text is shown literally; QLabel's default would render a text that looks like
        // HTML as rich text.
        setTextFormat(Qt::PlainText);
    }
    // The widest line plus the margins and one pixel, capped by the maximum width. In a bubble
    // (margins 12, maximum 520) a line of 100 pixels asks for 125 and one of 700 for 520, with the
    // height its wrapped lines then need.
    QSize sizeHint() const override {
        int width = 0;
        for (const QString& line : text().split(QLatin1Char('\n')))
            width = std::max(width, fontMetrics().horizontalAdvance(line));
        const QMargins m = contentsMargins();
        width = std::min(width + m.left() + m.right() + 1, maximumWidth());
        return {width, heightForWidth(width)};
    }
};

// A message's text on a rounded field of the accent colour.
class BubbleLabel final : public WrappingLabel {
public:
    explicit BubbleLabel(const QString& text) : WrappingLabel(text) {
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setContentsMargins(12, 8, 12, 8);
        setMaximumWidth(520);
        setTextStyle(this, chatFont(Weight::regular, 16), Qt::white);
    }
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner block ends this painter before QLabel paints the text, since Qt allows
            // only one active painter on a widget at a time.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(accent(this));
            p.drawRoundedRect(QRectF(rect()), 14, 14);
        }
        WrappingLabel::paintEvent(event);
    }
};

// The field's outline: a rounded rectangle stroked inside its edge.
class FieldFrame final : public QWidget {
public:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double line = 1.5;
        p.setPen(QPen(withAlpha(secondary(this), 0.5), line));
        p.setBrush(Qt::NoBrush);
        // Moving the rectangle in by half the line, 0.75, keeps the whole stroke inside the
        // widget; the radius of 9.25 then gives the stroke's outer edge a radius of 10.
        p.drawRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), 10 - line / 2,
                          10 - line / 2);
    }
};

constexpr int kFieldMaxLines = 6;
constexpr int kFieldSlack_px = 4;  // below the last line, so that one line never shows a scroll bar

}  // namespace

OstrelSupportChatView::OstrelSupportChatView(OstrelSupport& support, account::KelvaneAccount* account,
                                             std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), model_(support, account), onDone_(std::move(onDone)) {
    setMinimumSize(320, 360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(makeHeader());
    column->addWidget(new Divider);
    column->addWidget(makeList(), 1);
    column->addWidget(new Divider);
    column->addLayout(makeComposer());

    // Return and the keypad's Enter are separate keys in Qt, so each gets a shortcut. The window
    // context makes them work wherever the focus is in the window.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { sendDraft(); });
    }
    // The service holds its observers weakly, so the callback lasts only as long as this stored
    // subscription. A change of isPresented needs no new rows.
    supportSubscription_ = support.observe([this](OstrelSupport::Property p) {
        if (p == OstrelSupport::Property::messages) rebuildList();
    });
    if (account) {
        accountSubscription_ = account->observe([this](account::KelvaneAccount::Property p) {
            if (p == account::KelvaneAccount::Property::account) intro_->setText(q(model_.intro()));
        });
    }
    // Observers hear only of later changes, so the current state is drawn here once by hand.
    intro_->setText(q(model_.intro()));
    rebuildList();
    updateComposer();
    field_->setFocus();
}

QLayout* OstrelSupportChatView::makeHeader() {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(12);
    header->addWidget(label(account::localized("Support"), chatFont(Weight::semibold, 16), palette().color(QPalette::WindowText)));
    auto* appName = label(q(model_.appName()), chatFont(Weight::regular, 14), secondary(this));
    appName->setTextFormat(Qt::PlainText);
    header->addWidget(appName);
    header->addSpacing(8 - header->spacing());  // at least 8 before the buttons
    header->addStretch(1);
    clear_ = plainButton(account::localized("Clear"), chatFont(Weight::regular, 16));
    connect(clear_, &QPushButton::clicked, this, [this] { model_.clear(); });
    header->addWidget(clear_);
    done_ = plainButton(account::localized("Done"), chatFont(Weight::semibold, 16));
    connect(done_, &QPushButton::clicked, this, [this] {
        if (onDone_) onDone_();
    });
    header->addWidget(done_);
    return header;
}

QScrollArea* OstrelSupportChatView::makeList() {
    list_ = new QScrollArea;
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(16, 16, 16, 16);
    rows_->setSpacing(12);
    intro_ = label({}, chatFont(Weight::regular, 12), secondary(this));
    intro_->setWordWrap(true);
    intro_->setTextFormat(Qt::PlainText);
    intro_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    rows_->addWidget(intro_);
    // rebuildList() relies on this order: the intro stays at index 0 and everything after it is
    // replaced. The stretch keeps a short conversation at the top.
    rows_->addStretch(1);
    list_->setWidget(content);
    connect(list_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (following_) followBottom();
    });
    // Wheel, keys and drags reach the bar as actions; the list's own scrolling does not.
    connect(list_->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        // Once the user scrolls, a growing range no longer moves the list, until the next
        // scrollToBottom().
        following_ = false;
        if (animation_) animation_->stop();
    });
    return list_;
}

QLayout* OstrelSupportChatView::makeComposer() {
    auto* composer = new QHBoxLayout;
    composer->setContentsMargins(12, 12, 12, 12);
    composer->setSpacing(10);
    auto* frame = new FieldFrame;
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(12, 8, 12, 8);
    field_ = new QPlainTextEdit;
    field_->setPlaceholderText(account::localized("Message"));
    field_->setFont(chatFont(Weight::regular, 16));
    field_->setFrameShape(QFrame::NoFrame);
    field_->setTabChangesFocus(true);
    field_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field_->document()->setDocumentMargin(0);
    field_->viewport()->setAutoFillBackground(false);
    field_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    frameLayout->addWidget(field_);
    // Aligned to the bottom like the Send button, so the field grows upwards and the button stays
    // beside its last line.
    composer->addWidget(frame, 1, Qt::AlignBottom);
    send_ = plainButton(account::localized("Send"), chatFont(Weight::semibold, 16));
    auto* sendBox = new QVBoxLayout;
    sendBox->setContentsMargins(0, 0, 0, 8);
    sendBox->addWidget(send_);
    composer->addLayout(sendBox);
    composer->setAlignment(sendBox, Qt::AlignBottom);
    connect(send_, &QPushButton::clicked, this, [this] { sendDraft(); });
    connect(field_, &QPlainTextEdit::textChanged, this, [this] { updateComposer(); });
    // Resizing the view can wrap the text anew without changing it, which textChanged would not
    // report.
    connect(field_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateComposer(); });
    return composer;
}

OstrelSupportChatView::~OstrelSupportChatView() = default;

void OstrelSupportChatView::sendDraft() {
    std::string draft = field_->toPlainText().toStdString();
    // The shortcut gets here even while the Send button is disabled, so the draft is checked
    // again.
    if (!OstrelSupportChatModel::canSend(draft)) return;
    model_.send(draft);
    // The model empties the draft only when the service took it; otherwise the text stays in the
    // field. Clearing the field fires textChanged, which disables Send and brings the field back
    // to one line.
    if (draft.empty()) field_->clear();
}

void OstrelSupportChatView::rebuildList() {
    // Everything after the intro goes; the rows are made again from the model (at most 50). A
    // row may hold the Retry button whose click got us here: it leaves the view now and is
    // deleted later.
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(1);
        // The trailing stretch is an item without a widget, so for it only the item goes.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands the item to the caller, and deleting it leaves its widget alone.
        delete item;
    }
    const auto bubbles = model_.bubbles();
    for (const auto& b : bubbles) {
        auto* row = new QWidget;
        auto* stack = new QVBoxLayout(row);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        auto* bubbleLine = new QHBoxLayout;
        bubbleLine->addStretch(1);
        bubbleLine->addWidget(new BubbleLabel(q(b.text)));
        stack->addLayout(bubbleLine);
        auto* statusLine = new QHBoxLayout;
        statusLine->setSpacing(8);
        statusLine->addStretch(1);
        auto* status = new WrappingLabel(q(b.status));
        setTextStyle(status, chatFont(Weight::regular, 11), b.statusIsError ? kFailedRed : secondary(this));
        status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        status->setObjectName(QStringLiteral("status"));
        statusLine->addWidget(status);
        if (b.showsRetry) {
            auto* retry = plainButton(account::localized("Retry"), chatFont(Weight::semibold, 11));
            retry->setObjectName(QStringLiteral("retry"));
            // Captured by value, as `b` ends with this function while the button lives on; the
            // model looks the message up again by this id.
            const int64_t id = b.id;
            connect(retry, &QPushButton::clicked, this, [this, id] { model_.retry(id); });
            statusLine->addWidget(retry);
        }
        stack->addLayout(statusLine);
        rows_->addWidget(row);
    }
    rows_->addStretch(1);
    clear_->setVisible(model_.showsClear());
    // A step from sending to sent remakes the rows but keeps the count, so it starts no new
    // scroll. Before the first show only the count is recorded, and showEvent() does the
    // scrolling.
    if (bubbles.size() != shownCount_) {
        shownCount_ = bubbles.size();
        if (scrolledOnce_ && shownCount_ > 0) scrollToBottom(true);
    }
}

void OstrelSupportChatView::updateComposer() {
    send_->setEnabled(OstrelSupportChatModel::canSend(field_->toPlainText().toStdString()));
    // One to six lines high; beyond that the field scrolls. The plain-text layout counts its
    // height in lines.
    const int lines = std::clamp(int(field_->document()->documentLayout()->documentSize().height()), 1, kFieldMaxLines);
    // With a line spacing of 22, three lines give 3 * 22 + 4 = 70, as the frame and the document
    // margin are 0 here; nine lines are clamped to six and give 136. An empty field counts as one
    // line.
    const int height = lines * field_->fontMetrics().lineSpacing() + 2 * field_->frameWidth() +
                       int(2 * field_->document()->documentMargin()) + kFieldSlack_px;
    // An unchanged height is not set again, which spares a new layout at each keystroke.
    if (field_->height() != height) field_->setFixedHeight(height);
}

void OstrelSupportChatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (scrolledOnce_) return;
    // Set even when there are no messages yet, so that the first one sent later scrolls with the
    // animation. Showing the view again leaves the list where it was.
    scrolledOnce_ = true;
    if (shownCount_ > 0) scrollToBottom(false);
}

void OstrelSupportChatView::scrollToBottom(bool animated) {
    // The new rows are laid out in the next turns of the event loop: the list follows its growing
    // range (rangeChanged) so that the bottom of the last message stays in view.
    following_ = true;
    followAnimated_ = animated;
    // Called at once as well, because the range may already be final and then no rangeChanged
    // would follow.
    followBottom();
}

void OstrelSupportChatView::followBottom() {
    QScrollBar* bar = list_->verticalScrollBar();
    if (!followAnimated_) {
        // A running animation would go on writing the bar's value and undo the jump.
        if (animation_) animation_->stop();
        bar->setValue(bar->maximum());
        return;
    }
    if (animation_ && animation_->state() == QAbstractAnimation::Running) {
        // Only the target moves: if the range grows from 400 to 480 midway, the animation heads
        // for 480 in its remaining time instead of starting over.
        animation_->setEndValue(bar->maximum());
        return;
    }
    if (!animation_) {
        animation_ = new QPropertyAnimation(bar, "value", this);
        animation_->setDuration(250);
        animation_->setEasingCurve(QEasingCurve::InOutQuad);
    }
    // The animation is reused, so the values left from its last run must be replaced by the bar's
    // present position and range.
    animation_->setStartValue(bar->value());
    animation_->setEndValue(bar->maximum());
    animation_->start();
}

}  // namespace ostrel::support
