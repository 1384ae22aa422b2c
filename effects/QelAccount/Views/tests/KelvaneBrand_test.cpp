// The brand marks, the signature pictures and the header band: geometry by recording canvas,
// the look by PNGs rendered offscreen, the long press by scripted pointer input.
#include "KelvaneBrand.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QtTest/QTest>
#include <cmath>

#include "AccountFixture.h"
#include "RecordingCanvas.h"
#include "ViewsTestSupport.h"

namespace ostrel::account {
namespace {

using testing::CanvasCommand;
using testing::recorded;
using Op = CanvasCommand::Op;

// Slack for coordinates reached through arithmetic. Values expected to match to the last few bits
// use EXPECT_DOUBLE_EQ instead.
constexpr double kEps = 1e-9;

// Compares origin and size, not edges, one number at a time, so a failure names the component that
// is off. The failure is reported inside this helper; a caller that loops needs SCOPED_TRACE to
// show which round it was.
void expectRect(const QRectF& got, double x, double y, double w, double h, double eps = 1e-9) {
    EXPECT_NEAR(got.x(), x, eps);
    EXPECT_NEAR(got.y(), y, eps);
    EXPECT_NEAR(got.width(), w, eps);
    EXPECT_NEAR(got.height(), h, eps);
}

// ---- Fonts

TEST(KelvaneFonts, AvenirFaceMatchesNamedWeightsByEquality) {
    // 350 lies between two weights that give Regular and still yields Bold, so neither rounding
    // nor a range test can replace the equality match. 0 lies below the lightest named weight and
    // falls to Bold as well.
    const std::pair<int, const char*> table[] = {
        {100, "AvenirNext-Regular"}, {200, "AvenirNext-Regular"},  {300, "AvenirNext-Regular"},
        {400, "AvenirNext-Regular"}, {500, "AvenirNext-Medium"},   {600, "AvenirNext-DemiBold"},
        {700, "AvenirNext-Bold"},    {800, "AvenirNext-Bold"},     {900, "AvenirNext-Bold"},
        // Custom values between the named weights are none of them: bold.
        {450, "AvenirNext-Bold"},    {350, "AvenirNext-Bold"},     {0, "AvenirNext-Bold"},
    };
    for (const auto& [weight, face] : table)
        EXPECT_EQ(Font::avenirFace(QelFontWeight(weight)), face) << "weight " << weight;
    // The view host's face names rank by range; both stay.
    EXPECT_EQ(QelAvenir::faceName(QelFontWeight(450), false), "AvenirNext-Regular");
}

TEST(KelvaneFonts, MissingAvenirFallsBackToTheViewHostsSystemFace) {
    // Qt's font queries need an application object, so this comes before the first font is asked
    // for.
    testing::app();
    // The fallback shows only where the face is absent. With the face installed the test reports a
    // skip, so that it does not pass without having checked anything.
    if (QelFont::named("AvenirNext-DemiBold", 21).valid()) GTEST_SKIP() << "Avenir Next is installed here";
    const QFont brand = Font::avenir(QelFontWeight::semibold, 21);
    const QelFont system = QelFont::system(21, QelFontWeight::semibold);
    ASSERT_TRUE(system.valid());
    // QFontInfo names the family Qt actually resolved, while QFont::family() would just repeat the
    // request.
    EXPECT_EQ(QFontInfo(brand).family().toStdString(), system.family);
    EXPECT_NEAR(Font::points(brand), 21, 1e-6);
    EXPECT_EQ(brand.weight(), QFont::DemiBold);
    // Every weight resolves to one family.
    EXPECT_EQ(QFontInfo(Font::avenir(QelFontWeight::regular, 11)).family(), QFontInfo(brand).family());
}

TEST(KelvaneFonts, FitTextShrinksThenElidesWithinItsLines) {
    testing::app();
    const QFont font = Font::avenir(QelFontWeight::semibold, 20);
    const QString text = "Continue with a rather long provider name";
    // Room of 10000 points with one line and a least scale of 1 calls for neither shrinking nor
    // cutting, so this is the text's own width. The cases below are fractions of it and therefore
    // do not depend on which font was resolved.
    const double natural = fitText(text, font, 10000, 1, 1).width;

    const FittedText roomy = fitText(text, font, natural + 1, 1, 0.8);
    EXPECT_EQ(roomy.lines, QStringList{text});
    EXPECT_NEAR(Font::points(roomy.font), 20, 1e-6);

    // Nine tenths of the room needs a scale near 0.9, which is above the least scale of 0.8. The
    // text stays whole, at about 18 points instead of 20.
    const FittedText shrunk = fitText(text, font, natural * 0.9, 1, 0.8);
    ASSERT_EQ(shrunk.lines.size(), 1);
    EXPECT_EQ(shrunk.lines[0], text);
    EXPECT_LT(Font::points(shrunk.font), 20);
    EXPECT_GE(Font::points(shrunk.font), 16 - 1e-6);
    EXPECT_LE(shrunk.width, natural * 0.9 + 0.01);

    // Half the room would need a scale near 0.5, but shrinking stops at 0.8 × 20 = 16 points. What
    // still does not fit is cut and ends in an ellipsis, U+2026, which counts towards the width.
    const FittedText cut = fitText(text, font, natural * 0.5, 1, 0.8);
    ASSERT_EQ(cut.lines.size(), 1);
    EXPECT_TRUE(cut.lines[0].endsWith(QChar(0x2026))) << cut.lines[0].toStdString();
    EXPECT_NEAR(Font::points(cut.font), 16, 1e-6);
    EXPECT_LE(cut.width, natural * 0.5 + 0.01);

    // Two lines: wraps first, and a long text is cut in its second line.
    const FittedText two = fitText(text, font, natural * 0.6, 2, 1);
    EXPECT_EQ(two.lines.size(), 2);
    // A least scale of 1 rules out shrinking. Two lines of 0.6 hold about 1.2 times the text's
    // width: enough for it once, as above, but not for twice the text.
    const FittedText cutTwo = fitText(text + " " + text, font, natural * 0.6, 2, 1);
    ASSERT_EQ(cutTwo.lines.size(), 2);
    EXPECT_TRUE(cutTwo.lines[1].endsWith(QChar(0x2026)));
}

// ---- Name and icon

TEST(KelvaneHeader, AppNameFromDisplayNameThenBundleNameThenBuiltIn) {
    using nlohmann::json;
    // A display name of "" or 7 is passed over as if the key were absent, so the bundle name
    // answers. With no usable string under either key the built-in name does. json() is null, not
    // an empty object, and has to be accepted too.
    const std::pair<json, std::string> table[] = {
        {{{"CFBundleDisplayName", "Recorder"}, {"CFBundleName", "ostrel-recorder"}}, "Recorder"},
        {{{"CFBundleDisplayName", ""}, {"CFBundleName", "ostrel-recorder"}}, "ostrel-recorder"},
        {{{"CFBundleDisplayName", 7}, {"CFBundleName", "ostrel-recorder"}}, "ostrel-recorder"},
        {{{"CFBundleName", ""}}, "Ostrel Music"},
        {json::object(), "Ostrel Music"},
        {json(), "Ostrel Music"},
    };
    for (const auto& [info, name] : table) EXPECT_EQ(KelvaneHeader::appName(info), name) << info.dump();

    testing::app();
    EXPECT_EQ(KelvaneHeader::appName(), "Ostrel Recorder");  // the Qt application's display name
}

TEST(KelvaneAppIcon, LookUpTakesTheLastIconFileThenTheIconNameThenAppIcon) {
    using nlohmann::json;
    // Nests the entry under the two keys that the look-up walks through, so a row states just the
    // innermost dictionary.
    auto primary = [](json p) { return json{{"CFBundleIcons", {{"CFBundlePrimaryIcon", p}}}}; };
    struct Case {
        json info;
        std::vector<std::string> images;  // the names that have an image
        std::string expected;             // "" for none
    };
    // The second row has images for both "Named" and "AppIcon", which shows that "AppIcon" comes
    // after the icon name. In the row with {"Icon60", 5} the last entry is no string: the look-up
    // goes on to the icon name and does not step back to "Icon60", although that has an image.
    const Case table[] = {
        {primary({{"CFBundleIconFiles", {"Icon20", "Icon60"}}, {"CFBundleIconName", "Named"}}), {"Icon20", "Icon60", "Named"}, "Icon60"},
        {primary({{"CFBundleIconFiles", json::array()}, {"CFBundleIconName", "Named"}}), {"Named", "AppIcon"}, "Named"},
        {primary({{"CFBundleIconFiles", {"Missing"}}, {"CFBundleIconName", "Named"}}), {"Named"}, "Named"},
        {primary({{"CFBundleIconFiles", json::array()}}), {"AppIcon"}, "AppIcon"},
        {primary({{"CFBundleIconFiles", {"Icon60", 5}}, {"CFBundleIconName", "Named"}}), {"Icon60", "Named"}, "Named"},
        {json{{"CFBundleIcons", "not a dictionary"}}, {"AppIcon"}, "AppIcon"},
        {json{{"CFBundleIcons", json::object()}}, {"AppIcon"}, "AppIcon"},
        {json::object(), {}, ""},
    };
    for (const auto& c : table) {
        std::vector<std::string> asked;
        // Stands in for the image loader: a name without an image gives a null QImage. An image
        // that exists carries its own name as text, so the result tells which candidate won
        // although the pixels are alike.
        auto named = [&](const QString& name) {
            asked.push_back(name.toStdString());
            QImage image;
            if (std::find(c.images.begin(), c.images.end(), name.toStdString()) != c.images.end()) {
                image = QImage(4, 4, QImage::Format_ARGB32);
                image.setText("name", name);
            }
            return image;
        };
        // The result is an optional. It is empty when no candidate has an image, and that is what
        // lets the icon's drawing fall back to the mark.
        const auto icon = KelvaneAppIcon::lookUp(c.info, named);
        if (c.expected.empty()) {
            EXPECT_FALSE(icon) << c.info.dump();
        } else {
            ASSERT_TRUE(icon) << c.info.dump();
            EXPECT_EQ(icon->text("name").toStdString(), c.expected) << c.info.dump();
        }
    }
}

TEST(KelvaneBundle, ImagesComeFromTheAssetsSearchPathByPlainName) {
    testing::app();
    ostrel::testing::TempDir dir("kelvane-assets");
    // PNG is lossless, so the pixel read back below can be compared for equality.
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString((dir / "AppIcon.png").string())));
    // Search paths belong to the whole process. The prefix is pointed at the temporary directory
    // here and emptied at the end, so that tests running later do not look into a directory that
    // is gone.
    QDir::setSearchPaths("assets", {QString::fromStdString(dir.path().string())});
    EXPECT_EQ(KelvaneBundle::image("AppIcon").pixelColor(4, 4), QColor(Qt::red));
    EXPECT_TRUE(KelvaneBundle::image("Missing").isNull());
    EXPECT_TRUE(KelvaneBundle::image("../AppIcon").isNull());
    EXPECT_TRUE(KelvaneBundle::image("").isNull());
    QDir::setSearchPaths("assets", {});
}

