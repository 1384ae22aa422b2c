/*
 * Checks text rendered once into an image and then drawn as a pixel-aligned quad. A text object is
 * asked for an entry of a string at a scale, and the tests compare that entry with the images a
 * recording nanovg context has seen. The entry then goes through the quad computation, with or
 * without a hinge band, into a draw call. Entries depend on the scale, so a change of scale
 * empties the cache and deletes its images. Measuring, line height and centring need no context,
 * and one test reads back real pixels through OpenGL.
 */
#include "QelNanoText.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <string>

#include "GlOffscreen.h"
#include "NvgRecorder.h"

namespace {

using ostrel::testing::GlOffscreen;
using ostrel::testing::NvgDrawRecord;
using ostrel::testing::NvgRecorder;

QelNanoText makeText(double size = 14, NVGcolor color = nvgRGBA(255, 255, 255, 255)) {
    return QelNanoText("test", QelFont::system(size), color);
}

// The RGBA images made so far (nanovg's own font atlas is an alpha texture).
std::vector<ostrel::testing::NvgImageRecord> textImages(const NvgRecorder& rec) {
    std::vector<ostrel::testing::NvgImageRecord> out;
    for (const auto& i : rec.images())
        if (i.type == NVG_TEXTURE_RGBA) out.push_back(i);
    return out;
}

// Deleted images stay in the recorder's list with a flag set, so the length of the list counts
// creations and only this filter counts what is still held.
int liveImages(const NvgRecorder& rec) {
    const auto images = textImages(rec);
    return int(
        std::count_if(images.begin(), images.end(), [](const auto& i) { return !i.deleted; }));
}

TEST(QelNanoText, EntryGeometry) {
    NvgRecorder rec;
    QelNanoText text = makeText();
    const auto* a = text.entry(rec.context(), "Gain", 1);
    // A null entry is a valid outcome for some strings, so it has to be ruled out before the
    // fields are read.
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(textImages(rec).size(), 1u);
    const auto img = textImages(rec)[0];
    EXPECT_EQ(img.id, a->image);
    EXPECT_EQ(img.type, NVG_TEXTURE_RGBA);
    EXPECT_EQ(img.flags, NVG_IMAGE_PREMULTIPLIED);
    EXPECT_EQ(img.width, a->wpx);
    EXPECT_EQ(img.height, a->hpx);
    EXPECT_GE(a->originX, 2);             // 2 pixels of margin at least
    EXPECT_GT(a->baseline, 14 * 0.7);     // the ascent lies above the baseline
    EXPECT_LT(a->baseline, a->hpx - 2);   // and the descent below
    EXPECT_GE(a->wpx, a->width + 4 - 1);  // advance plus both margins
    EXPECT_GT(a->width, 20);
    // The advance is in points: the same at twice the pixels, within a pixel's rounding per glyph.
    QelNanoText text2 = makeText();
    // A second text object is used because asking the first one for scale 2 would empty its cache,
    // and the entry behind a is still needed for the comparison.
    const auto* b = text2.entry(rec.context(), "Gain", 2);
    ASSERT_NE(b, nullptr);
    EXPECT_NEAR(b->width, a->width, 2.0);
    EXPECT_NEAR(b->wpx, 2 * a->wpx, 6);
}

TEST(QelNanoText, MeasureGivesTheAdvanceInPointsWithoutAContext) {
    NvgRecorder rec;
    QelNanoText text = makeText(14);
    const auto* e = text.entry(rec.context(), "Options", 2);
    ASSERT_NE(e, nullptr);
    const double w = QelNanoText::measure(QelFont::system(14), "Options");
    EXPECT_NEAR(w, e->width, 7 * 0.5);  // within half a pixel per glyph at 2 pixels a point
    // The advance has to grow with the font size in proportion, so 14 to 28 points doubles it with
    // only half a point of slack.
    EXPECT_NEAR(QelNanoText::measure(QelFont::system(28), "Options"), 2 * w, 0.5);
    EXPECT_GT(QelNanoText::measure(QelFont::system(14), "Options wide"), w);
    EXPECT_EQ(QelNanoText::measure(QelFont::system(14), ""), 0);
    // A default-constructed font names no usable face and measures 0, the same as an empty string.
    EXPECT_EQ(QelNanoText::measure(QelFont{}, "Options"), 0);
}

TEST(QelNanoText, FailuresAreCachedUntilTheScaleChanges) {
    NvgRecorder rec;
    QelNanoText text = makeText();
    // The empty string has no image, but its null result still takes one cache slot. The second
    // request finds that slot, so the size stays 1.
    EXPECT_EQ(text.entry(rec.context(), "", 2), nullptr);
    EXPECT_EQ(text.entry(rec.context(), "", 2), nullptr);
    EXPECT_EQ(text.cacheSize(), 1u);
    EXPECT_TRUE(textImages(rec).empty());
    // Too large: wider than 8191 pixels.
    QelNanoText huge("huge", QelFont::system(400), nvgRGBA(255, 255, 255, 255));
    // At 400 points and scale 2 an em is 800 pixels, so twelve letters span 9600 pixels times the
    // width of W in ems. Any W wider than about 0.854 em passes 8191.
    EXPECT_EQ(huge.entry(rec.context(), "WWWWWWWWWWWW", 2), nullptr);
    EXPECT_TRUE(textImages(rec).empty());
    // One W from the same object succeeds, which shows that the size of the result caused the
    // failure and not the font.
    EXPECT_NE(huge.entry(rec.context(), "W", 2), nullptr);
    text.entry(rec.context(), "", 1);
    EXPECT_EQ(text.cacheSize(), 1u);  // the new scale emptied the cache first
    EXPECT_EQ(text.cacheScale(), 1);
}

TEST(QelNanoText, NewScaleReleasesEveryImageFirst) {
    NvgRecorder rec;
    QelNanoText text = makeText();
    const auto* a = text.entry(rec.context(), "One", 1);
    ASSERT_NE(a, nullptr);
    // The id is copied out so that the later comparison does not read through the entry pointer.
    const int first = a->image;
    ASSERT_NE(text.entry(rec.context(), "Two", 1), nullptr);
    EXPECT_EQ(text.entry(rec.context(), "One", 1)->image, first);  // cached
    EXPECT_EQ(textImages(rec).size(), 2u);
    ASSERT_NE(text.entry(rec.context(), "One", 2), nullptr);
    // Both images made at scale 1 are gone and only the new "One" at scale 2 is alive. The deleted
    // two keep positions 0 and 1 in the recorder's list.
    EXPECT_EQ(liveImages(rec), 1);
    EXPECT_TRUE(textImages(rec)[0].deleted);
    EXPECT_TRUE(textImages(rec)[1].deleted);
    // Images belong to the nanovg context, so releasing them needs that context while it still
    // exists.
    text.release(rec.context());
    EXPECT_EQ(liveImages(rec), 0);
    EXPECT_EQ(text.cacheSize(), 0u);
}

TEST(QelNanoText, QuadSnapsToPixelsAndAvoidsTheHinge) {
    // The values are image 5, 40 by 20 pixels, origin x 3, baseline 15 and width 18. Origin and
    // baseline are pixel offsets inside the image, not points.
    QelNanoText::Entry e{5, 40, 20, 3, 15, 18};
    QelNanoFrame f;
    f.pixelRatio = 2;
    QelRect q = QelNanoText::quad(e, 10.3, 20.2, f);
    // The pen position is rounded in pixels before the offsets are taken off: 10.3 x 2 = 20.6
    // becomes 21, giving x 9, and 20.2 x 2 = 40.4 becomes 40, giving y 12.5.
    EXPECT_DOUBLE_EQ(q.x, (21 - 3) / 2.0);
    EXPECT_DOUBLE_EQ(q.y, (40 - 15) / 2.0);
    EXPECT_DOUBLE_EQ(q.width, 20);
    EXPECT_DOUBLE_EQ(q.height, 10);

    // Without a hinge the quad covers x 9 to 29 and y 12.5 to 22.5, with its centre at (19, 17.5).
    // A wide band moves it vertically and a tall one horizontally, toward the side where the text
    // centre already lies, until the edges touch. The first band starts at y 14, so the 10-point
    // quad moves up to y 4.
    struct Case {
        const char* name;
        QelRect band;
        double x, y;
    } cases[] = {
        {"wide band below the text centre", {0, 14, 300, 28}, 9, 14 - 10},
        {"wide band above the text centre", {0, 0, 300, 14}, 9, 14},
        {"tall band right of the text centre", {20, 0, 28, 300}, 20 - 20, 12.5},
        {"tall band left of the text centre", {0, 0, 12, 300}, 12, 12.5},
        {"band elsewhere", {100, 100, 28, 28}, 9, 12.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.hasHinge = true;
        f.hingeRect = c.band;
        q = QelNanoText::quad(e, 10.3, 20.2, f);
        EXPECT_DOUBLE_EQ(q.x, c.x);
        EXPECT_DOUBLE_EQ(q.y, c.y);
    }
}

TEST(QelNanoText, DrawFillsTheQuadWithTheImage) {
    NvgRecorder rec;
    QelNanoText text = makeText();
    QelNanoFrame f;
    f.pixelRatio = 1;
    const auto* e = text.entry(rec.context(), "Level", 1);
    ASSERT_NE(e, nullptr);
    rec.beginFrame(200, 100, 1);
    QelNanoText::draw(rec.context(), *e, 10, 50, f);
    rec.endFrame();
    const auto fills = rec.ofKind(NvgDrawRecord::Fill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].image, e->image);
    // With ratio 1 and a whole-number pen position nothing is rounded, so the offsets of the entry
    // can be compared directly.
    EXPECT_NEAR(fills[0].bounds.x, 10 - e->originX, 1e-4);
    EXPECT_NEAR(fills[0].bounds.y, 50 - e->baseline, 1e-4);
    EXPECT_NEAR(fills[0].bounds.w, e->wpx, 1e-4);
}

TEST(QelNanoText, BaselineFromCentreIsHalfAscenderPlusDescender) {
    QelNanoText text = makeText(20);
    QelNanoFrame f;
    f.pixelRatio = 2;
    // With those proportions the result is (0.93 - 0.24) / 2 = 0.345 em, or 6.9 points at size 20,
    // inside the limits of 4 and 10.
    const double b = text.baselineFromCentre(f);
    // DejaVu-like faces: ascender about 0.93 em, descender about -0.24 em.
    EXPECT_GT(b, 0.2 * 20);
    EXPECT_LT(b, 0.5 * 20);
    f.pixelRatio = 1;
    EXPECT_NEAR(text.baselineFromCentre(f), b, 1e-9);  // independent of the line rounding
}

TEST(QelNanoText, LineHeightIsTheFacesLineSpacingOnWholePixels) {
    QelNanoText text = makeText(13);
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, text.uiFont().file.c_str(), text.uiFont().faceIndex, &face), 0);
    // The expected spacing comes straight from the font file, converted from font units to points
    // at size 13. It is computed before the face is freed.
    const double spacing = face->height * 13.0 / face->units_per_EM;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    QelNanoFrame f;
    for (double ratio : {1.0, 2.0, 3.0}) {
        f.pixelRatio = ratio;
        const double h = text.lineHeight(f);
        // The height is rounded up to whole pixels and never down, so lines cannot overlap. A
        // spacing of 15.1 would give 16 at ratio 1, 15.5 at ratio 2 and 46/3 at ratio 3.
        EXPECT_DOUBLE_EQ(h, std::ceil(spacing * ratio) / ratio) << ratio;
        EXPECT_GE(h, spacing);
        EXPECT_LT(h, spacing + 1 / ratio);
    }
    f.pixelRatio = 0;  // no ratio yet counts as 1
    EXPECT_DOUBLE_EQ(text.lineHeight(f), std::ceil(spacing));

    // A face that cannot be opened falls back to 1.2 times the size (15.6, up to a half point).
    QelFont missing = text.uiFont();
    missing.file = "/nonexistent/font.ttf";
    f.pixelRatio = 2;
    EXPECT_DOUBLE_EQ(QelNanoText("missing", missing, nvgRGBA(0, 0, 0, 255)).lineHeight(f), 16.0);
    missing.size = 10;
    // 1.2 x 10 = 12 points is already 24 whole pixels at ratio 2, so nothing is added.
    EXPECT_DOUBLE_EQ(QelNanoText("missing", missing, nvgRGBA(0, 0, 0, 255)).lineHeight(f), 12.0);
}

