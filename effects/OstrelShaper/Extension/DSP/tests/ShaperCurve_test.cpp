// Curve normal form, built-in curves, rasterising, edits and the state encoding.
#include "ShaperCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

using namespace ostrel::shaper;

namespace {

// Keeps the points exactly as given, unsorted and unclamped, so that a test can feed normalize bad
// input. The list must fit the fixed points array; nothing checks it.
KMShaperCurve curveOf(std::initializer_list<KMShaperPoint> points) {
    KMShaperCurve c{};
    for (const KMShaperPoint& p : points) c.points[c.count++] = p;
    return c;
}

std::vector<float> table(const KMShaperCurve& c) {
    std::vector<float> t(KMShaperTableSize);
    rasterize(c, t.data());
    return t;
}

// The count is asserted first because it bounds the reads that follow. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void expectNormal(const KMShaperCurve& c) {
    ASSERT_GE(c.count, 1);
    ASSERT_LE(c.count, 64);
    EXPECT_EQ(c.points[0].x, 0.0f);
    for (int i = 0; i < c.count; ++i) {
        EXPECT_GE(c.points[i].x, 0.0f);
        EXPECT_LE(c.points[i].x, 0.9999f);
        EXPECT_GE(c.points[i].y, 0.0f);
        EXPECT_LE(c.points[i].y, 1.0f);
        EXPECT_GE(c.points[i].shape, 0);
        EXPECT_LE(c.points[i].shape, 2);
        if (i > 0) {
            EXPECT_LE(c.points[i - 1].x, c.points[i].x);
        }
    }
}

}  // namespace

TEST(ShaperCurve, NormalizeRepairsEveryField) {
    // Sorting puts the 0.2 point first, and its x is then forced to 0. Its NaN level becomes 1 and
    // its valid shape survives. The other point keeps x = 0.5, has its level 2 clamped to 1, and
    // its unknown shape 7 becomes Linear.
    KMShaperCurve c = curveOf({{0.5f, 2.0f, 7}, {0.2f, NAN, 1}});
    normalize(c);
    ASSERT_EQ(c.count, 2);
    EXPECT_EQ(c.points[0].x, 0.0f);
    EXPECT_EQ(c.points[0].y, 1.0f);
    EXPECT_EQ(c.points[0].shape, KMShaperSmooth);
    EXPECT_EQ(c.points[1].x, 0.5f);
    EXPECT_EQ(c.points[1].y, 1.0f);
    EXPECT_EQ(c.points[1].shape, KMShaperLinear);

    KMShaperCurve empty{};
    normalize(empty);
    ASSERT_EQ(empty.count, 1);
    EXPECT_EQ(empty.points[0].y, 1.0f);

    KMShaperCurve many{};
    // The count claims more points than the 64 filled in, so normalize must cut it before walking
    // the array. The positions also run downwards, from 63/64 to 0, and the shapes are negative.
    many.count = 70;
    for (int i = 0; i < 64; ++i) many.points[i] = {float(63 - i) / 64.0f, 0.5f, -1};
    normalize(many);
    EXPECT_EQ(many.count, 64);
    expectNormal(many);

    // Equal positions keep their order (stable), infinities are clamped.
    KMShaperCurve ties = curveOf({{0.3f, 0.1f, 0}, {INFINITY, 0.0f, 0}, {0.3f, 0.2f, 0}});
    normalize(ties);
    // The expected order puts the infinite position in front of both 0.3 points, so it sorts as
    // the lowest position and not as the highest.
    EXPECT_EQ(ties.points[1].y, 0.1f);
    EXPECT_EQ(ties.points[2].y, 0.2f);
    EXPECT_EQ(ties.points[3 - 1].x, 0.3f);
}

TEST(ShaperCurve, BuiltInCurvesAreNormalAndNamed) {
    // Indices -1 and 12 lie just outside the named curves and must still give a usable curve.
    for (int i = -1; i <= 12; ++i) expectNormal(shapeCurve(i));
    EXPECT_EQ(shapeCurve(7).count, 8);
    EXPECT_EQ(shapeCurve(0).count, 1);  // Flat
    EXPECT_STREQ(KMShaperCurveShapeName(0), "Custom");
    EXPECT_STREQ(KMShaperCurveShapeName(6), "Reverse Swell");
    EXPECT_STREQ(KMShaperCurveShapeName(12), "");
    EXPECT_STREQ(KMShaperSegmentShapeName(1), "Smooth");
    EXPECT_STREQ(KMShaperSegmentShapeName(2), "Hold");
    EXPECT_STREQ(KMShaperSegmentShapeName(9), "Linear");
}