// ---- Mark and icon geometry

TEST(KelvaneMark, SixtyFourPointMarkOnItsGrid) {
    // The recording canvas keeps the commands in paint order: first the plate, then the dot, then
    // the bar on top. The indices below rely on that order.
    const auto canvas = recorded([](Canvas& c) { KelvaneMark{64}.draw(c); });
    const auto fills = canvas.all(Op::fill);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[0].shape.kind, CanvasShape::Kind::roundedRect);
    expectRect(fills[0].shape.rect, 0, 0, 64, 64);
    EXPECT_DOUBLE_EQ(fills[0].shape.radius, 15);
    EXPECT_EQ(fills[0].color, QColor(75, 63, 196));
    EXPECT_EQ(fills[1].shape.kind, CanvasShape::Kind::ellipse);
    expectRect(fills[1].shape.rect, 26, 11, 12, 12);
    EXPECT_EQ(fills[1].color, QColor(242, 196, 109));
    EXPECT_EQ(fills[2].shape.kind, CanvasShape::Kind::roundedRect);
    // The bar's radius of 5.5 is half its width of 11, so its ends are half circles. The dot ends
    // at y = 11 + 12 = 23 and the bar starts at 27, which leaves a gap of 4.
    expectRect(fills[2].shape.rect, 26.5, 27, 11, 25);
    EXPECT_DOUBLE_EQ(fills[2].shape.radius, 5.5);
    EXPECT_EQ(fills[2].color, QColor(Qt::white));
    // Dot and bar share the vertical mid-line.
    EXPECT_DOUBLE_EQ(fills[1].shape.rect.center().x(), 32);
    EXPECT_DOUBLE_EQ(fills[2].shape.rect.center().x(), 32);

    // At half the side every length halves, the radii included: 26.5 becomes 13.25, 27 becomes
    // 13.5, the bar's 11 by 25 becomes 5.5 by 12.5, and the plate's radius goes from 15 to 7.5.
    const auto half = recorded([](Canvas& c) { KelvaneMark{32}.draw(c); }).all(Op::fill);
    expectRect(half[2].shape.rect, 13.25, 13.5, 5.5, 12.5);
    EXPECT_DOUBLE_EQ(half[0].shape.radius, 7.5);
}

