/*
 * Draws and sizes the sign-in sheet's controls by hand through Canvas, so each widget's paintEvent
 * only wraps a QPainter and calls draw(). For the buttons, draw() applies the dimming and hands
 * over to the subclass's drawLabel(), and provider buttons go one step further to drawMark(). Busy
 * state lives in the shared button base, which runs a repaint timer while the button is both busy
 * and visible. The spinner's position comes from a clock rather than from counting ticks. Clicks
 * end in the `action` callback, whatever the busy state.
 */
#include "KelvaneSignInControls.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTransform>
#include <cmath>

#include "GoogleGMark.h"

namespace ostrel::account {

namespace {

constexpr double kControlHeight = 32;
constexpr int kSpinnerStepMs = 125;  // eight steps: one turn a second

// The plain button style's feedback: dimmed while pressed, more while disabled.
constexpr double kPressedOpacity = 0.7, kDisabledOpacity = 0.45;

// The Apple logo in a box of 13 × 15 points at the 15-point symbol size: two lobes with a bite
// on the right and a leaf above.
QPainterPath appleLogo(const QRectF& box) {
    // The shape is built in a unit square, 0 to 1 on both axes, and stretched onto `box` only at
    // the end, so its proportions hold at whatever size the box has.
    QPainterPath body;
    body.addEllipse(QRectF(0.00, 0.30, 0.58, 0.70));
    body.addEllipse(QRectF(0.42, 0.30, 0.58, 0.70));
    body.addEllipse(QRectF(0.16, 0.36, 0.68, 0.58));
    // Must be set before simplified(): under the default odd-even rule the overlaps of the three
    // ellipses would become holes instead of merging into one outline.
    body.setFillRule(Qt::WindingFill);
    body = body.simplified();
    QPainterPath bite;
    // Reaches past the body's right edge (to 1.16, the body ends at 1.00), so the cut opens the
    // outline instead of leaving a hole inside it.
    bite.addEllipse(QRectF(0.80, 0.38, 0.36, 0.34));
    body = body.subtracted(bite);
    QPainterPath leaf;
    // Centred on the origin so that the rotation turns the leaf about its own middle. QTransform
    // applies the last call first: rotate by 40 degrees, then move to (0.58, 0.16).
    leaf.addEllipse(QRectF(-0.09, -0.17, 0.18, 0.34));
    leaf = QTransform().translate(0.58, 0.16).rotate(40).map(leaf);
    body.addPath(leaf);
    // Scales before it moves: in a box 13 wide at x = 8, the unit x of 0.5 lands at 8 + 6.5 =
    // 14.5.
    return QTransform().translate(box.x(), box.y()).scale(box.width(), box.height()).map(body);
}

}  // namespace

QColor secondaryColor(const QPalette& palette) { return withOpacity(palette.color(QPalette::WindowText), 0.6); }
QColor accentColor(const QPalette& palette) { return palette.color(QPalette::Highlight); }

// ---- Spinner

QColor KelvaneSpinner::defaultColor() { return QColor(142, 142, 147); }

void KelvaneSpinner::draw(Canvas& canvas, QPointF centre, double size, const QColor& color, int step) {
    // Everything scales with `size`: at 20 points a spoke runs from 4.4 to 9.6 points off the
    // centre and is 1.8 thick.
    const double inner = 0.22 * size, outer = 0.48 * size, thick = 0.09 * size;
    for (int k = 0; k < 8; ++k) {
        QPainterPath spoke;
        // Each spoke is drawn along the positive x axis and then turned into place. With y
        // pointing down, -90 degrees puts spoke 0 at the top and growing k goes clockwise, so
        // spoke 2 points right.
        spoke.addRoundedRect(QRectF(inner, -thick / 2, outer - inner, thick), thick / 2, thick / 2);
        const QPainterPath placed =
            QTransform().translate(centre.x(), centre.y()).rotate(-90 + 45 * k).map(spoke);
        // The brightest spoke at `step`, the ones behind it fading.
        const int behind = (step - k + 8) % 8;
        // Opacity falls by 0.1 for each place behind the brightest: at step 1, spoke 7 is (1 - 7 +
        // 8) % 8 = 2 behind and gets 0.8. The dimmest, 7 behind, keeps 0.3. Adding 8 keeps the
        // remainder from going negative.
        canvas.fill(CanvasShape::fromPath(placed), withOpacity(color, 1.0 - 0.1 * behind));
    }
}

// ---- Field border and e-mail traits

FieldBorder::FieldBorder(QWidget* field, QWidget* parent) : QWidget(parent), field_(field) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setSpacing(0);
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->setFrame(false);  // the border is the frame
    // The layout makes the field a child of this border, which then owns it like any Qt child.
    layout->addWidget(field);
    setMinimumHeight(int(kControlHeight));
}

