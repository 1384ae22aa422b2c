/*
 * Checks how fonts are chosen, rebuilt as sfnt files and registered with nanovg. Font requests map
 * weight and size to a face and fall back to the system face when the wanted one is missing. The
 * builder then takes a list of tables and writes a sorted, padded and checksummed file, optionally
 * rescaled to match other metrics. The tests read the bytes back at fixed offsets or open them
 * with FreeType. The last test ties the parts together by comparing a text image's advance with
 * nanovg's own for the same font.
 */
#include "QelNanoVGFonts.h"

#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include "NvgRecorder.h"
#include "QelNanoText.h"
#include "QelSfnt.h"

namespace {

using ostrel::testing::NvgRecorder;

// Reads big-endian, the byte order of sfnt files. The cast to unsigned comes before the shift,
// since a byte of 0x80 or more shifted by 24 would not fit a signed int. There is no bounds check,
// so at + 4 must not exceed the size.
uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}
uint16_t be16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] << 8 | d[at + 1]); }

// Makes a table with a valid tag and meaningless contents, enough for the builder, which is tested
// here for layout and not for glyphs.
QelSfntTable table(const char* tag, size_t size, uint8_t fill = 0xAB) {
    return {qelSfntTag(tag), std::vector<uint8_t>(size, fill)};
}

// A 'head' of 54 bytes with units-per-em `upem`, and an 'hhea' of 36 bytes.
QelSfntTable head(uint16_t upem, size_t size = 54) {
    QelSfntTable t = table("head", size, 0);
    // The units-per-em value occupies bytes 18 and 19, so a shorter table has no room for it.
    if (size >= 20) {
        t.data[18] = uint8_t(upem >> 8);
        t.data[19] = uint8_t(upem);
    }
    return t;
}

TEST(QelAvenir, FaceNamesByWeight) {
    // Only four weights have a face of their own. Lighter ones share Regular and heavier ones
    // share Bold, so ultraLight and black never ask for a face that does not exist in the table of
    // names.
    struct Case {
        QelFontWeight weight;
        bool condensed;
        const char* name;
    } cases[] = {
        {QelFontWeight::ultraLight, false, "AvenirNext-Regular"},
        {QelFontWeight::regular, false, "AvenirNext-Regular"},
        {QelFontWeight::medium, false, "AvenirNext-Medium"},
        {QelFontWeight::semibold, false, "AvenirNext-DemiBold"},
        {QelFontWeight::bold, false, "AvenirNext-Bold"},
        {QelFontWeight::black, false, "AvenirNext-Bold"},
        {QelFontWeight::semibold, true, "AvenirNextCondensed-DemiBold"},
    };
    for (const auto& c : cases) EXPECT_EQ(QelAvenir::faceName(c.weight, c.condensed), c.name);
}

TEST(QelAvenir, DigitsFaceSizeAndWeight) {
    // With matching on, sizes 12 and 20 shrink to 95 percent (12 x 0.95 = 11.4), while 9 and 10
    // stay as they are. Size 11 has its own value, 10.7 instead of the 10.45 that the factor would
    // give.
    struct Case {
        double size;
        bool match;
        double faceSize;
    } cases[] = {{11, true, 10.7}, {10, true, 10},  {12, true, 11.4},
                 {20, true, 19},   {11, false, 11}, {9, true, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_DOUBLE_EQ(QelAvenir::digitsFaceSize(c.size, c.match), c.faceSize);
    }
    // At size 10 regular digits are raised to medium, but a heavier request is not lowered. At 11
    // the weight passes through unchanged.
    EXPECT_EQ(QelAvenir::digitsFaceWeight(10, QelFontWeight::regular), QelFontWeight::medium);
    EXPECT_EQ(QelAvenir::digitsFaceWeight(10, QelFontWeight::bold), QelFontWeight::bold);
    EXPECT_EQ(QelAvenir::digitsFaceWeight(11, QelFontWeight::regular), QelFontWeight::regular);
}

TEST(QelAvenir, MissingFacesFallBackToOneSystemFace) {
    // The test machines carry no Avenir: every request lands on the same system face.
    ASSERT_FALSE(QelFont::named("AvenirNext-DemiBold", 12).valid());
    const QelFont a = QelAvenir::font(QelFontWeight::semibold, false, 12);
    const QelFont b = QelAvenir::font(QelFontWeight::semibold, false, 20);
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.file, QelFont::system(12, QelFontWeight::semibold).file);
    EXPECT_EQ(b.size, 20);
    // A design may size its fallback apart from the Avenir size.
    EXPECT_EQ(QelAvenir::font(QelFontWeight::semibold, false, 10.45, 11).size, 11);
    const QelFont digits = QelAvenir::digits(11, QelFontWeight::regular, false, true);
    EXPECT_TRUE(digits.monospacedDigits);
    // The reduction to 10.7 applies to the Avenir face only and must not leak into the fallback.
    EXPECT_EQ(digits.size, 11);  // the system face keeps the requested size
    EXPECT_EQ(digits.file, QelFont::system(11).file);
}