TEST(ShaperCurve, RasterisedTables) {
    for (float v : table(shapeCurve(8))) EXPECT_EQ(v, 1.0f);
    const auto gate = table(shapeCurve(3));
    for (int k = 0; k < 1024; ++k) EXPECT_EQ(gate[size_t(k)], k < 512 ? 1.0f : 0.0f) << k;
    const auto tremolo = table(shapeCurve(4));
    // Entry k stands for position k / 1024, so 256 is a quarter of the cycle and 512 its middle.
    EXPECT_NEAR(tremolo[256], 0.5f, 1e-6f);
    EXPECT_EQ(tremolo[512], 0.0f);
    EXPECT_EQ(tremolo[0], 1.0f);
    const auto triangle = table(shapeCurve(11));
    EXPECT_EQ(triangle[256], 0.5f);
    EXPECT_EQ(triangle[768], 0.5f);
    EXPECT_EQ(triangle[512], 1.0f);
    // The last segment wraps to the first point of the next cycle.
    const auto sawDown = table(shapeCurve(9));
    // With the last point at 0.97, the remaining 0.03 of the cycle climbs back to the first
    // point's level 1. Entry 1023 lies at about 0.99902, some 96.7 % of the way up.
    EXPECT_NEAR(sawDown[1023], 0.0f + (1.0f - 0.0f) * ((1023.0f / 1024 - 0.97f) / 0.03f), 1e-4f);
    // A curve without points rasterises to full level, which leaves the signal unattenuated.
    KMShaperCurve unset{};
    for (float v : table(unset)) EXPECT_EQ(v, 1.0f);
}

TEST(ShaperCurve, EqualPositionsStepExactlyThere) {
    // Position 0.25 falls exactly on entry 256, where the later of the two equal points already
    // applies. Entry 768 is 0.75, and (0.75 - 0.25) / 0.75 gives the 2/3 expected below.
    KMShaperCurve c = curveOf({{0, 1, 0}, {0.25f, 1, 0}, {0.25f, 0, 0}});
    normalize(c);
    const auto t = table(c);
    EXPECT_EQ(t[255], 1.0f);
    EXPECT_EQ(t[256], 0.0f);
    EXPECT_NEAR(t[768], 2.0f / 3.0f, 1e-6f);  // (0.25, 0) -> (1, 1) linear
}

TEST(ShaperCurve, AddingPoints) {
    const KMShaperCurve flat = shapeCurve(8);
    // Position 0 belongs to the first point, so a new point asked for there is moved to 0.001. At
    // the other end, 2.0 is held at 0.9999, before the cycle wraps.
    const KMShaperCurve atZero = KMShaperCurveWithPoint(flat, 0.0f, 0.5f);
    ASSERT_EQ(atZero.count, 2);
    EXPECT_EQ(atZero.points[1].x, 0.001f);
    EXPECT_EQ(KMShaperCurveWithPoint(flat, 2.0f, -1.0f).points[1].x, 0.9999f);
    EXPECT_EQ(KMShaperCurveWithPoint(flat, 2.0f, -1.0f).points[1].y, 0.0f);

    // The new point falls between the points at 0.5 and 0.96 and takes the Linear shape of the
    // segment it divides.
    const KMShaperCurve duck = KMShaperCurveWithPoint(shapeCurve(1), 0.75f, 0.2f);
    ASSERT_EQ(duck.count, 4);
    EXPECT_EQ(duck.points[2].x, 0.75f);
    EXPECT_EQ(duck.points[2].shape, KMShaperLinear);
    const KMShaperCurve early = KMShaperCurveWithPoint(shapeCurve(1), 0.25f, 0.2f);
    EXPECT_EQ(early.points[1].shape, KMShaperSmooth);  // continues the segment it splits

    // A point at an existing position lands after it.
    const KMShaperCurve same = KMShaperCurveWithPoint(shapeCurve(1), 0.5f, 0.3f);
    EXPECT_EQ(same.points[1].y, 1.0f);
    EXPECT_EQ(same.points[2].y, 0.3f);

    KMShaperCurve full = flat;
    // Flat supplies one point and the loop adds 63, which reaches the limit. A further insertion
    // must return the curve unchanged, byte for byte.
    for (int i = 1; i < 64; ++i) full = KMShaperCurveWithPoint(full, float(i) / 64.0f, 0.5f);
    ASSERT_EQ(full.count, 64);
    const KMShaperCurve more = KMShaperCurveWithPoint(full, 0.5f, 0.0f);
    EXPECT_EQ(more.count, 64);
    EXPECT_EQ(std::memcmp(&more, &full, sizeof full), 0);
}

