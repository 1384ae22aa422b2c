// The provider mark and the sign-in controls: geometry by recording canvas, behaviour through
// scripted pointer input under the offscreen platform, the look through PNGs.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <cmath>
#include <numbers>

#include "GoogleGMark.h"
#include "KelvaneSignInControls.h"
#include "RecordingCanvas.h"
#include "ViewsTestSupport.h"

namespace ostrel::account {
namespace {

using testing::CanvasCommand;
using testing::recorded;
using Op = CanvasCommand::Op;

// ---- Provider mark

struct Polar {
    double radius, degrees;  // degrees clockwise on screen from the right, 0 ... 360
};

// Flattens the path's curves into polygon points and gives each as distance and angle around
// `centre`, so a test can check a ring sector by its two radii and its end angles. With y growing
// downwards, atan2 already counts clockwise as seen on screen.
std::vector<Polar> outline(const QPainterPath& path, QPointF centre) {
    std::vector<Polar> out;
    for (const QPolygonF& polygon : path.toSubpathPolygons())
        for (const QPointF& p : polygon) {
            const QPointF d = p - centre;
            double a = std::atan2(d.y(), d.x()) * 180 / std::numbers::pi;
            // atan2 yields -180 to 180, so the upper half is moved to 180 ... 360: -60 becomes
            // 300. A tiny negative angle from rounding stays near 0 instead of jumping to almost
            // 360, where it would miss a sector starting at 0.
            if (a < -1e-6) a += 360;
            out.push_back({std::hypot(d.x(), d.y()), a});
        }
    return out;
}

TEST(GoogleGMark, SizeTwentyRingAndCrossbar) {
    const auto canvas = recorded([](Canvas& c) { GoogleGMark{20}.draw(c); });
    const auto fills = canvas.all(Op::fill);
    // The count has to be fatal, as the indices up to 5 are read below. The order is the painting
    // order: the white disc, four ring sectors, then the crossbar on top.
    ASSERT_EQ(fills.size(), 6u);
    EXPECT_EQ(fills[0].shape.kind, CanvasShape::Kind::ellipse);
    EXPECT_EQ(fills[0].shape.rect, QRectF(0, 0, 20, 20));
    EXPECT_EQ(fills[0].color, QColor(Qt::white));

    // The sectors join without gaps, each starting where the last one ends, and stop at 316. The
    // 44 degrees from there to 360 are the opening of the G. Colours are spelled out as numbers,
    // so a changed colour function in the mark fails here.
    const struct {
        double from, to;
        QColor color;
    } arcs[] = {{0, 45, QColor(66, 133, 244)}, {45, 140, QColor(52, 168, 83)},
                {140, 218, QColor(251, 188, 5)}, {218, 316, QColor(234, 67, 53)}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& f = fills[1 + i];
        EXPECT_EQ(f.color, arcs[i].color);
        ASSERT_EQ(f.shape.kind, CanvasShape::Kind::path);
        // Staying within the limits is not enough, since a sliver of the sector would pass too.
        // These flags record that both rims and both end angles were reached.
        bool outer = false, inner = false, atFrom = false, atTo = false;
        for (const Polar& p : outline(f.shape.path, {10, 10})) {
            // Every point lies on the outer rim (8) or the inner one (4.64), inside the sector.
            const bool onOuter = std::abs(p.radius - 8) < 0.01, onInner = std::abs(p.radius - 4.64) < 0.01;
            EXPECT_TRUE(onOuter || onInner) << "radius " << p.radius;
            outer |= onOuter;
            inner |= onInner;
            // A point of the first sector's starting edge can land just above the axis, say at
            // -0.001, which outline() turns into 359.999. Counting it as 0 keeps it inside 0 ...
            // 45. The other sectors lie far from the wrap and need no folding.
            const double a = (i == 0 && p.degrees > 359.5) ? 0 : p.degrees;
            EXPECT_GE(a, arcs[i].from - 0.01);
            EXPECT_LE(a, arcs[i].to + 0.01);
            atFrom |= std::abs(a - arcs[i].from) < 0.01;
            atTo |= std::abs(a - arcs[i].to) < 0.01;
        }
        EXPECT_TRUE(outer && inner && atFrom && atTo);
    }

    const auto& bar = fills[5];
    EXPECT_EQ(bar.shape.kind, CanvasShape::Kind::rect);
    EXPECT_EQ(bar.color, QColor(66, 133, 244));
    // For size 20 the centre is (10, 10). The bar starts 0.168 left of it and ends at 18, the
    // outer rim (10 + 8). Its height of 3.36, 1.68 each way from the middle, equals the ring's
    // thickness, 8 - 4.64.
    EXPECT_NEAR(bar.shape.rect.left(), 9.832, 1e-9);
    EXPECT_NEAR(bar.shape.rect.right(), 18, 1e-9);
    EXPECT_NEAR(bar.shape.rect.top(), 8.32, 1e-9);
    EXPECT_NEAR(bar.shape.rect.bottom(), 11.68, 1e-9);
}

TEST(GoogleGMark, NonSquareFrameUsesItsSmallerSideAroundItsMiddle) {
    // The smaller side of 40 x 20 is 20 and the middle is (30, 10), so the disc spans x from 20 to
    // 40 and the radii are those of the size 20 mark.
    const auto fills = recorded([](Canvas& c) { GoogleGMark::draw(c, QRectF(10, 0, 40, 20)); }).all(Op::fill);
    ASSERT_EQ(fills.size(), 6u);
    EXPECT_EQ(fills[0].shape.rect, QRectF(20, 0, 20, 20));  // the disc, centred
    for (const Polar& p : outline(fills[2].shape.path, {30, 10}))
        EXPECT_TRUE(std::abs(p.radius - 8) < 0.01 || std::abs(p.radius - 4.64) < 0.01) << p.radius;
    EXPECT_NEAR(fills[5].shape.rect.left(), 30 - 0.168, 1e-9);
    EXPECT_NEAR(fills[5].shape.rect.right(), 38, 1e-9);

    // The same rule with the height as the longer side: the middle is (10, 25), so the disc begins
    // at 25 - 10 = 15.
    const auto tall = recorded([](Canvas& c) { GoogleGMark::draw(c, QRectF(0, 0, 20, 50)); }).all(Op::fill);
    EXPECT_EQ(tall[0].shape.rect, QRectF(0, 15, 20, 20));
    EXPECT_NEAR(tall[5].shape.rect.top(), 25 - 1.68, 1e-9);
}

TEST(GoogleGMark, SizeZeroDrawsNothing) {
    EXPECT_TRUE(recorded([](Canvas& c) { GoogleGMark{0}.draw(c); }).commands.empty());
    // The smaller side decides here too, so a frame 30 wide and 0 high gives an empty recording,
    // without even an empty disc.
    EXPECT_TRUE(recorded([](Canvas& c) { GoogleGMark::draw(c, QRectF(0, 0, 30, 0)); }).commands.empty());
}

TEST(GoogleGMark, RendersItsFourColoursAndTheOpening) {
    testing::app();
    const double s = 10;  // pixels per point
    // The dark background makes the white disc distinguishable from what lies outside it.
    const QImage image = testing::render({20, 20}, [](Canvas& c) { GoogleGMark{20}.draw(c); }, QColor(40, 40, 40), s);
    testing::writePng(image, "google_g_mark.png");
    // Gives the pixel in the middle of the ring's thickness, radius 6.32, at an angle. For 90
    // degrees that is the point (10, 16.32), hence pixel (100, 163).
    auto at = [&](double degrees) {
        const double a = degrees * std::numbers::pi / 180, r = (8 + 4.64) / 2;
        return QPoint(int((10 + r * std::cos(a)) * s), int((10 + r * std::sin(a)) * s));
    };
    EXPECT_TRUE(testing::pixelNear(image, at(30).x(), at(30).y(), GoogleGMark::blue()));
    EXPECT_TRUE(testing::pixelNear(image, at(90).x(), at(90).y(), GoogleGMark::green()));
    EXPECT_TRUE(testing::pixelNear(image, at(180).x(), at(180).y(), GoogleGMark::yellow()));
    EXPECT_TRUE(testing::pixelNear(image, at(270).x(), at(270).y(), GoogleGMark::red()));
    // 338 is the middle of the gap from 316 to 360. The probe's y is about 7.63 points, above the
    // bar's top at 8.32, so it meets neither a sector nor the bar.
    EXPECT_TRUE(testing::pixelNear(image, at(338).x(), at(338).y(), QColor(Qt::white)));  // the opening
    EXPECT_TRUE(testing::pixelNear(image, int(14 * s), int(10 * s), GoogleGMark::blue()));  // the bar
    EXPECT_TRUE(testing::pixelNear(image, int(7 * s), int(10 * s), QColor(Qt::white)));    // inside the ring
    // 9 points from the centre: beyond the ring's rim at 8, still within the disc's radius of 10.
    EXPECT_TRUE(testing::pixelNear(image, int(1 * s), int(10 * s), QColor(Qt::white)));    // the margin
    EXPECT_TRUE(testing::pixelNear(image, 2, 2, QColor(40, 40, 40)));                     // outside the disc
}

// ---- Controls

// A top-level window holding `button` in a row, shown at `width`.
struct Window {
    explicit Window(QWidget* button, int width) {
        testing::app();
        auto* row = new QHBoxLayout(&widget);
        row->setContentsMargins(0, 0, 0, 0);
        // The layout makes the button a child of `widget`, which deletes it. Tests therefore pass
        // a heap-allocated widget, do not delete it, and use their pointer only while the Window
        // lives.
        row->addWidget(button);
        // The spacer can take up the spare width, so a button that does not ask for more keeps its
        // own width instead of filling the window.
        row->addStretch(0);
        widget.resize(width, 60);
        widget.show();
        // A fatal ASSERT cannot stand here, because it returns from the enclosing function, which
        // a constructor does not allow. A window that fails to appear is reported, and the test
        // goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    QWidget widget;
};

// Counts only fills of path shape. The buttons' rounded backgrounds are of another kind, so what
// remains is the spinner's spokes or a logo drawn as a path.
int pathFills(const testing::RecordingCanvas& c) {
    return int(c.where([](const CanvasCommand& cmd) { return cmd.op == Op::fill && cmd.shape.kind == CanvasShape::Kind::path; }).size());
}

TEST(RowButton, KeepsItsWidthWhenBusyAndShowsASpinnerInsteadOfItsTitle) {
    auto* button = new RowButton("Send code", false, [] {});
    Window w(button, 400);
    const QSize before = button->size();
    EXPECT_EQ(before.height(), 32);
    EXPECT_GT(before.width(), 24 + 40);  // as wide as its title plus the insets, not stretched
    EXPECT_LT(before.width(), 400);

    const auto idle = recorded([&](Canvas& c) { button->draw(c, button->size()); });
    EXPECT_EQ(idle.texts(), std::vector<QString>{"Send code"});
    EXPECT_EQ(pathFills(idle), 0);
    const auto fills = idle.all(Op::fill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_DOUBLE_EQ(fills[0].shape.radius, 8);
    EXPECT_EQ(fills[0].color, accentColor(button->palette()));
    EXPECT_EQ(idle.all(Op::text)[0].color, QColor(Qt::white));

    button->setBusy(true);
    // Applies a pending relayout at once. Without it the size could look unchanged merely because
    // the layout had not yet run.
    w.widget.layout()->activate();
    EXPECT_EQ(button->size(), before);
    const auto busy = recorded([&](Canvas& c) { button->draw(c, button->size()); });
    EXPECT_TRUE(busy.texts().empty());
    EXPECT_EQ(pathFills(busy), 8);  // the spinner's spokes, around the centre
    for (const auto& spoke : busy.all(Op::fill))
        if (spoke.shape.kind == CanvasShape::Kind::path) {
            // The centre of each spoke's rectangle must lie within 8 points of the button's
            // centre, which is (50, 16) for a button of 100 x 32.
            EXPECT_LT(QLineF(spoke.shape.rect.center(), QRectF(QPointF(), before).center()).length(), 8);
        }

    button->setBusy(false);
    w.widget.layout()->activate();
    EXPECT_EQ(button->size(), before);
    EXPECT_EQ(recorded([&](Canvas& c) { button->draw(c, button->size()); }).texts(), std::vector<QString>{"Send code"});
}

TEST(ProviderButtons, TheWholeRectangleIsPressableAndBusyDoesNotDisable) {
    // The counters are declared before the window, so they outlive the buttons whose callbacks
    // refer to them.
    int apple = 0, google = 0;
    auto* appleButton = new AppleSignInButton(false, [&] { ++apple; });
    auto* googleButton = new GoogleSignInButton(false, [&] { ++google; });
    testing::app();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(appleButton);
    column->addWidget(googleButton);
    window.resize(320, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(googleButton->width(), appleButton->width());
    EXPECT_GT(googleButton->width(), 280);  // as wide as offered
    EXPECT_EQ(googleButton->height(), 32);

    // The margins: outside the text and the mark.
    QTest::mouseClick(googleButton, Qt::LeftButton, {}, QPoint(3, 16));
    QTest::mouseClick(googleButton, Qt::LeftButton, {}, QPoint(googleButton->width() - 3, 2));
    QTest::mouseClick(appleButton, Qt::LeftButton, {}, QPoint(appleButton->width() - 2, appleButton->height() - 2));
    EXPECT_EQ(google, 2);
    EXPECT_EQ(apple, 1);

    googleButton->setBusy(true);
    QTest::mouseClick(googleButton, Qt::LeftButton, {}, QPoint(3, 16));
    EXPECT_EQ(google, 3) << "a busy button stays pressable; the caller disables it";
    // Qt delivers no mouse clicks to a disabled widget, so the count stays at 3. Being disabled
    // blocks the press; being busy, as shown just above, does not.
    googleButton->setEnabled(false);
    QTest::mouseClick(googleButton, Qt::LeftButton, {}, QPoint(3, 16));
    EXPECT_EQ(google, 3);
}

TEST(ProviderButtons, NarrowButtonsShrinkTheTextTo80PercentThenElideOnOneLine) {
    testing::app();
    GoogleSignInButton button(false, [] {});
    // Must match the font the button uses at full size, because the widths in the table are
    // derived from this measurement.
    const QFont font = Font::system(13, QelFontWeight::semibold);
    const double natural = QFontMetricsF(font).horizontalAdvance("Continue with Google");
    // The width not available to the text, 38 in all: an inset of 8 on both sides, the mark's 16
    // and the gap of 6 before the text.
    const double chrome = 2 * 8 + 16 + 6;
    struct Case {
        double width;
        double minPoints, maxPoints;
        bool elided;
    };
    // The text has room for `width - chrome`. At 90% of its natural width it needs about 11.7
    // points, at 81% about 10.5. The floor is 13 * 0.8 = 10.4, so at 60% the size stops there and
    // the text is elided. Spare room does not enlarge it beyond 13.
    const Case table[] = {
        {chrome + natural + 20, 13, 13, false},
        {chrome + natural * 0.9, 10.4, 12.9, false},
        {chrome + natural * 0.81, 10.4, 10.6, false},
        {chrome + natural * 0.6, 10.4, 10.4, true},
        {chrome + 10, 10.4, 10.4, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.width);
        const QSizeF size(c.width, 32);
        const auto canvas = recorded([&](Canvas& cv) { button.draw(cv, size); });
        const auto texts = canvas.all(Op::text);
        ASSERT_EQ(texts.size(), 1u) << "one line, never wrapped";
        const double points = Font::points(texts[0].font);
        EXPECT_GE(points, c.minPoints - 1e-6);
        EXPECT_LE(points, c.maxPoints + 1e-6);
        EXPECT_EQ(texts[0].text.endsWith(QChar(0x2026)), c.elided) << texts[0].text.toStdString();
        if (!c.elided) {
            EXPECT_EQ(texts[0].text, "Continue with Google");
        }
        // Measured in the font actually drawn, the text has to fit the room left for it, elided or
        // not. The 0.01 allows for rounding.
        EXPECT_LE(QFontMetricsF(texts[0].font).horizontalAdvance(texts[0].text), c.width - chrome + 0.01);
        EXPECT_LE(texts[0].shape.rect.right(), c.width - 8 + 0.01);
        EXPECT_LE(texts[0].shape.rect.height(), QFontMetricsF(texts[0].font).lineSpacing() + 0.01);
        // The row is centred while it fits, and starts at the inset once it does not.
        const auto layout = button.layoutFor(size);
        EXPECT_GE(layout.mark.left(), 8 - 1e-9);
        if (!c.elided) {
            // Compares the spare space left of the mark with that right of the text, both counted
            // from the insets. With 20 points to spare, each side gets about 10.
            EXPECT_NEAR(layout.mark.left() - 8, c.width - 8 - layout.text.right(), 1);
        }
    }
}

TEST(ProviderButtons, BusyHidesTheLogoButKeepsTheText) {
    testing::app();
    AppleSignInButton apple(false, [] {});
    GoogleSignInButton google(false, [] {});
    const QSizeF size(300, 32);
    // Each call records on a fresh canvas at a fixed size, so the buttons need no window and the
    // idle and busy pictures can be compared.
    auto draw = [&](KelvaneButton& b) { return recorded([&](Canvas& c) { b.draw(c, size); }); };

    const auto appleIdle = draw(apple);
    EXPECT_EQ(appleIdle.texts(), std::vector<QString>{"Continue with Apple"});
    EXPECT_EQ(pathFills(appleIdle), 1);  // the logo
    // The background is the first fill, below the logo, which is why index 0 carries the button's
    // colour and corner radius.
    EXPECT_EQ(appleIdle.all(Op::fill)[0].color, QColor(Qt::black));
    EXPECT_DOUBLE_EQ(appleIdle.all(Op::fill)[0].shape.radius, 6);
    EXPECT_EQ(appleIdle.all(Op::text)[0].color, QColor(Qt::white));

    const auto googleIdle = draw(google);
    EXPECT_EQ(googleIdle.texts(), std::vector<QString>{"Continue with Google"});
    const auto googleFills = googleIdle.all(Op::fill);
    EXPECT_EQ(googleFills[0].color, QColor(Qt::white));
    const auto outline = googleIdle.all(Op::stroke);
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_EQ(outline[0].color, QColor(218, 220, 224));
    EXPECT_DOUBLE_EQ(outline[0].width, 1);
    EXPECT_EQ(googleIdle.all(Op::text)[0].color, QColor(60, 64, 67));
    // The G is 16 points, left of the text.
    const auto disc = googleIdle.where([](const CanvasCommand& c) { return c.shape.kind == CanvasShape::Kind::ellipse; });
    // The mark's white disc is the only ellipse in the picture, so it stands for the mark's
    // position and size.
    ASSERT_EQ(disc.size(), 1u);
    EXPECT_DOUBLE_EQ(disc[0].shape.rect.width(), 16);
    EXPECT_NEAR(disc[0].shape.rect.right() + 6, googleIdle.all(Op::text)[0].shape.rect.left(), 1e-9);

    apple.setBusy(true);
    google.setBusy(true);
    const auto appleBusy = draw(apple), googleBusy = draw(google);
    EXPECT_EQ(appleBusy.texts(), std::vector<QString>{"Continue with Apple"});
    EXPECT_EQ(googleBusy.texts(), std::vector<QString>{"Continue with Google"});
    EXPECT_EQ(pathFills(appleBusy), 8);  // spokes, no logo
    for (const auto& f : appleBusy.all(Op::fill))
        if (f.shape.kind == CanvasShape::Kind::path) {
            // rgb() leaves out the alpha, so the spokes may differ in opacity and still have to
            // share the text's colour.
            EXPECT_EQ(f.color.rgb(), QColor(Qt::white).rgb());
        }
    for (const auto& f : googleBusy.all(Op::fill)) {
        // A busy Google button still fills paths, now for the spokes, so the absence of the mark
        // is checked by its colours and, below, by its disc.
        EXPECT_NE(f.color.rgb(), GoogleGMark::blue().rgb());
        EXPECT_NE(f.color.rgb(), GoogleGMark::red().rgb());
        if (f.shape.kind == CanvasShape::Kind::path) {
            EXPECT_EQ(f.color.rgb(), QColor(60, 64, 67).rgb());
        }
    }
    EXPECT_TRUE(googleBusy.where([](const CanvasCommand& c) { return c.shape.kind == CanvasShape::Kind::ellipse; }).empty());
}

TEST(FieldBorder, InsetsItsFieldAndStrokesARoundedOutline) {
    auto* edit = new QLineEdit;
    auto* border = new FieldBorder(edit);
    Window w(border, 300);
    EXPECT_GE(border->height(), 32);
    EXPECT_EQ(edit->geometry().left(), 10);
    // QRect::right() is the last column inside, left + width - 1, hence the extra 1. In a border
    // 300 wide, an edit from 10 with width 280 has right() 289, and 300 - 289 - 1 = 10.
    EXPECT_EQ(border->width() - edit->geometry().right() - 1, 10);
    const auto canvas = recorded([&](Canvas& c) { border->draw(c, border->size()); });
    // One command in all: the border strokes its outline and paints no background of its own.
    ASSERT_EQ(canvas.commands.size(), 1u);
    const auto& s = canvas.commands[0];
    EXPECT_EQ(s.op, Op::stroke);
    EXPECT_DOUBLE_EQ(s.shape.radius, 8);
    EXPECT_DOUBLE_EQ(s.width, 1);
    // The expected alpha is 0.24.
    EXPECT_NEAR(s.color.alphaF(), 0.6 * 0.4, 0.01);
}

TEST(EmailFieldTraits, EmailCharactersWithoutCapitalsAndAutocorrectionUntouched) {
    testing::app();
    // Runs with the prediction hint unset and set beforehand: apply() may neither add it nor clear
    // it. Setting the hints replaces the whole set in Qt, so the existing ones have to be carried
    // over.
    for (bool noCorrection : {false, true}) {
        QLineEdit field;
        if (noCorrection) field.setInputMethodHints(Qt::ImhNoPredictiveText);
        EmailFieldTraits::apply(field);
        const auto hints = field.inputMethodHints();
        EXPECT_TRUE(hints & Qt::ImhEmailCharactersOnly);
        EXPECT_TRUE(hints & Qt::ImhNoAutoUppercase);
        EXPECT_EQ(bool(hints & Qt::ImhNoPredictiveText), noCorrection);
    }
}

TEST(SignInControls, RenderTheButtonsOffscreen) {
    testing::app();
    QWidget window;
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* edit = new QLineEdit;
    edit->setPlaceholderText("you@example.com");
    EmailFieldTraits::apply(*edit);
    column->addWidget(new FieldBorder(edit));
    auto* row = new RowButton("Send code", false, [] {});
    auto* apple = new AppleSignInButton(false, [] {});
    auto* google = new GoogleSignInButton(false, [] {});
    column->addWidget(row, 0, Qt::AlignLeft);
    column->addWidget(new RowButton("Send code", true, [] {}), 0, Qt::AlignLeft);
    column->addWidget(apple);
    column->addWidget(google);
    // Three buttons share the 328 points between the margins (360 - 2 * 16), at most about 109
    // each on average, which puts the narrow layout into the picture.
    auto* narrow = new QHBoxLayout;
    narrow->addWidget(new AppleSignInButton(false, [] {}));
    narrow->addWidget(new GoogleSignInButton(true, [] {}));
    narrow->addWidget(new GoogleSignInButton(false, [] {}));
    column->addLayout(narrow);
    // The height comes from the layout's own hint, so added rows enlarge the window instead of
    // squeezing the others.
    window.resize(360, column->sizeHint().height());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Rendered at one pixel per point, so the widgets' geometry serves directly as pixel
    // coordinates below.
    const QImage image = testing::render(window);
    testing::writePng(image, "kelvane_signin_controls.png");

    const QPoint a = apple->geometry().topLeft(), g = google->geometry().topLeft();
    // 4 points from the left edge is still within the inset of 8, before the mark, so the probe
    // reads plain background.
    EXPECT_TRUE(testing::pixelNear(image, a.x() + 4, a.y() + 16, QColor(Qt::black)));
    EXPECT_TRUE(testing::pixelNear(image, g.x() + 4, g.y() + 16, QColor(Qt::white)));
    // Probes the top row of pixels, where the one-point outline runs, with a tolerance of 12 per
    // channel instead of the default 6.
    EXPECT_TRUE(testing::pixelNear(image, g.x() + 100, g.y(), GoogleSignInButton::border(), 12));
    EXPECT_TRUE(testing::pixelNear(image, row->geometry().left() + 4, row->geometry().center().y(),
                                   accentColor(row->palette())));
}

}  // namespace
}  // namespace ostrel::account