TEST(QelFont, NamedFindsOnlyTheExactFace) {
    // The path is looked up separately by family and style, so the test does not depend on where
    // the fonts are installed.
    const std::string path = ostrel::testing::fontFilePath("DejaVu Sans:bold");
    ASSERT_FALSE(path.empty());
    const QelFont bold = QelFont::named("DejaVuSans-Bold", 14);
    ASSERT_TRUE(bold.valid());
    EXPECT_EQ(bold.file, path);
    EXPECT_EQ(bold.family, "DejaVu Sans");
    // An unknown name must give an invalid font and not a similar one, because the fallback logic
    // relies on this to notice a missing face.
    EXPECT_FALSE(QelFont::named("NoSuchFace-Regular", 14).valid());
    EXPECT_FALSE(QelFont::named("", 14).valid());
}

TEST(QelSfnt, DirectoryHeaderFields) {
    // The search range is 16 times the largest power of two not above the table count, the
    // selector is that power's exponent, and the shift is the rest. For 13 tables that is 8 x 16 =
    // 128, then 3, then 13 x 16 - 128 = 80.
    struct Case {
        size_t tables;
        uint16_t searchRange, entrySelector, rangeShift;
    } cases[] = {{1, 16, 0, 0}, {2, 32, 1, 0}, {3, 32, 1, 16}, {13, 128, 3, 80}, {16, 256, 4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tables);
        // The builder refuses a font without outlines, so every list starts with a glyf table. The
        // others get distinct made-up tags.
        std::vector<QelSfntTable> tables{table("glyf", 4)};
        for (size_t i = 1; i < c.tables; ++i) {
            char tag[5] = {'t', 'b', char('a' + i / 26), char('a' + i % 26), 0};
            tables.push_back(table(tag, 4));
        }
        const auto out = qelSfntBuild(tables, nullptr);
        ASSERT_TRUE(out);
        EXPECT_EQ(be32(*out, 0), 0x00010000u);
        EXPECT_EQ(be16(*out, 4), c.tables);
        EXPECT_EQ(be16(*out, 6), c.searchRange);
        EXPECT_EQ(be16(*out, 8), c.entrySelector);
        EXPECT_EQ(be16(*out, 10), c.rangeShift);
    }
}

TEST(QelSfnt, RecordsSortedPaddedAndChecksummed) {
    const auto out =
        qelSfntBuild({table("name", 4, 1), table("glyf", 5, 0xFF), table("cmap", 8, 2)}, nullptr);
    ASSERT_TRUE(out);
    // The data starts after the 12-byte header and one 16-byte record for each table, here at 60.
    // A record holds tag, checksum, offset and length, at 0, 4, 8 and 12 from its start.
    const size_t first = 12 + 16 * 3;
    // Sorted by tag: cmap, glyf, name.
    EXPECT_EQ(be32(*out, 12), qelSfntTag("cmap"));
    EXPECT_EQ(be32(*out, 28), qelSfntTag("glyf"));
    EXPECT_EQ(be32(*out, 44), qelSfntTag("name"));
    EXPECT_EQ(be32(*out, 12 + 8), first);
    EXPECT_EQ(be32(*out, 28 + 8), first + 8);
    EXPECT_EQ(be32(*out, 28 + 12), 5u);            // the unpadded length
    EXPECT_EQ(be32(*out, 44 + 8), first + 8 + 8);  // 5 bytes padded to 8
    // Padding bytes have to be zero, because the checksum counts them as part of the last word.
    for (size_t i = 5; i < 8; ++i) EXPECT_EQ((*out)[first + 8 + i], 0) << i;
    // 60 + 8 + 8 + 4 = 80 bytes, with the padding of glyf included.
    EXPECT_EQ(out->size(), first + 8 + 8 + 4);
    // glyf: 0xFFFFFFFF + 0xFF000000 modulo 2^32.
    EXPECT_EQ(be32(*out, 28 + 4), 0xFEFFFFFFu);
    EXPECT_EQ(be32(*out, 12 + 4), 0x02020202u * 2);
}