TEST(KelvaneAppIcon, ClipsToRadius16Point2AtSize72AndFallsBackToTheMark) {
    const auto noIcon = recorded([](Canvas& c) { KelvaneAppIcon{72}.draw(c, std::nullopt); });
    const auto clips = noIcon.all(Op::clip);
    ASSERT_EQ(clips.size(), 1u);
    expectRect(clips[0].shape.rect, 0, 0, 72, 72);
    // The radius is 0.225 of the side: 0.225 × 72 = 16.2.
    EXPECT_NEAR(clips[0].shape.radius, 16.2, kEps);
    EXPECT_EQ(noIcon.all(Op::fill).size(), 3u);  // the mark
    // The mark is scaled by 72 / 64, so its own radius is 16.875. That is more than the clip's
    // 16.2, so the plate's corners lie within the clip and keep their own rounding.
    EXPECT_DOUBLE_EQ(noIcon.all(Op::fill)[0].shape.radius, 15 * 72 / 64.0);

    QImage icon(256, 256, QImage::Format_ARGB32);
    icon.fill(Qt::green);
    const auto withIcon = recorded([&](Canvas& c) { KelvaneAppIcon{72}.draw(c, icon); });
    ASSERT_EQ(withIcon.all(Op::image).size(), 1u);
    expectRect(withIcon.all(Op::image)[0].shape.rect, 0, 0, 72, 72);
    // With an icon there are no fills at all: the mark is not painted underneath, where it would
    // show through transparent parts of the icon.
    EXPECT_TRUE(withIcon.all(Op::fill).empty());
}

// ---- Glyph backdrop

TEST(KelvaneGlyphBackdrop, ThreeCopiesAtBandHeight120) {
    const QColor accent = rgbColor(0x3FB6A8);
    const double W = 540;
    const auto canvas = recorded([&](Canvas& c) { KelvaneGlyphBackdrop{accent}.draw(c, {W, 120}, std::nullopt); });
    const auto fills = canvas.all(Op::fill);
    ASSERT_EQ(fills.size(), 3u);
    // The side is 1.6 times the band's height: 1.6 × 120 = 192.
    const double side = 192;
    const double opacity[] = {0.22, 0.14, 0.08};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fills[i].shape.kind, CanvasShape::Kind::roundedRect);
        // For a width of 540 the copies start at x = 357.6, 276.96 and 196.32 and at y = -34.56,
        // -11.52 and 11.52. Each step goes 0.42 of a side to the left and 0.12 of a side down
        // while the opacity falls.
        expectRect(fills[i].shape.rect, W - side * (0.95 + 0.42 * i), side * (0.12 * i - 0.18), side, side, 1e-9);
        EXPECT_DOUBLE_EQ(fills[i].shape.radius, 40);
        EXPECT_EQ(fills[i].color, accent);
        EXPECT_DOUBLE_EQ(fills[i].opacity, opacity[i]);
    }
    // The strongest copy reaches past the right edge and 0.18 × side above the top.
    EXPECT_NEAR(fills[0].shape.rect.top(), -34.56, 1e-9);
    // The right edge is 357.6 + 192 = 549.6, which is 9.6 points beyond the band. The header clips
    // its band, so the overhang does not show there.
    EXPECT_GT(fills[0].shape.rect.right(), W);

    // The radius stays 40 at another height.
    const auto tall = recorded([&](Canvas& c) { KelvaneGlyphBackdrop{accent}.draw(c, {W, 300}, std::nullopt); });
    EXPECT_DOUBLE_EQ(tall.all(Op::fill)[2].shape.radius, 40);
}

TEST(KelvaneGlyphBackdrop, IconCopiesAreDesaturatedAndTinted) {
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(QColor(255, 255, 255));
    const QColor accent(200, 100, 50);
    const auto canvas = recorded([&](Canvas& c) { KelvaneGlyphBackdrop{accent}.draw(c, {540, 120}, icon); });
    const auto images = canvas.all(Op::image);
    const auto clips = canvas.all(Op::clip);
    ASSERT_EQ(images.size(), 3u);
    ASSERT_EQ(clips.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // An icon image has square corners, so the rounding has to come from a clip over exactly
        // the rectangle the image fills.
        EXPECT_EQ(clips[i].shape.rect, images[i].shape.rect);
        EXPECT_DOUBLE_EQ(clips[i].shape.radius, 40);
        EXPECT_EQ(QColor(images[i].imageCentre), accent);  // white times the accent
    }
    EXPECT_DOUBLE_EQ(images[1].opacity, 0.14);

    // Colour goes; luminance times the accent stays, and so does alpha.
    QImage coloured(2, 1, QImage::Format_ARGB32);
    coloured.setPixel(0, 0, qRgba(255, 0, 0, 255));
    coloured.setPixel(1, 0, qRgba(0, 0, 255, 128));
    // A white accent multiplies by one, which leaves the bare luminance to be read from the
    // result.
    const QImage t = KelvaneGlyphBackdrop::tinted(coloured, QColor(255, 255, 255));
    // The factors are the Rec. 709 luminance weights. Pure red gives 0.2126 × 255 = 54.2, so 54,
    // and pure blue gives 0.0722 × 255 = 18.4, so 18. Red's value is expected in the green channel
    // too, since the result is a grey.
    const int redLuma = int(std::lround(0.2126 * 255)), blueLuma = int(std::lround(0.0722 * 255));
    EXPECT_EQ(qRed(t.pixel(0, 0)), redLuma);
    EXPECT_EQ(qGreen(t.pixel(0, 0)), redLuma);
    EXPECT_EQ(qBlue(t.pixel(1, 0)), blueLuma);
    EXPECT_EQ(qAlpha(t.pixel(1, 0)), 128);
}

// ---- Signature