TEST(ShaperCurve, RemovingPointsAndShapes) {
    const KMShaperCurve duck = shapeCurve(1);
    // The first point anchors the curve at x = 0 and cannot be removed. Index 3 is past the end of
    // this three-point curve, so that call changes nothing either.
    EXPECT_EQ(KMShaperCurveWithoutPoint(duck, 0).count, 3);
    EXPECT_EQ(KMShaperCurveWithoutPoint(duck, 3).count, 3);
    const KMShaperCurve two = KMShaperCurveWithoutPoint(duck, 2);
    ASSERT_EQ(two.count, 2);
    EXPECT_EQ(two.points[1].x, 0.5f);
    const KMShaperCurve mid = KMShaperCurveWithoutPoint(duck, 1);
    EXPECT_EQ(mid.points[1].x, 0.96f);

    EXPECT_EQ(KMShaperCurveWithSegmentShape(duck, 1, 2).points[1].shape, KMShaperHold);
    // An unknown shape is stored as Linear. In the next check the index is out of range, so point
    // 1 merely keeps the Linear shape it already had.
    EXPECT_EQ(KMShaperCurveWithSegmentShape(duck, 1, 3).points[1].shape, KMShaperLinear);
    EXPECT_EQ(KMShaperCurveWithSegmentShape(duck, 5, 2).points[1].shape, KMShaperLinear);
    EXPECT_EQ(KMShaperCurvePointShape(duck, 0), KMShaperSmooth);
    EXPECT_EQ(KMShaperCurvePointShape(duck, 64), 0);
    EXPECT_EQ(KMShaperCurvePointShape(duck, -1), 0);
}

TEST(ShaperCurve, StateEncodingRoundTrips) {
    const KMShaperCurve stutter = shapeCurve(7);
    const std::vector<double> numbers = encodeCurve(stutter);
    // Eight points of three numbers each, in the order x, y, shape.
    ASSERT_EQ(numbers.size(), 24u);
    std::vector<std::optional<double>> read(numbers.begin(), numbers.end());
    const KMShaperCurve back = decodeCurve(read);
    ASSERT_EQ(back.count, 8);
    for (int i = 0; i < 8; ++i) {
        // Exact equality is right here, since a float survives the trip through double unchanged.
        EXPECT_EQ(back.points[i].x, stutter.points[i].x);
        EXPECT_EQ(back.points[i].y, stutter.points[i].y);
        EXPECT_EQ(back.points[i].shape, stutter.points[i].shape);
    }
}

TEST(ShaperCurve, MalformedStateReadsTheNearestValidCurve) {
    using V = std::vector<std::optional<double>>;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Seven numbers: two points, the trailing one ignored.
    EXPECT_EQ(decodeCurve(V{0, 1, 0, 0.5, 0, 2, 0.9}).count, 2);
    // A non-number in the first step drops that step only.
    const KMShaperCurve skipped = decodeCurve(V{0, std::nullopt, 0, 0.5, 0.25, 1});
    ASSERT_EQ(skipped.count, 1);
    EXPECT_EQ(skipped.points[0].x, 0.0f);  // first x forced to 0
    EXPECT_EQ(skipped.points[0].y, 0.25f);
    EXPECT_EQ(skipped.points[0].shape, 1);
    // Nothing usable: the single point (0, 1, Linear).
    const KMShaperCurve none = decodeCurve(V{std::nullopt, 1, 2});
    ASSERT_EQ(none.count, 1);
    EXPECT_EQ(none.points[0].y, 1.0f);

    // Too many points, NaN, unsorted, huge shapes and positions.
    V big;
    // One hundred steps exceed the 64-point limit. The positions fall from 0.99, levels reach 1.4,
    // and 1e300 is a shape no integer can hold, so it must be checked before it is converted.
    for (int i = 0; i < 100; ++i) {
        big.push_back(i % 7 == 0 ? nan : 1.0 - i / 100.0);
        big.push_back(i % 5 == 0 ? nan : (i % 3) * 0.7);
        big.push_back(i % 11 == 0 ? 1e300 : double(i % 4));
    }
    const KMShaperCurve repaired = decodeCurve(big);
    EXPECT_EQ(repaired.count, 64);
    expectNormal(repaired);
    for (float v : table(repaired)) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }

    // Sorting gives 0.1, 0.4, 0.8, and then the first position is forced to 0.
    V unsorted{0.8, 0.2, 0, 0.1, 1, 0, 0.4, 0.5, 2};
    const KMShaperCurve sorted = decodeCurve(unsorted);
    ASSERT_EQ(sorted.count, 3);
    EXPECT_EQ(sorted.points[0].x, 0.0f);
    EXPECT_EQ(sorted.points[1].x, 0.4f);
    EXPECT_EQ(sorted.points[2].x, 0.8f);
}