TEST(QelSfnt, VersionNeedsOutlines) {
    // No tables at all, or none with outlines, gives an empty result and not a file that no reader
    // could use.
    EXPECT_FALSE(qelSfntBuild({}, nullptr));
    EXPECT_FALSE(qelSfntBuild({table("name", 4), table("cmap", 4)}, nullptr));
    const auto cff = qelSfntBuild({table("CFF ", 4), table("name", 4)}, nullptr);
    ASSERT_TRUE(cff);
    // A CFF table also counts as outlines, and it changes the version word from the 0x00010000
    // used with glyf.
    EXPECT_EQ(be32(*cff, 0), 0x4F54544Fu);
}

TEST(QelSfnt, AvenirMatchRescalesUnitsAndMetrics) {
    // The first value is the glyph scale; the other three are ascent, descent and line gap as
    // fractions of an em.
    const QelAvenirMatch match{0.95, 0.9, 0.25, 0.05};
    // Dividing units-per-em by 0.95 makes every glyph smaller without touching its outline: 1000 /
    // 0.95 = 1052.6 becomes 1053. 16000 would become 16842 and is capped at 16384.
    struct Case {
        uint16_t upem, expected;
    } cases[] = {{1000, 1053}, {2048, 2156}, {16000, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upem);
        const auto out =
            qelSfntBuild({table("glyf", 4), table("hhea", 36, 0), head(c.upem)}, &match);
        ASSERT_TRUE(out);
        // Sorted: glyf, head, hhea.
        const size_t headAt = be32(*out, 12 + 16 + 8), hheaAt = be32(*out, 12 + 32 + 8);
        EXPECT_EQ(be16(*out, headAt + 18), c.expected);
        // The metrics are fractions of the new units-per-em, not of the old one. For 1053 the
        // ascent is 947.7, stored as 948, and the descent is stored as a negative number, -263.
        EXPECT_EQ(int16_t(be16(*out, hheaAt + 4)), std::lround(0.9 * c.expected));
        EXPECT_EQ(int16_t(be16(*out, hheaAt + 6)), -std::lround(0.25 * c.expected));
        EXPECT_EQ(int16_t(be16(*out, hheaAt + 8)), std::lround(0.05 * c.expected));
        // Checksums cover the adjusted data.
        EXPECT_EQ(be32(*out, 12 + 16 + 4), qelSfntChecksum(out->data() + headAt, 54));
    }
    // A short head is left alone, and then so is hhea.
    const auto out = qelSfntBuild({table("glyf", 4), table("hhea", 36, 7), head(1000, 53)}, &match);
    ASSERT_TRUE(out);
    const size_t headAt = be32(*out, 12 + 16 + 8), hheaAt = be32(*out, 12 + 32 + 8);
    // The table is one byte short of 54 and keeps its 1000. Rescaling hhea alone would set metrics
    // that do not fit the units, so its fill bytes 7 remain as well.
    EXPECT_EQ(be16(*out, headAt + 18), 1000);
    EXPECT_EQ(be16(*out, hheaAt + 4), 0x0707);
}

TEST(QelNanoVGFonts, RebuiltFaceIsTheSameFont) {
    const QelFont font = QelFont::named("DejaVuSans-Bold", 12);
    ASSERT_TRUE(font.valid());
    const auto data = QelNanoVGFonts::sfntData(font, nullptr);
    ASSERT_TRUE(data);
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face original, rebuilt;
    ASSERT_EQ(FT_New_Face(lib, font.file.c_str(), font.faceIndex, &original), 0);
    // FreeType does not copy this buffer, so data has to stay alive until the rebuilt face is
    // released. The rebuilt file holds a single face, hence index 0, while the original may sit at
    // another index of its file.
    ASSERT_EQ(FT_New_Memory_Face(lib, data->data(), FT_Long(data->size()), 0, &rebuilt), 0);
    EXPECT_STREQ(FT_Get_Postscript_Name(rebuilt), "DejaVuSans-Bold");
    EXPECT_EQ(rebuilt->num_glyphs, original->num_glyphs);
    EXPECT_EQ(rebuilt->units_per_EM, original->units_per_EM);
    EXPECT_EQ(FT_Get_Char_Index(rebuilt, 'W'), FT_Get_Char_Index(original, 'W'));
    // Faces are released before the library that owns them.
    FT_Done_Face(rebuilt);
    FT_Done_Face(original);
    FT_Done_FreeType(lib);
    EXPECT_EQ(QelNanoVGFonts::faceIndex(font, font.file), 0);
}