TEST(KelvaneSignature, StyleRowsAndFallback) {
    // An unknown slug is kept in the style as given; just the three colours come from the fallback
    // row. The empty slug takes the same colours.
    const auto unknown = KelvaneSignature::style("zz-unknown");
    EXPECT_EQ(unknown.slug, "zz-unknown");
    EXPECT_EQ(unknown.accent, rgbColor(0x8F86E8));
    EXPECT_EQ(unknown.second, rgbColor(0x4B3FC4));
    EXPECT_EQ(unknown.background, rgbColor(0x15171D));
    EXPECT_EQ(KelvaneSignature::style("").accent, rgbColor(0x8F86E8));

    const auto own = KelvaneSignature::style(kOwnAppSlug);
    EXPECT_EQ(own.accent, rgbColor(0x3FB6A8));
    EXPECT_EQ(own.second, rgbColor(0xE0483E));
    EXPECT_EQ(own.background, rgbColor(0x10201F));
    // redF() returns a float, so the expected quotient is narrowed in the same way before
    // comparing. 0x3F is 63, 0xB6 is 182 and 0xA8 is 168.
    EXPECT_DOUBLE_EQ(own.accent.redF(), float(63 / 255.0));
    EXPECT_DOUBLE_EQ(own.accent.greenF(), float(182 / 255.0));
    EXPECT_DOUBLE_EQ(own.accent.blueF(), float(168 / 255.0));
    EXPECT_DOUBLE_EQ(own.accent.alphaF(), 1);

    EXPECT_EQ(KelvaneSignature::palettes().size(), 20u);
    for (const auto& [slug, triple] : KelvaneSignature::palettes()) {
        // The table packs its colours as 0xRRGGBB. A non-zero top byte would mean that an alpha
        // value or an extra digit slipped into a row.
        EXPECT_EQ(triple.accent >> 24, 0u) << slug;
        EXPECT_EQ(triple.background >> 24, 0u) << slug;
    }
}

// One recorded frame of the own app's picture, sorted by shape: plain rectangles are the bars, in
// drawing order, and the last fill of another shape is the dot.
struct TakeFrame {
    std::vector<CanvasCommand> bars;
    CanvasCommand dot;
};

// Draws the picture alone, without the band's background, so the fills recorded here all belong to
// the picture.
TakeFrame takeFrame(double t, double W = 400, double H = 120) {
    const auto s = KelvaneSignature::style(kOwnAppSlug);
    const auto c = recorded([&](Canvas& canvas) { KelvaneSignature::draw(kOwnAppSlug, canvas, {W, H}, t, s.accent, s.second); });
    TakeFrame f;
    for (const auto& cmd : c.all(Op::fill))
        (cmd.shape.kind == CanvasShape::Kind::rect ? f.bars.push_back(cmd) : void(f.dot = cmd));
    return f;
}

TEST(KelvaneSignature, OwnDrawingAtTimeZero) {
    const double W = 400, H = 120;
    const auto s = KelvaneSignature::style(kOwnAppSlug);
    const TakeFrame f = takeFrame(0, W, H);
    // At t = 0 the head stands at 0.35 of the width, here 140 points.
    const double head = 0.35 * W;
    ASSERT_FALSE(f.bars.empty());
    EXPECT_NEAR(f.bars.front().shape.rect.x(), 0, kEps);
    EXPECT_LE(f.bars.back().shape.rect.x(), head);
    // The width is divided into 120 steps of 400 / 120 = 3.33 points, with bar k at k steps. Bar
    // 42 lands on the head at 140 and bar 43 would lie at 143.3. Checking the next position proves
    // that no bar is missing before the head.
    EXPECT_GT(W * f.bars.size() / 120.0, head);  // the next bar would lie past the head
    for (const auto& bar : f.bars) {
        EXPECT_DOUBLE_EQ(bar.shape.rect.width(), 2);
        EXPECT_NEAR(bar.shape.rect.center().y(), H / 2, 1e-9);
        // A bar reaches between 0.2 and 0.9 of 0.4 × H to either side of the mid-line. At H = 120
        // that is 48 points of reach, so full heights run from 19.2 to 86.4.
        EXPECT_LE(bar.shape.rect.height(), 2 * 0.9 * 0.4 * H + 1e-9);
        EXPECT_GE(bar.shape.rect.height(), 2 * 0.2 * 0.4 * H - 1e-9);
        EXPECT_EQ(bar.color, withOpacity(s.accent, 0.4));
    }
    EXPECT_EQ(f.dot.shape.kind, CanvasShape::Kind::ellipse);
    // The dot is 12 points across and starts 6 points right of the head, so it covers x from 146
    // to 158 and its centre is 12 points past the head.
    expectRect(f.dot.shape.rect, head + 6, H / 2 - 6, 12, 12);
    EXPECT_NEAR(f.dot.color.alphaF(), 0.6, 1e-3);  // pulse 0.5
    // rgb() leaves the alpha out, so this compares the colour alone; the line above has dealt with
    // the opacity.
    EXPECT_EQ(f.dot.color.rgb(), s.second.rgb());
}

TEST(KelvaneSignature, HeadWrapsBetween16Point66And16Point67Seconds) {
    const double W = 400;
    const TakeFrame before = takeFrame(16.66, W), after = takeFrame(16.67, W);
    // The head runs from 0.35 to 0.95 of the width and the fraction of 0.06 × t drives it, so one
    // pass takes 1 / 0.06 = 16.67 s. At 16.66 the fraction is 0.9996 and the head is at 379.9. At
    // 16.67 it is 0.0002 and the head is back at 140.05.
    EXPECT_NEAR(before.dot.shape.rect.x() - 6, (0.35 + 0.6 * std::fmod(0.06 * 16.66, 1.0)) * W, 1e-9);
    EXPECT_GT(before.dot.shape.rect.x() - 6, 0.94 * W);
    EXPECT_NEAR(after.dot.shape.rect.x() - 6, 0.35 * W, 0.001 * W);
    // Bars stand 3.33 points apart, so a head at 379.9 has passed 114 of them, and a head at
    // 140.05 has passed 43.
    EXPECT_GT(before.bars.size(), 110u);
    EXPECT_LE(after.bars.size(), 43u);
    // The bars keep their heights; only how many show changes.
    for (size_t k = 0; k < after.bars.size(); ++k) EXPECT_EQ(after.bars[k].shape, before.bars[k].shape);
}