TEST(QelNanoText, PixelsShowTheTextColourInsideItsQuadOnly) {
    GlOffscreen gl(160, 60);
    ASSERT_TRUE(gl.ok()) << gl.error();
    QelNanoText text = makeText(24, nvgRGBA(255, 40, 40, 255));
    QelNanoFrame f;
    f.pixelRatio = 1;
    const auto* e = text.entry(gl.context(), "HIH", 1);
    ASSERT_NE(e, nullptr);
    gl.beginFrame(0, 0, 0, 1);
    QelNanoText::draw(gl.context(), *e, 20, 40, f);
    gl.endFrame();
    const auto img = gl.read();
    const QelRect q = QelNanoText::quad(*e, 20, 40, f);
    int lit = 0, outside = 0, wrongHue = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const auto p = img.at(x, y);
            // Skips the black background and the faintest edge pixels, whose hue is too coarse to
            // judge.
            if (p.r < 60) continue;
            // Adding 0.5 tests the pixel's centre. At ratio 1 pixels and points coincide, so the
            // quad can be used as it is.
            if (!q.contains(x + 0.5, y + 0.5)) ++outside;
            ++lit;
            // The text colour has green and blue at 40/255, about 0.16 of red, and blending over
            // black keeps that ratio. At red 60 the expected green is about 9 and the limit is 27.
            if (p.g > p.r / 4 + 12 || p.b > p.r / 4 + 12)
                ++wrongHue;  // premultiplied edges keep the hue
        }
    // Without enough lit pixels the two zero counts below would pass on an empty picture.
    EXPECT_GT(lit, 100);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(wrongHue, 0);
    // The full strokes of the H reach full colour.
    int full = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (img.at(x, y).r >= 250) ++full;
    // Fully covered pixels survive only if the image is drawn pixel for pixel, since a quad off
    // the pixel grid would blur the strokes.
    EXPECT_GT(full, 20);
}

}  // namespace