void FieldBorder::draw(Canvas& canvas, QSizeF size) const {
    // Inset by half the line, so all of it lies inside the widget.
    canvas.stroke(CanvasShape::rounded(QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5), 8),
                  withOpacity(secondaryColor(palette()), 0.4), 1);
}

void FieldBorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    KelvanePainterCanvas canvas(painter);
    draw(canvas, size());
}

void EmailFieldTraits::apply(QLineEdit& field) {
    // Adds to the hints already set instead of replacing them. The uppercase preference is cleared
    // because it would contradict the no-capitals hint.
    field.setInputMethodHints((field.inputMethodHints() | Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase) &
                              ~Qt::ImhPreferUppercase);
}

// ---- Buttons

KelvaneButton::KelvaneButton(std::function<void()> onClick, bool busy, QWidget* parent)
    : QAbstractButton(parent), action(std::move(onClick)), busy_(busy) {
    setFocusPolicy(Qt::StrongFocus);
    // `action` is read at the moment of the click, so a caller may replace it at any time; an
    // empty one makes the click do nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action) action();
    });
    spinnerTimer_.setInterval(kSpinnerStepMs);
    // A tick only asks for a repaint. The step is worked out from the clock when painting, so late
    // or merged ticks skip a step instead of slowing the turn.
    connect(&spinnerTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    spinnerClock_.start();
}

void KelvaneButton::setBusy(bool busy) {
    // Returning early on an unchanged value keeps repeated calls from restarting the timer, which
    // would put off its next tick.
    if (busy_ == busy) return;
    busy_ = busy;
    updateSpinner();
    update();
}

// The one place that starts or stops the timer, called whenever one of its two conditions may have
// changed. A button built busy therefore starts ticking at its first showEvent, and a hidden one
// causes no repaints.
void KelvaneButton::updateSpinner() {
    if (busy_ && isVisible())
        spinnerTimer_.start();
    else
        spinnerTimer_.stop();
}

void KelvaneButton::showEvent(QShowEvent*) { updateSpinner(); }
void KelvaneButton::hideEvent(QHideEvent*) { updateSpinner(); }

// Whole intervals since construction, wrapped to 0 ... 7: 1300 ms / 125 gives 10, which is step 2.
int KelvaneButton::spinnerStep() const { return int(spinnerClock_.elapsed() / kSpinnerStepMs) % 8; }

void KelvaneButton::draw(Canvas& canvas, QSizeF size) const {
    canvas.save();
    // Disabled wins over pressed. The opacity is set before the label is drawn so it covers
    // background, mark and text alike, and save/restore keeps it from leaking into what the caller
    // draws next.
    if (!isEnabled())
        canvas.setOpacity(kDisabledOpacity);
    else if (isDown())
        canvas.setOpacity(kPressedOpacity);
    drawLabel(canvas, size);
    canvas.restore();
}

void KelvaneButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    KelvanePainterCanvas canvas(painter);
    draw(canvas, size());
}

// ---- Row button

namespace {
QFont rowFont() { return Font::avenir(QelFontWeight::semibold, 15); }
}  // namespace