// The take drawn in layers (its bars once, clipped to what the head has passed, and the dot over
// them) shows what drawing the whole frame shows, at whole and fractional pixel ratios, across
// the head's wrap; other pictures have no layers.
TEST(KelvaneSignature, LayeredTakeFramesEqualWholeFrames) {
    const auto s = KelvaneSignature::style(kOwnAppSlug);
    const QSizeF size(540, 120);
    // Paints one picture at the given pixel ratio over the opaque background. The callback gets
    // the painter as well as the canvas, because the layered version has to clip and to draw an
    // image itself.
    auto image = [&](double ratio, const std::function<void(QPainter&, Canvas&)>& paint) {
        QImage out((size * ratio).toSize(), QImage::Format_RGB32);
        out.setDevicePixelRatio(ratio);
        out.fill(s.background);
        QPainter p(&out);
        KelvanePainterCanvas canvas(p);
        paint(p, canvas);
        return out;
    };
    for (double ratio : {1.0, 1.25, 2.0}) {
        // The kept layer starts out transparent and has an alpha channel, since it is laid over a
        // background that it does not contain. It is drawn once for each ratio and reused for
        // every time below, which is the reuse being tested.
        QImage still((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        still.setDevicePixelRatio(ratio);
        still.fill(Qt::transparent);
        {
            QPainter p(&still);
            KelvanePainterCanvas canvas(p);
            KelvaneSignature::drawStill(kOwnAppSlug, canvas, size, s.accent, s.second);
        }
        for (double t : {0.0, 0.8, 5.0, 12.5, 16.66, 16.67}) {
            // The answer is in device pixels, so it depends on the ratio as well as on the time.
            const std::optional<QRect> shown =
                KelvaneSignature::stillShown(kOwnAppSlug, size, t, ratio);
            ASSERT_TRUE(shown) << ratio << " " << t;
            const QImage whole = image(ratio, [&](QPainter&, Canvas& c) {
                KelvaneSignature::draw(kOwnAppSlug, c, size, t, s.accent, s.second);
            });
            const QImage layered = image(ratio, [&](QPainter& p, Canvas& c) {
                p.save();
                // The painter works in points, so the rectangle is divided by the ratio: at 1.25,
                // device pixel 250 is point 200. QRect is turned into QRectF first so that the
                // division keeps its fractions.
                p.setClipRect(
                    QRectF(QRectF(*shown).topLeft() / ratio, QRectF(*shown).size() / ratio));
                p.drawImage(QPointF(0, 0), still);
                p.restore();
                // The moving part comes after restore(); under the clip for the bars the dot,
                // which lies past the head, would be cut away.
                KelvaneSignature::drawMoving(kOwnAppSlug, c, size, t, s.accent, s.second);
            });
            int differing = 0, worst = 0;
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x) {
                    const QRgb a = whole.pixel(x, y), b = layered.pixel(x, y);
                    const int d =
                        std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
                    worst = std::max(worst, d);
                    // Counts pixels with a channel off by more than one step. Since none may be
                    // counted, the two ways agree to within 1 of 255, which leaves room for
                    // rounding when blending goes through a premultiplied layer.
                    differing += d > 1;
                }
            EXPECT_LE(worst, 2) << ratio << " " << t;
            EXPECT_EQ(differing, 0) << ratio << " " << t;
        }
    }
    EXPECT_FALSE(KelvaneSignature::stillShown("zz-unknown", size, 1, 1));
    EXPECT_FALSE(KelvaneSignature::stillShown("ostrel-scope", size, 1, 1));
    // Bars closer than their width and its edge pixels: drawn whole.
    EXPECT_FALSE(KelvaneSignature::stillShown(kOwnAppSlug, {200, 120}, 1, 1));
}

TEST(KelvaneSignature, FallbackWaveStartsOnTheMidLine) {
    const auto s = KelvaneSignature::style("zz-unknown");
    const auto c = recorded([&](Canvas& canvas) { KelvaneSignature::draw("zz-unknown", canvas, {300, 100}, 0, s.accent, s.second); });
    const auto strokes = c.all(Op::stroke);
    ASSERT_EQ(strokes.size(), 1u);
    const QPainterPath& path = strokes[0].shape.path;
    // One starting point and 240 line segments. A curve would add three elements per segment, so
    // the count also shows that the wave is made of straight pieces.
    ASSERT_EQ(path.elementCount(), 241);
    EXPECT_NEAR(path.elementAt(0).x, 0, kEps);
    EXPECT_NEAR(path.elementAt(0).y, 50, kEps);
    EXPECT_NEAR(path.elementAt(240).x, 300, 1e-9);
    EXPECT_DOUBLE_EQ(strokes[0].width, 1.5);
    EXPECT_NEAR(strokes[0].color.alphaF(), 0.5, 1e-3);
    // The wave may swing by 0.42 of the height: at 100 points it stays between y = 8 and y = 92.
    for (int i = 0; i < path.elementCount(); ++i) {
        EXPECT_LE(std::abs(path.elementAt(i).y - 50), 42 + 1e-9);
    }
}

// Guards against hidden state and randomness in the pictures: a frame may depend on slug, size,
// time and colours alone. The header needs this, as it repaints only what changed and freezes on a
// fixed frame.
TEST(KelvaneSignature, EqualInputsDrawEqualFramesForEverySlug) {
    std::vector<std::string> slugs = {"zz-unknown", ""};
    for (const auto& [slug, triple] : KelvaneSignature::palettes()) slugs.push_back(slug);
    for (const auto& slug : slugs) {
        SCOPED_TRACE(slug);
        const auto s = KelvaneSignature::style(slug);
        // The header reduces its time modulo 10000, so 9999.5 stands for the far end of the range
        // a picture is given.
        for (double t : {0.0, 3.25, 9999.5}) {
            auto draw = [&](Canvas& canvas) { KelvaneSignature::draw(slug, canvas, {320, 120}, t, s.accent, s.second); };
            const auto a = recorded(draw), b = recorded(draw);
            EXPECT_FALSE(a.commands.empty());
            EXPECT_TRUE(a.commands == b.commands) << "t = " << t;
            // Only the two colours, no background.
            for (const auto& cmd : a.commands) {
                EXPECT_TRUE(cmd.color.rgb() == s.accent.rgb() || cmd.color.rgb() == s.second.rgb());
                EXPECT_LT(cmd.color.alphaF(), 1);
            }
        }
        // A zero-sized canvas draws nothing visible.
        const auto empty = recorded([&](Canvas& canvas) { KelvaneSignature::draw(slug, canvas, {0, 0}, 1, s.accent, s.second); });
        // The dot keeps its 12 points on a canvas of any size, and its bounds measure 12 × 12 =
        // 144, just under the limit of 150.
        for (const auto& cmd : empty.commands) {
            EXPECT_LE(cmd.shape.toPath().boundingRect().width() * cmd.shape.toPath().boundingRect().height(), 150)
                << "a dot of its fixed size is all that may show";
        }
    }
}

// ---- Header

class KelvaneAppHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::app();
        account = std::make_unique<KelvaneAccount>(world.environment());
        account->app = kOwnAppSlug;
    }
    // The header reads its time through the fixture's clock, so a test moves time by writing to
    // now. The widget is sized before it is shown, with the height it asks for at a width of 540.
    std::unique_ptr<KelvaneAppHeader> header(bool show = false) {
        auto h = std::make_unique<KelvaneAppHeader>(*account);
        h->setClock([this] { return now; });
        h->resize(540, h->heightForWidth(540));
        if (show) {
            h->show();
            // EXPECT is used because the ASSERT macros return without a value and so cannot stand
            // in a function that returns one.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(h.get()));
        }
        return h;
    }
    // Records through draw() directly, without a paint event. It therefore works on a header that
    // was never shown and reflects the clock and the defaults as they are at this moment.
    std::vector<CanvasCommand> frame(const KelvaneAppHeader& h) {
        return recorded([&](Canvas& c) { h.draw(c, h.size()); }).commands;
    }

    // Declared before the account, which is built from its environment: members are destroyed in
    // reverse order, so the account goes first.
    account::testing::AccountWorld world;
    std::unique_ptr<KelvaneAccount> account;
    // Reduced modulo 10000 this is 0.25, the time at which the picture starts in these tests.
    double now = 700000000.25;
};