TEST(QelNanoVGFonts, LoadFaceAndFallback) {
    NvgRecorder rec;
    NVGcontext* vg = rec.context();
    const int sans = QelNanoVGFonts::loadFace(vg, "sans", QelFont::system(12));
    const int bold =
        QelNanoVGFonts::loadFace(vg, "sans-bold", QelFont::system(12, QelFontWeight::bold));
    ASSERT_GE(sans, 0);
    ASSERT_GE(bold, 0);
    EXPECT_EQ(nvgFindFont(vg, "sans"), sans);
    // An invalid font is reported as -1 and not as an id, so callers have to check before they
    // select the face.
    EXPECT_EQ(QelNanoVGFonts::loadFace(vg, "none", QelFont{}), -1);

    const int fallback = QelNanoVGFonts::addSystemFallback(vg, sans);
    ASSERT_GE(fallback, 0);
    EXPECT_EQ(nvgFindFont(vg, QelNanoVGFonts::kSystemFallbackName), fallback);
    // The fallback is found again by its registered name, so a second base font gets the same id
    // and the face is loaded once per context.
    EXPECT_EQ(QelNanoVGFonts::addSystemFallback(vg, bold), fallback);  // registered once
    EXPECT_EQ(QelNanoVGFonts::addSystemFallback(vg, fallback),
              fallback);  // nothing added to itself
}

// What is measured is what nanovg draws: the text image's advance and nanovg's own advance for
// the loaded face agree to within the rounding of each glyph to device pixels. nanovg sizes a
// font by its ascender-to-descender height, the platform by its em, so the text object gets the
// em size that matches nanovg's size 14.
TEST(QelNanoVGFonts, MeasuringAndDrawingUseTheSameFontFile) {
    NvgRecorder rec;
    NVGcontext* vg = rec.context();
    const double nvgSize = 14;
    const QelFont font = QelAvenir::font(QelFontWeight::regular, false, nvgSize);
    const int id = QelNanoVGFonts::loadFace(vg, "avenir", font);
    ASSERT_GE(id, 0);
    // Inverts nanovg's sizing: with 1000 units per em and 1250 from ascender to descender,
    // nanovg's size 14 corresponds to an em of 14 x 1000 / 1250 = 11.2 points.
    auto emSize = [&](const QelFont& f) {
        FT_Library lib;
        FT_Init_FreeType(&lib);
        FT_Face face;
        FT_New_Face(lib, f.file.c_str(), f.faceIndex, &face);
        const double em = nvgSize * face->units_per_EM / double(face->ascender - face->descender);
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
        return em;
    };
    auto nvgAdvance = [&](const std::string& s, double scale) {
        // The scale is given to nanovg through the frame, and nanovg resets its font state when a
        // frame begins, so face and size are set after this call.
        rec.beginFrame(400, 200, float(scale));
        nvgFontFaceId(vg, id);
        nvgFontSize(vg, float(nvgSize));
        const float advance = nvgTextBounds(vg, 0, 0, s.c_str(), nullptr, nullptr);
        rec.endFrame();
        return advance;
    };
    // The text object uses the same font file that was loaded into nanovg, only at the converted
    // size.
    QelNanoText text("label", font.withSize(emSize(font)), nvgRGBA(255, 255, 255, 255));
    const double scale = 2;
    // Strings without kerning pairs: text images kern with the face's kern table, which nanovg's
    // rasteriser may read differently.
    for (const std::string s :
         {"Threshold", "Input Gain", "-18.0 dB", "iiiiiiiiii", "MMMMMMMMMM"}) {
        SCOPED_TRACE(s);
        const auto* e = text.entry(vg, s, scale);
        ASSERT_NE(e, nullptr);
        // The tolerance is one device pixel, or half a point at scale 2, for the whole string and
        // not for each glyph.
        EXPECT_NEAR(e->width, nvgAdvance(s, scale), 1.0 / scale + 1e-6);
    }
    // Another face measures differently, so the check above tells faces apart.
    const QelFont mono = QelFont::named("DejaVuSansMono", 14);
    // The em size is worked out again for this face, because its own ascender and descender
    // differ.
    QelNanoText other("mono", mono.withSize(emSize(mono)), nvgRGBA(255, 255, 255, 255));
    const auto* e = other.entry(vg, "iiiiiiiiii", scale);
    ASSERT_NE(e, nullptr);
    // The comparison still uses the first face on the nanovg side. Ten narrow letters bring out
    // the difference, since a monospaced face gives i the same advance as any other letter.
    EXPECT_GT(std::abs(e->width - nvgAdvance("iiiiiiiiii", scale)), 5);
}

}  // namespace