RowButton::RowButton(QString title, bool busy, std::function<void()> onClick, QWidget* parent)
    : KelvaneButton(std::move(onClick), busy, parent), title_(std::move(title)) {
    setText(title_);
    setAccessibleName(title_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize RowButton::sizeHint() const {
    const QFontMetricsF metrics(rowFont());
    // The title keeps its place while the spinner shows, so busy or not gives one size.
    const double content = std::max(metrics.horizontalAdvance(title_), KelvaneSpinner::kSize);
    // The 24 is the 12-point inset on both sides that drawLabel() takes off again. Rounding up
    // keeps the title from being cut by a fraction: 61.3 + 24 gives 86.
    return {int(std::ceil(content + 24)), int(std::ceil(std::max(kControlHeight, metrics.height())))};
}

void RowButton::drawLabel(Canvas& canvas, QSizeF size) const {
    const QRectF frame(QPointF(0, 0), size);
    canvas.fill(CanvasShape::rounded(frame, 8), accentColor(palette()));
    if (busy())
        KelvaneSpinner::draw(canvas, frame.center(), KelvaneSpinner::kSize, KelvaneSpinner::defaultColor(), spinnerStep());
    else
        canvas.drawText(frame.adjusted(12, 0, -12, 0), Qt::AlignCenter, title_, rowFont(), Qt::white);
}

// ---- Provider buttons

namespace {
QFont providerFont() { return Font::system(ProviderButton::kTextPoints, QelFontWeight::semibold); }
}  // namespace

ProviderButton::ProviderButton(Look look, bool busy, std::function<void()> onClick, QWidget* parent)
    : KelvaneButton(std::move(onClick), busy, parent), look_(std::move(look)) {
    setText(look_.text);
    setAccessibleName(look_.text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Centres mark, gap and text as one row. At 200 × 32 with a 16-point mark the text has 200 - 16 -
// 16 - 6 = 162 points of room; a label 130 wide makes a row of 152, so the mark starts at x = 24
// and the text at 46.
ProviderButton::Layout ProviderButton::layoutFor(QSizeF size) const {
    Layout l;
    const QSizeF mark = busy() ? QSizeF(KelvaneSpinner::kSize, KelvaneSpinner::kSize)
                               : QSizeF(look_.markWidth, look_.markHeight);
    // Clamped at zero, since a very narrow button would otherwise give the text a negative width.
    const double room = std::max(0.0, size.width() - 2 * kInset - mark.width() - kSpacing);
    l.label = fitText(look_.text, providerFont(), room, 1, kMinScale);
    const double row = mark.width() + kSpacing + l.label.width;
    // The row never starts left of the inset, even when it is wider than the space between the
    // insets.
    const double x = std::max(kInset, (size.width() - row) / 2);
    const double midY = size.height() / 2;
    l.mark = QRectF(x, midY - mark.height() / 2, mark.width(), mark.height());
    l.text = QRectF(x + mark.width() + kSpacing, midY - l.label.lineHeight / 2, std::min(l.label.width, room),
                    l.label.lineHeight);
    return l;
}

QSize ProviderButton::sizeHint() const {
    const QFontMetricsF metrics(providerFont());
    // A busy button shows the 20-point spinner in place of its mark, so a 13-point mark asks for 7
    // points more while busy.
    const double mark = std::max(look_.markWidth, busy() ? KelvaneSpinner::kSize : 0.0);
    const double width = 2 * kInset + mark + kSpacing + metrics.horizontalAdvance(look_.text);
    return {int(std::ceil(width)), int(std::ceil(std::max(kControlHeight, metrics.lineSpacing())))};
}

QSize ProviderButton::minimumSizeHint() const {
    // Leaves no room for text at all (16 + 20 + 6 = 42 points), so a layout may squeeze the button
    // below its sizeHint() and layoutFor() then fits the label to what remains.
    return {int(2 * kInset + KelvaneSpinner::kSize + kSpacing), sizeHint().height()};
}

void ProviderButton::drawLabel(Canvas& canvas, QSizeF size) const {
    const QRectF frame(QPointF(0, 0), size);
    canvas.fill(CanvasShape::rounded(frame, kRadius), look_.fill);
    if (look_.border)
        canvas.stroke(CanvasShape::rounded(frame.adjusted(0.5, 0.5, -0.5, -0.5), kRadius), *look_.border, 1);
    const Layout l = layoutFor(size);
    if (busy())
        KelvaneSpinner::draw(canvas, l.mark.center(), KelvaneSpinner::kSize, look_.spinner, spinnerStep());
    else
        drawMark(canvas, l.mark);
    // The check guards front(), which needs at least one line. Left alignment matters because
    // layoutFor() has already centred the row.
    if (!l.label.lines.isEmpty())
        canvas.drawText(l.text, Qt::AlignLeft | Qt::AlignVCenter, l.label.lines.front(), l.label.font, look_.foreground);
}

AppleSignInButton::AppleSignInButton(bool busy, std::function<void()> onClick, QWidget* parent)
    : ProviderButton({localized("Continue with Apple"), Qt::black, Qt::white, Qt::white, std::nullopt, 13, 15}, busy,
                     std::move(onClick), parent) {}

void AppleSignInButton::drawMark(Canvas& canvas, const QRectF& box) const {
    canvas.fill(CanvasShape::fromPath(appleLogo(box)), Qt::white);
}

// Static, like border(), because the constructor below passes both to the base class before this
// object's own part exists.
QColor GoogleSignInButton::textColor() { return QColor(60, 64, 67); }
QColor GoogleSignInButton::border() { return QColor(218, 220, 224); }

GoogleSignInButton::GoogleSignInButton(bool busy, std::function<void()> onClick, QWidget* parent)
    : ProviderButton({localized("Continue with Google"), Qt::white, textColor(), textColor(), border(), 16, 16}, busy,
                     std::move(onClick), parent) {}

void GoogleSignInButton::drawMark(Canvas& canvas, const QRectF& box) const { GoogleGMark::draw(canvas, box); }

}  // namespace ostrel::account