// On screen the band is painted as its backdrop with the kept overlay (fade, icon, name) laid
// over it; it shows what drawing the whole band at once shows, frame after frame.
TEST_F(KelvaneAppHeaderTest, PaintedFramesShowTheWholeBandWithTheKeptOverlay) {
    auto h = header(true);
    // The reference draws the whole band in one go through the same draw() that the recording
    // tests use, over opaque black so that no transparency is left to compare.
    auto whole = [&] {
        QImage image(h->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        KelvanePainterCanvas canvas(p);
        h->draw(canvas, h->size());
        return image;
    };
    for (double t : {0.0, 1.5, 7.25, 16.66, 16.67}) {
        now = 700000000.25 + t;
        // The count is read after the clock has moved. Both happen on the event loop's thread, so
        // the next counted step must have seen the new time; grabbing without waiting could show
        // the previous frame.
        const int drawn = h->framesDrawn();
        ASSERT_TRUE(testing::waitFor([&] { return h->framesDrawn() > drawn; }))
            << "the animation's next step";
        // grab() runs the widget's own paint path, which is the one that uses the kept overlay.
        const QImage shown = h->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage expected = whole();
        ASSERT_EQ(shown.size(), expected.size());
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) > 3 || std::abs(qGreen(a) - qGreen(b)) > 3 ||
                    std::abs(qBlue(a) - qBlue(b)) > 3)
                    ++differing;
            }
        // For 540 by 120 points this is 64800 / 1000 = 64, so at most 63 pixels may be off by more
        // than 3 in a channel. That leaves room for single edge pixels but not for a misplaced
        // icon or name.
        EXPECT_LT(differing, shown.width() * shown.height() / 1000) << t;
        if (t == 7.25) {
            shown.save("kelvane_header_painted.png");
            expected.save("kelvane_header_whole.png");
        }
    }
}

// The animation's steps come on its own timer, at most 30 a second, each drawn once into the
// kept band and repainting only the pixels it changed; none come while hidden, with motion
// reduced, or for variant B, and a step that changes nothing repaints nothing.
TEST_F(KelvaneAppHeaderTest, StepsComeAtTheAnimationsRateAndRepaintOnlyWhatChanged) {
    QElapsedTimer elapsed;
    elapsed.start();
    bool running = true;
    const double base = now;
    auto h = header();
    // Replaces the fixture's clock with real time, so that the picture moves by itself while the
    // event loop runs. The lambda refers to locals declared before the header, which therefore
    // outlive it.
    h->setClock([&] { return running ? base + elapsed.nsecsElapsed() / 1e9 : base; });
    // Counts the header's paint events and the area of their bounding rectangles. Returning false
    // passes the event on; returning true would swallow it and the header would never paint.
    struct PaintCounter final : QObject {
        int paints = 0;
        double area = 0;  // points painted
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                const QRect r = static_cast<QPaintEvent*>(e)->rect();
                ++paints;
                area += double(r.width()) * r.height();
            }
            return false;
        }
    } counter;
    h->installEventFilter(&counter);
    h->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.get()));
    // Lets the first paint of the full band pass, which would otherwise spoil the average area
    // measured below.
    QTest::qWait(100);
    const double band = double(h->width()) * h->height();

    // Clears the counters, runs the event loop and returns the steps drawn with the seconds that
    // really passed. qWait can overrun, so the limit on steps is set against measured time, not
    // against ms.
    auto over = [&](int ms) {
        counter.paints = 0;
        counter.area = 0;
        const int drawn = h->framesDrawn();
        QElapsedTimer t;
        t.start();
        QTest::qWait(ms);
        return std::pair{h->framesDrawn() - drawn, t.elapsed() / 1000.0};
    };
    const auto [steps, seconds] = over(1000);
    EXPECT_GE(steps, 5) << "the signature moves";
    // The two extra steps allow for timer ticks that fall on the edges of the measured span.
    EXPECT_LE(steps, 30 * seconds + 2) << "at most 30 steps a second";
    // The one extra paint allows for an update requested just before the counters were cleared.
    EXPECT_LE(counter.paints, steps + 1) << "one paint a step at most";
    EXPECT_GT(counter.paints, 0);
    // A quarter of the band is 0.25 × 64800 = 16200 square points on average per paint.
    EXPECT_LT(counter.area / counter.paints, 0.25 * band)
        << "a step repaints the head and its dot, not the band";

    running = false;  // the clock stands: each step draws the same frame
    // The first step after the clock stops jumps back to the base time and does repaint. Three
    // intervals give that step and its paint time to pass before counting starts.
    QTest::qWait(3 * KelvaneAppHeader::kFrameIntervalMs);
    EXPECT_GT(over(300).first, 0);
    EXPECT_EQ(counter.paints, 0) << "a step that changes nothing repaints nothing";
    running = true;

    h->hide();
    EXPECT_FALSE(h->animationRunning());
    EXPECT_EQ(over(300).first, 0) << "hidden";
    EXPECT_EQ(counter.paints, 0);

    h->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.get()));
    EXPECT_GT(over(300).first, 0) << "shown again";
    h->setReduceMotion(true);
    QTest::qWait(50);  // the still frame's paint
    EXPECT_EQ(over(300).first, 0) << "motion reduced";
    EXPECT_EQ(counter.paints, 0);
    h->setReduceMotion(false);
    world.defaults.setString(KelvaneAppHeader::kVariantKey, "B");
    h->setReduceMotion(false);  // the variant is read again
    QTest::qWait(50);
    EXPECT_EQ(over(300).first, 0) << "variant B stands still";
    EXPECT_EQ(counter.paints, 0);
}

TEST_F(KelvaneAppHeaderTest, BandIs120PointsTallWithIconNameAndFade) {
    auto h = header();
    EXPECT_EQ(h->height(), 120);
    const auto canvas = recorded([&](Canvas& c) { h->draw(c, h->size()); });
    const auto style = KelvaneSignature::style(kOwnAppSlug);
    // Background, then the backdrop, then the fade from the left.
    const auto fills = canvas.all(Op::fill);
    ASSERT_FALSE(fills.empty());
    expectRect(fills[0].shape.rect, 0, 0, 540, 120);
    EXPECT_EQ(fills[0].color, style.background);
    const auto gradients = canvas.all(Op::gradient);
    ASSERT_EQ(gradients.size(), 1u);
    EXPECT_EQ(gradients[0].p0, QPointF(0, 0));
    EXPECT_EQ(gradients[0].p1, QPointF(540, 0));
    EXPECT_NEAR(gradients[0].color.alphaF(), 0.85, 1e-3);
    EXPECT_EQ(gradients[0].color2.alpha(), 0);
    EXPECT_EQ(gradients[0].color.rgb(), style.background.rgb());
    // The icon at 24 from the left, centred; its clip radius 16.2.
    const auto iconClip = canvas.where([](const CanvasCommand& c) { return c.op == Op::clip && c.shape.radius > 0; });
    ASSERT_EQ(iconClip.size(), 1u);
    // The vertical 24 is what centring gives: (120 - 72) / 2.
    expectRect(iconClip[0].shape.rect, 24, 24, 72, 72);
    EXPECT_NEAR(iconClip[0].shape.radius, 16.2, kEps);
    // The name, white, semibold, at 24 + 72 + 16.
    const auto texts = canvas.all(Op::text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Ostrel Recorder");
    EXPECT_EQ(texts[0].color, QColor(Qt::white));
    EXPECT_NEAR(texts[0].shape.rect.x(), 112, kEps);
    // The name may run up to 56 points before the right edge, which leaves it 484 - 112 = 372
    // points.
    EXPECT_NEAR(texts[0].shape.rect.right(), 540 - 56, kEps);
    EXPECT_NEAR(Font::points(texts[0].font), 21, 1e-6);
    EXPECT_EQ(texts[0].font.weight(), QFont::DemiBold);
    EXPECT_EQ(h->accessibleName(), "Ostrel Recorder");
}

TEST_F(KelvaneAppHeaderTest, VariantChoosesTheBackdropAndAnUnknownValueActsAsA) {
    auto h = header();
    auto glyphCopies = [&] {
        int n = 0;
        // The radius of 40 tells a backdrop copy from the mark in the icon's place, whose plate
        // has a radius of 16.875.
        for (const auto& c : frame(*h)) n += c.op == Op::fill && c.shape.kind == CanvasShape::Kind::roundedRect && c.shape.radius == 40;
        return n;
    };
    auto signatureBars = [&] {
        int n = 0;
        for (const auto& c : frame(*h)) n += c.op == Op::fill && c.shape.kind == CanvasShape::Kind::rect && c.shape.rect.width() == 2;
        return n;
    };
    EXPECT_EQ(h->variant(), "A");
    EXPECT_GT(signatureBars(), 0);
    EXPECT_EQ(glyphCopies(), 0);

    // Nothing is called on the header between this write and the next count: drawing reads the
    // variant from the defaults each time.
    world.defaults.setString(KelvaneAppHeader::kVariantKey, "B");
    EXPECT_EQ(glyphCopies(), 3);
    EXPECT_EQ(signatureBars(), 0);

    world.defaults.setString(KelvaneAppHeader::kVariantKey, "C");
    EXPECT_EQ(glyphCopies(), 0);
    EXPECT_GT(signatureBars(), 0);
}

TEST_F(KelvaneAppHeaderTest, UnknownSlugGivesTheFallbackColoursAndWave) {
    account->app = "";
    auto h = header();
    const auto commands = frame(*h);
    EXPECT_EQ(commands[1].color, rgbColor(0x15171D));  // after the band's clip
    int waves = 0;
    // The path with 241 elements is what identifies the fallback wave among the band's commands.
    for (const auto& c : commands) waves += c.op == Op::stroke && c.shape.path.elementCount() == 241;
    EXPECT_EQ(waves, 1);
}

TEST_F(KelvaneAppHeaderTest, AnimatesWhileShownAndReduceMotionFreezesAtTimeZero) {
    auto h = header(true);
    EXPECT_TRUE(h->animationRunning());
    const auto first = frame(*h);
    now += 1.5;
    EXPECT_FALSE(frame(*h) == first);

    h->setReduceMotion(true);
    EXPECT_FALSE(h->animationRunning());
    const auto frozen = frame(*h);
    // Time moves on, yet the frame must stay the same: with motion reduced the clock has no
    // influence on the picture.
    now += 7.25;
    EXPECT_TRUE(frame(*h) == frozen);
    // The frozen frame is the signature's first frame.
    const auto style = KelvaneSignature::style(kOwnAppSlug);
    const auto atZero = recorded([&](Canvas& c) { KelvaneSignature::draw(kOwnAppSlug, c, h->size(), 0, style.accent, style.second); });
    // The first two commands are the band's clip and its background. The signature's commands
    // follow, and the fade, the icon and the name come after them, so the slice is as long as the
    // signature's own recording.
    std::vector<CanvasCommand> backdrop(frozen.begin() + 2, frozen.begin() + 2 + long(atZero.commands.size()));
    EXPECT_TRUE(backdrop == atZero.commands);

    h->setReduceMotion(false);
    EXPECT_TRUE(h->animationRunning());
    world.defaults.setString(KelvaneAppHeader::kVariantKey, "B");
    h->setReduceMotion(false);  // re-evaluated: variant B does not animate
    EXPECT_FALSE(h->animationRunning());
    h->hide();
    // Variant A would animate, so being hidden is the one reason left for the animation to stand
    // still.
    world.defaults.setString(KelvaneAppHeader::kVariantKey, "A");
    h->setReduceMotion(false);
    EXPECT_FALSE(h->animationRunning()) << "no frames while hidden";
}

TEST_F(KelvaneAppHeaderTest, TimeValueIsReducedModulo10000) {
    auto h = header();
    // 123456.5 less 12 × 10000 is 3456.5, so both clock values must give the same frame.
    now = 123456.5;
    const auto big = frame(*h);
    now = 3456.5;
    EXPECT_TRUE(frame(*h) == big);
}

TEST_F(KelvaneAppHeaderTest, LongPressTogglesTheVariantForEveryHeader) {
    auto h = header(true);
    auto other = header(true);
    const QPoint at(300, 60);
    // The length of the press is what the scripted clock says, not the real wait. With 0.4 s on
    // the clock the press stays short although 650 ms really pass and the timer fires. The clock
    // moves before the wait so that the timer's handler already sees the new time.
    auto press = [&](double seconds, QPoint moveTo) {
        QTest::mousePress(h.get(), Qt::LeftButton, {}, at);
        if (moveTo != at) QTest::mouseMove(h.get(), moveTo);
        now += seconds;
        QTest::qWait(650);  // the press's timer has fired by now
        QTest::mouseRelease(h.get(), Qt::LeftButton, {}, moveTo);
    };

    press(0.4, at);
    EXPECT_EQ(h->variant(), "A") << "a 0.4 s press is no long press";
    press(0.6, at + QPoint(11, 0));
    EXPECT_EQ(h->variant(), "A") << "11 points of travel cancel it";
    // The travel is the straight distance: √(6² + 8²) = 10, exactly the limit, which still counts.
    // Adding the two offsets would give 14 and cancel the press.
    press(0.6, at + QPoint(6, 8));
    EXPECT_EQ(h->variant(), "B") << "10 points of travel still count";

    // Fires while held once 0.5 s have passed, without waiting for the release.
    QTest::mousePress(h.get(), Qt::LeftButton, {}, at);
    now += 0.5;
    // Still held: the timer has to notice that 0.5 s have passed on the clock, which is exactly
    // the limit. The wait is generous because the timer runs in real time.
    EXPECT_TRUE(testing::waitFor([&] { return h->variant() == "A"; }, 3000));
    QTest::mouseRelease(h.get(), Qt::LeftButton, {}, at);
    EXPECT_EQ(h->variant(), "A") << "the release after a fired press does not toggle again";
    EXPECT_EQ(world.defaults.stringForKey(KelvaneAppHeader::kVariantKey), "A");

    // A stored "C" acts as "A"; the next long press stores "B", and both headers follow.
    world.defaults.setString(KelvaneAppHeader::kVariantKey, "C");
    // A press of exactly 0.5 s is long enough.
    press(0.5, at);
    EXPECT_EQ(world.defaults.stringForKey(KelvaneAppHeader::kVariantKey), "B");
    // The second header got no input and no call, so it must have learned of the change by itself
    // and stopped its animation.
    EXPECT_FALSE(other->animationRunning());
    EXPECT_FALSE(h->animationRunning());
}

// ---- The look

TEST_F(KelvaneAppHeaderTest, RendersBothVariantsAndTheMarks) {
    const auto style = KelvaneSignature::style(kOwnAppSlug);
    auto h = header();
    // 0.06 × 12.5 = 0.75, and 0.35 + 0.6 × 0.75 = 0.8, so the head stands at 432 points and the
    // dot's centre at 444.
    now = 12.5;  // the head at 0.8 W, right of the name
    const QImage a = testing::render(*h);
    testing::writePng(a, "kelvane_header_a.png");
    // Under the fade on the left the band is the background; the icon (the mark) is at 24.
    EXPECT_TRUE(testing::pixelNear(a, 4, 4, style.background));
    // The mark is drawn at 72 / 64 = 1.125 of its grid. Its dot starts 12.4 points down, so 4
    // points down is still the plate; the bar runs from 30.4 to 58.5, so 56 points down lies
    // inside it.
    EXPECT_TRUE(testing::pixelNear(a, 24 + 36, 24 + 4, KelvaneMark::base()));
    EXPECT_TRUE(testing::pixelNear(a, 24 + 36, 24 + 56, QColor(Qt::white)));  // the mark's bar
    // The record dot's centre, 12 points right of the head.
    const double dotX = 0.8 * 540 + 12;
    const QColor dot = a.pixelColor(int(dotX), 60);
    // The dot is translucent and lies under the fade, so its exact colour is not tested, just that
    // red clearly outweighs green.
    EXPECT_GT(dot.red(), dot.green() + 15) << dot.name().toStdString();
    // Some white text right of the icon.
    int white = 0;
    // Counts bright pixels where the name stands. The limit is loose because the shape of the
    // letters depends on the font that was resolved.
    for (int y = 40; y < 80; ++y)
        for (int x = 112; x < 300; ++x) white += a.pixelColor(x, y).lightness() > 230;
    EXPECT_GT(white, 30);

    world.defaults.setString(KelvaneAppHeader::kVariantKey, "B");
    const QImage b = testing::render(*h);
    testing::writePng(b, "kelvane_header_b.png");
    // The strongest copy: the accent at 0.22 over the band, near the right edge.
    const QColor expected = QColor::fromRgbF(float(style.background.redF() * 0.78 + style.accent.redF() * 0.22),
                                             float(style.background.greenF() * 0.78 + style.accent.greenF() * 0.22),
                                             float(style.background.blueF() * 0.78 + style.accent.blueF() * 0.22));
    // At x = 530 just the first copy is there, from 357.6 to 549.6; the second ends at 468.96. The
    // fade has almost run out this close to its transparent end, and the tolerance of 8 covers
    // what is left of it.
    EXPECT_TRUE(testing::pixelNear(b, 530, 60, expected, 8));
    EXPECT_TRUE(testing::pixelNear(b, 4, 60, style.background, 4));

    // Rendered at four pixels to the point, so the points of the 64-point grid are multiplied by 4
    // below: the dot's centre (32, 17) is pixel (128, 68).
    const QImage mark = testing::render({64, 64}, [](Canvas& c) { KelvaneMark{64}.draw(c); }, Qt::white, 4);
    testing::writePng(mark, "kelvane_mark.png");
    EXPECT_TRUE(testing::pixelNear(mark, 8 * 4, 32 * 4, KelvaneMark::base()));
    EXPECT_TRUE(testing::pixelNear(mark, 32 * 4, 17 * 4, KelvaneMark::gold()));
    EXPECT_TRUE(testing::pixelNear(mark, 32 * 4, 40 * 4, QColor(Qt::white)));
    // Pixel (1, 1) is a quarter of a point from the corner, well outside the arc of radius 15, so
    // the white page shows.
    EXPECT_TRUE(testing::pixelNear(mark, 1, 1, QColor(Qt::white)));  // outside the rounded corner
}

}  // namespace
}  // namespace ostrel::account
