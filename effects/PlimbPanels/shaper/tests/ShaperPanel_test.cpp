// The shaper panel through the recording back end: curve editing by scripted pointer input, the
// drawn curve against the kernel's raster, the hit test, lanes, zoom, meters, beat grid and status.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "HostTime.h"
#include "ShaperPanelTestSupport.h"

namespace {

using namespace shaper_test;
using kit_test::held;
using kit_test::hover;
using kit_test::press;
using kit_test::release;
using ostrel::testing::NvgDrawRecord;

// The curve's strokes of the last frame: the line (2.4 wide) and the depth line (1.5 wide).
const NvgDrawRecord* strokeOfWidth(const ostrel::testing::NvgRecorder& rec, float width) {
    for (const NvgDrawRecord& d : rec.draws())
        if (d.kind == NvgDrawRecord::Stroke &&
            std::fabs(d.strokeWidth - width * ShaperPanelTest::kScale) < 1e-3f &&
            d.points.size() > 60)
            return &d;
    return nullptr;
}

// A record's bounds in view points (a text's are in its drawing units).
ostrel::testing::NvgRect deviceBounds(const NvgDrawRecord& d) {
    if (d.kind != NvgDrawRecord::Text) return d.bounds;
    const auto& t = d.transform;  // panels scale and translate, never rotate
    return {t[0] * d.bounds.x + t[4], t[3] * d.bounds.y + t[5], t[0] * d.bounds.w,
            t[3] * d.bounds.h};
}

TEST_F(ShaperPanelTest, DraggingAPointReportsEveryStepAndStopsShortOfItsNeighbour) {
    frame();
    const float x = vx(0.5f), y = vy(1);
    frame(press(x, y));
    ASSERT_EQ(p().dragIndex, 1);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].phase, 0);
    // Far right and below the area: the point stops 0.002 before its neighbour at 0.75, level 0.
    frame(held(vx(1.5f), vy(-0.5f)));
    EXPECT_EQ(calls.back().phase, 1);
    EXPECT_FLOAT_EQ(calls.back().curve.points[1].x, 0.75f - 0.002f);
    EXPECT_FLOAT_EQ(calls.back().curve.points[1].y, 0);
    EXPECT_EQ(frame(held(vx(0.6f), vy(0.25f))), 1);  // a drag asks for frames
    EXPECT_NEAR(calls.back().curve.points[1].x, 0.6f, 2e-3f);
    EXPECT_NEAR(calls.back().curve.points[1].y, 0.25f, 2e-3f);
    // Released outside the panel: the drag ends with phase 2 and the curve as it stands.
    frame(release(-50, -50));
    EXPECT_EQ(calls.back().phase, 2);
    EXPECT_NEAR(calls.back().curve.points[1].x, 0.6f, 2e-3f);
    EXPECT_EQ(p().dragIndex, -1);
    for (size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].phase, 1);
    EXPECT_EQ(calls.back().curve.count, 3);
}

TEST_F(ShaperPanelTest, TheFirstPointKeepsPhaseZeroAndTheLastStopsAt9999) {
    frame();
    frame(press(vx(0), vy(0.5f)));
    frame(held(vx(0.3f), vy(0.9f)));
    frame(release(vx(0.3f), vy(0.9f)));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().curve.points[0].x, 0);
    EXPECT_NEAR(calls.back().curve.points[0].y, 0.9f, 2e-3f);

    calls.clear();
    frame();
    frame(press(vx(0.75f), vy(0.2f)));
    frame(held(vx(1.2f), vy(0.2f)));
    ASSERT_FALSE(calls.empty());
    EXPECT_FLOAT_EQ(calls.back().curve.points[2].x, 0.9999f);
    frame(release(vx(1.2f), vy(0.2f)));
}

TEST_F(ShaperPanelTest, ADoublePressAddsAtAnEmptySpotAndDeletesAPointButNeverTheFirst) {
    frame();
    // Add: at (0.6, 0.4), between the Smooth point at 0.5 and the Hold point at 0.75.
    frame(press(vx(0.6f), vy(0.4f), true));
    frame(release(vx(0.6f), vy(0.4f)));
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(calls[size_t(i)].phase, i);
    const KMShaperCurve& added = calls.back().curve;
    ASSERT_EQ(added.count, 4);
    EXPECT_NEAR(added.points[2].x, 0.6f, 2e-3f);
    EXPECT_NEAR(added.points[2].y, 0.4f, 2e-3f);
    EXPECT_EQ(added.points[2].shape, KMShaperSmooth);  // continues the segment it splits

    // Delete it again.
    calls.clear();
    frame();
    frame(press(vx(0.6f), vy(0.4f), true));
    frame(release(vx(0.6f), vy(0.4f)));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back().curve.count, 3);
    EXPECT_EQ(p().dragIndex, -1);

    // The first point stays, and so does the point of a one-point curve.
    calls.clear();
    frame(press(vx(0), vy(0.5f), true));
    frame(release(vx(0), vy(0.5f)));
    data.curve = curveOf({{0, 1, KMShaperLinear}});
    frame();
    frame(press(vx(0), vy(1), true));
    frame(release(vx(0), vy(1)));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(data.curve.count, 1);

    // A single press on an empty spot does nothing.
    frame(press(vx(0.5f), vy(0.1f)));
    frame(release(vx(0.5f), vy(0.1f)));
    EXPECT_TRUE(calls.empty());
}

// At the design size with the kit's header (title, tagline and the preset control under them):
// the editor starts below the preset control, so that every point of it takes its gestures (the
// host's preset button lies over the control), and no header text covers its labels.
TEST_F(ShaperPanelTest, TheEditorLiesBelowTheHeader) {
    W = 720;
    H = 420;
    cb.title = "Ebbwright";
    cb.tagline = "Draw the curve, lock the tempo";
    cb.presetName = "Pump";
    frame();
    frame();
    float px, py, pw, ph;
    ASSERT_TRUE(KMPanelPresetRect(panel, &px, &py, &pw, &ph));
    const float s = p().hitScale;
    EXPECT_GE(p().curveArea.y * s, py + ph) << "the preset button covers the editor's top";
    EXPECT_GT(p().curveArea.h * s, 100) << "the editor keeps its room";
    const auto* label = rec.findText("100%");
    ASSERT_NE(label, nullptr);
    for (const char* t : {"Ebbwright", "Draw the curve, lock the tempo"}) {
        const auto* text = rec.findText(t);
        ASSERT_NE(text, nullptr) << t;
        const auto& a = text->bounds;
        const auto& b = label->bounds;
        const bool overlap =
            a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
        EXPECT_FALSE(overlap) << t << " covers the 100% label";
    }
    // A double press just inside the editor's top edge, under the preset control's x range,
    // adds a point there.
    const float x = vx(0.3f), y = p().curveArea.y * s + 2;
    frame(press(x, y, true));
    frame(release(x, y));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back().curve.count, 4);
}

// The trigger menu's card shows its whole choice: the text ends inside the card's field.
TEST_F(ShaperPanelTest, TheTriggerCardShowsItsWholeChoice) {
    W = 720;
    H = 420;
    host.values[KMShaperParamTrigger] = 0;  // Host Sync
    frame();
    frame();
    const auto* text = rec.findText("Host Sync");
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->scissor.active);
    // Both in view points: the text's bounds through its transform (its glyph quads, padding
    // included: a point of slack), the field's clip.
    const auto& sc = text->scissor;
    const auto& t = text->transform;
    const float clipRight = sc.xform[4] + sc.halfWidth * sc.xform[0];
    const float textRight = t[0] * (text->bounds.x + text->bounds.w) + t[4];
    EXPECT_LE(textRight, clipRight + 1) << "the choice is cut";
}

TEST_F(ShaperPanelTest, A64PointCurveTakesNoFurtherPoint) {
    KMShaperCurve full{};
    full.count = 64;
    for (int i = 0; i < 64; ++i) full.points[i] = {float(i) / 64.f, i % 2 ? 1.f : 0.8f, 0};
    data.curve = full;
    frame();
    frame(press(vx(0.505f), vy(0.1f), true));
    frame(release(vx(0.505f), vy(0.1f)));
    EXPECT_TRUE(calls.empty());
}

TEST_F(ShaperPanelTest, WithoutASetCurveCallbackNothingIsAddedOrReported) {
    for (const KMPanelInput& in :
         {hover(-1, -1), press(vx(0.6f), vy(0.4f), true), release(vx(0.6f), vy(0.4f))}) {
        rec.clear();
        rec.beginFrame(W, H);
        KMShaperPanelDraw(panel, rec.context(), &in, &cb, &data, nullptr, W, H);
        rec.endFrame();
    }
    EXPECT_EQ(p().lastDrawn.count, 3);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ShaperPanelTest, TheDrawnCurveIsTheKernelsRaster) {
    rec.recordPaths(true);
    for (const KMShaperCurve& curve :
         {data.curve, ostrel::shaper::shapeCurve(2), ostrel::shaper::shapeCurve(3),
          ostrel::shaper::shapeCurve(7), ostrel::shaper::shapeCurve(11)}) {
        data.curve = curve;
        frame();
        const NvgDrawRecord* line = strokeOfWidth(rec, 2.4f);
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(line->points.size(), 257u);  // 256 steps over a 512.5-unit area
        float table[KMShaperTableSize];
        ostrel::shaper::rasterize(curve, table);
        const auto& a = p().curveArea;
        // Sample i lies at phase i / 256, entry 4 i of the table.
        for (size_t i = 0; i < 256; ++i) {
            const auto& pt = line->points[i];
            EXPECT_NEAR(pt.x, a.x + float(i) / 256.f * a.w, 1e-3f);
            EXPECT_NEAR((a.bottom() - pt.y) / a.h, table[4 * i], 1e-4f) << "sample " << i;
        }
    }
}

TEST_F(ShaperPanelTest, TheDepthLineShowsBelowFullDepthOnly) {
    rec.recordPaths(true);
    frame();
    EXPECT_EQ(strokeOfWidth(rec, 1.5f), nullptr);
    host.values[KMShaperParamDepth] = 99;
    frame();
    const NvgDrawRecord* depth = strokeOfWidth(rec, 1.5f);
    ASSERT_NE(depth, nullptr);
    // At phase 0 the curve is at 0.5: 1 - 0.99 * 0.5.
    const auto& a = p().curveArea;
    EXPECT_NEAR((a.bottom() - depth->points[0].y) / a.h, 1 - 0.99f * 0.5f, 1e-4f);
}

TEST_F(ShaperPanelTest, HitTestFindsTheNearestPointWithin22Points) {
    data.curve = curveOf({{0, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.8f, 0.5f, 0}});
    frame();
    const float s = p().hitScale;
    ASSERT_NEAR(s, kScale, 1e-5f);
    float ox = -1, oy = -1;
    // Two points at one place: the later one.
    EXPECT_EQ(KMShaperPanelHit(panel, vx(0.5f), vy(0.5f), &ox, &oy), 2);
    EXPECT_NEAR(ox, 0.5f, 1e-4f);
    EXPECT_NEAR(oy, 0.5f, 1e-4f);
    EXPECT_EQ(KMShaperPanelHit(panel, vx(0.8f) + 21, vy(0.5f), nullptr, nullptr), 3);
    EXPECT_EQ(KMShaperPanelHit(panel, vx(0.8f), vy(0.5f) + 23, &ox, &oy), -1);
    EXPECT_NEAR(oy, 0.5f - 23 / s / p().curveArea.h, 1e-4f);
    // Left of the area, away from every point: 7 units still counts, 9 does not.
    const float left = p().curveArea.x, midY = vy(0.1f);
    EXPECT_EQ(KMShaperPanelHit(panel, (left - 7) * s, midY, &ox, nullptr), -1);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(KMShaperPanelHit(panel, (left - 9) * s, midY, nullptr, nullptr), -2);
    // The dock claims its own area; a panel that never drew answers -2.
    EXPECT_EQ(KMShaperPanelHit(panel, W / 2, H - 10, nullptr, nullptr), -2);
    KMPanel* fresh = KMShaperPanelCreate();
    EXPECT_EQ(KMShaperPanelHit(fresh, vx(0.5f), vy(0.5f), nullptr, nullptr), -2);
    KMShaperPanelDestroy(fresh);
    EXPECT_EQ(KMShaperPanelHit(nullptr, 0, 0, nullptr, nullptr), -2);
}

// Fills of the last frame in a colour.
int fillsOf(const ostrel::testing::NvgRecorder& rec, float r, float g, float b, float a,
            int* paths = nullptr) {
    int n = 0;
    for (const NvgDrawRecord& d : rec.draws()) {
        const NVGcolor& c = d.innerColor;
        if (d.kind == NvgDrawRecord::Fill && d.image == 0 && std::fabs(c.r - r) < 2e-3f &&
            std::fabs(c.g - g) < 2e-3f && std::fabs(c.b - b) < 2e-3f &&
            std::fabs(c.a - a) < 2e-3f) {
            ++n;
            if (paths) *paths += d.pathCount;
        }
    }
    return n;
}

TEST_F(ShaperPanelTest, LanesFollowTheDisplayColumnsMergedOrSplit) {
    for (int i = 0; i < KMShaperDisplayColumns; ++i) {
        columns[0][i] = -0.4f;
        columns[1][i] = 0.3f;
        columns[2][i] = -0.2f;
        columns[3][i] = i % 2 ? 0.5f : 0.48f;  // a step at every column
        columns[4][i] = 0.25f;
    }
    data.phase = 0.5f;
    data.audioActive = 0;
    rec.recordPaths(true);
    // The extent (view points) a colour's fills cover, and whether any of their outline points
    // (panel units, as drawn) lies strictly between lo and hi.
    struct Cover {
        int fills = 0;
        float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
        bool pointBetween = false;
    };
    const auto cover = [&](float r, float g, float b, float alpha, float lo, float hi) {
        Cover c;
        for (const NvgDrawRecord& d : rec.draws()) {
            const NVGcolor& k = d.innerColor;
            if (d.kind != NvgDrawRecord::Fill || std::fabs(k.r - r) > 2e-3f ||
                std::fabs(k.g - g) > 2e-3f || std::fabs(k.b - b) > 2e-3f ||
                std::fabs(k.a - alpha) > 2e-3f)
                continue;
            ++c.fills;
            c.x0 = std::min(c.x0, d.bounds.x);
            c.x1 = std::max(c.x1, d.bounds.x + d.bounds.w);
            c.y0 = std::min(c.y0, d.bounds.y);
            c.y1 = std::max(c.y1, d.bounds.y + d.bounds.h);
            for (const auto& pt : d.points)
                c.pointBetween = c.pointBetween || (pt.x > lo && pt.x < hi);
        }
        return c;
    };
    const auto& area = p().curveArea;
    const float column = area.w / float(KMShaperDisplayColumns);
    const float head = area.x + 0.5f * area.w;
    // The gap after the playhead: its 512 / 40 columns, less a column either side for the bars'
    // reach.
    const float gapLo = head + 2 * column, gapHi = head + 12 * column;
    frame();
    Cover wave = cover(1, 1, 1, 0.2f, gapLo, gapHi);
    EXPECT_GT(wave.fills, 1) << "pieces across the lane";
    EXPECT_NEAR(wave.x0, area.x * kScale, 1.5f);
    EXPECT_NEAR(wave.x1, area.right() * kScale, 1.5f);
    EXPECT_TRUE(wave.pointBetween);
    // Live: the columns just after the playhead (512 / 40 of them) hold the last cycle.
    data.audioActive = 1;
    EXPECT_EQ(frame(), 1);  // frames go on while audio arrives
    wave = cover(1, 1, 1, 0.2f, gapLo, gapHi);
    EXPECT_FALSE(wave.pointBetween) << "nothing drawn in the gap";
    EXPECT_NEAR(wave.x1, area.right() * kScale, 1.5f) << "the lane goes on after the gap";
    const Cover out = cover(206 / 255.f, 120 / 255.f, 184 / 255.f, 70 / 255.f, gapLo, gapHi);
    EXPECT_GT(out.fills, 1);
    EXPECT_FALSE(out.pointBetween);

    cb.splitView = 1;
    frame();
    const float mid = (area.y + area.h / 2) * kScale;
    const Cover split = cover(1, 1, 1, 0.2f, gapLo, gapHi);
    EXPECT_LT(split.y0, mid - 4);
    EXPECT_GT(split.y1, mid + 4);
    int upper = 0, lower = 0;
    for (const NvgDrawRecord& d : rec.draws())
        if (d.kind == NvgDrawRecord::Fill && std::fabs(d.innerColor.a - 0.2f) < 2e-3f) {
            upper += d.bounds.y + d.bounds.h < mid;
            lower += d.bounds.y > mid;
        }
    EXPECT_GT(upper, 0) << "the left lane";
    EXPECT_GT(lower, 0) << "the right lane";
    EXPECT_NE(rec.findText("L"), nullptr);
    EXPECT_NE(rec.findText("R"), nullptr);
    // The merged lane spans both channels: the minimum of the left, the maximum of the right.
    cb.splitView = 0;
    frame();
    const Cover merged = cover(1, 1, 1, 0.2f, gapLo, gapHi);
    const float half = area.h / 2 * kScale;
    const float zoom = p().waveZoom;
    EXPECT_NEAR(merged.y0, mid - std::min(0.5f * zoom, 1.f) * half, 1.5f);
    EXPECT_NEAR(merged.y1, mid + std::min(0.4f * zoom, 1.f) * half, 1.5f);
}

TEST_F(ShaperPanelTest, ZoomMovesTwelvePercentTowardItsTargetAndSilenceKeepsIt) {
    for (int i = 0; i < KMShaperDisplayColumns; ++i) columns[1][i] = 0.05f;
    frame();
    EXPECT_NEAR(p().waveZoom, 1 + (8 - 1) * 0.12f, 1e-5f);
    frame();
    const float after = p().waveZoom;
    EXPECT_NEAR(after, 1.84f + (8 - 1.84f) * 0.12f, 1e-4f);
    for (auto& c : columns) std::fill(std::begin(c), std::end(c), 0.f);
    frame();
    EXPECT_FLOAT_EQ(p().waveZoom, after);
}

TEST_F(ShaperPanelTest, MetersTakeTheReadingsWhileAudioIsActive) {
    data.inPeak[0] = data.inPeak[1] = 0.5f;
    data.outPeak[0] = data.outPeak[1] = 0.25f;
    data.inRms[0] = data.inRms[1] = 0.25f;
    data.audioActive = 0;
    frame();
    EXPECT_LE(p().meters.in[0].peakDb, -100);  // not valid without audio
    data.audioActive = 1;
    frame();
    EXPECT_NEAR(p().meters.in[0].peakDb, -6.02f, 0.05f);
    EXPECT_NEAR(p().meters.out[1].peakDb, -12.04f, 0.05f);
    EXPECT_EQ(frame(), 1);
}

// The meter column's two columns are as wide as the host's meter column in points, so at the
// kit's smaller scales it takes more design units: at every scale everything the column draws,
// read-outs and labels included, lies inside its rectangle and the card.
TEST_F(ShaperPanelTest, EveryMeterElementLiesInsideTheMeterRectangleAtEveryScale) {
    data.audioActive = 1;
    data.inPeak[0] = data.inPeak[1] = data.outPeak[0] = data.outPeak[1] = 0.5f;
    data.inRms[0] = data.inRms[1] = data.outRms[0] = data.outRms[1] = 0.25f;
    for (float s : {1.18f, 1.3f, 1.5f, 1.75f, 2.f, 2.2f}) {
        SCOPED_TRACE(s);
        W = 720 * s;
        H = 420 * s;
        frame();
        frame();  // the dock settles
        ASSERT_FLOAT_EQ(p().hitScale, s);
        const auto& m = p().meterRect;
        const auto& card = p().cardRect;
        EXPECT_GE(m.x, p().curveArea.right() + 8) << "the curve area gives way";
        EXPECT_LE(m.right(), card.right());
        // The column's records: right of the curve area, below the status line, in the card.
        int fills = 0;
        bool out = false;
        for (const NvgDrawRecord& d : rec.draws()) {
            const auto b = deviceBounds(d);
            if (b.x < (p().curveArea.right() + 4) * s || b.y < (m.y - 6) * s ||
                b.y > card.bottom() * s)
                continue;
            fills += d.kind == NvgDrawRecord::Fill;
            out = out || d.text == "OUT";
            EXPECT_LE(b.x + b.w, m.right() * s + 1) << (d.text.empty() ? "a shape" : d.text);
            EXPECT_LE(b.y + b.h, card.bottom() * s) << (d.text.empty() ? "a shape" : d.text);
        }
        EXPECT_TRUE(out);
        EXPECT_GE(fills, 16) << "both columns' bars";
    }
}

TEST_F(ShaperPanelTest, StatusLineNamesTempoRateOrClock) {
    struct Case {
        int trigger;
        float tempo;
        int hostTimed, clockRunning, gateOpen;
        const char* text;  // null: none
    };
    const Case cases[] = {
        {0, 120, 1, 0, 0, "120.0 BPM"},
        {1, 98.5f, 0, 0, 0, "98.5 BPM  (no host tempo)"},
        {2, 0, 0, 0, 0, "FREE  1.00 Hz"},
        {3, 0, 0, 0, 0, nullptr},  // no tempo yet
        {3, 132, 0, 1, 0, "CLOCK  132.0 BPM"},
        {3, 132, 0, 0, 0, "CLOCK STOPPED"},
        {5, 90, 0, 0, 1, "GATE OPEN  90.0 BPM"},
        {5, 90, 0, 0, 0, "GATE  90.0 BPM"},
        {0, 0, 0, 0, 0, nullptr},
    };
    host.values[KMShaperParamRate] = 1;
    for (const Case& c : cases) {
        host.values[KMShaperParamTrigger] = float(c.trigger);
        data.tempo = c.tempo;
        data.hostTimed = c.hostTimed;
        data.clockRunning = c.clockRunning;
        data.gateOpen = c.gateOpen;
        frame();
        bool any = false;
        for (const std::string& t : rec.texts())
            if (t.find("BPM") != std::string::npos || t.find("FREE") != std::string::npos ||
                t.find("CLOCK") != std::string::npos)
                any = true;
        if (c.text)
            EXPECT_NE(rec.findText(c.text), nullptr) << c.text;
        else
            EXPECT_FALSE(any) << c.trigger;
    }
    // Without data there is no status line.
    host.values[KMShaperParamTrigger] = 2;
    frame(hover(-1, -1), false);
    EXPECT_EQ(rec.findText("FREE  1.00 Hz"), nullptr);
}

// Bar lines of the last frame (the lighter colour at alpha 0.4) and their count.
int barLines(const ostrel::testing::NvgRecorder& rec, float alpha) {
    const float c[3] = {192 / 255.f * 0.25f + 0.75f, 168 / 255.f * 0.25f + 0.75f,
                        232 / 255.f * 0.25f + 0.75f};
    int paths = 0;
    fillsOf(rec, c[0], c[1], c[2], alpha, &paths);
    return paths;
}

TEST_F(ShaperPanelTest, BeatGridFollowsTheHostOrTheMidiClock) {
    QelBeatShared beat{};
    cb.beat = &beat;
    const double now = qel_beat_host_seconds(ostrel::platform::hostTime());
    // 4/4 at 120 BPM, at bar 8.25, a span of 4 bars (16 beats) a quarter through its cycle.
    kit_test::publish(beat.host, 1, true, 120, 8.25, now);
    host.values[KMShaperParamSpan] = 6;
    data.phase = 0.0625f;
    // Auto (the default) and Off draw no grid.
    frame();
    EXPECT_EQ(barLines(rec, 0.4f), 0);
    cb.viewOptions[11] = 1;  // Bars
    frame();
    EXPECT_EQ(barLines(rec, 0.4f), 5);  // bars 8 .. 12, the start snapped to bar 8
    EXPECT_NEAR(p().gridStartBar, 8, 0.01);
    EXPECT_EQ(barLines(rec, 0.16f), 0);
    EXPECT_NE(rec.findText("9"), nullptr);
    EXPECT_NE(rec.findText("12"), nullptr);
    cb.viewOptions[11] = 2;  // Beats
    frame();
    EXPECT_EQ(barLines(rec, 0.16f), 12);
    // Free forgets the anchor.
    host.values[KMShaperParamTrigger] = 2;
    frame();
    EXPECT_EQ(barLines(rec, 0.4f), 0);
    EXPECT_TRUE(std::isnan(p().gridStartBar));

    // The MIDI clock alone, 4/4 at bar 2: chosen under Auto and under MIDI Clock, not under Host.
    host.values[KMShaperParamTrigger] = 3;
    kit_test::publish(beat.host, 0, false, 0, 0, now);  // the host has no transport
    kit_test::publish(beat.midi, 2, true, 100, 2.0, now);
    cb.viewOptions[11] = 1;
    for (float source : {0.f, 2.f, 1.f}) {
        cb.viewOptions[12] = source;
        p().gridStartBar = NAN;
        frame();
        EXPECT_EQ(barLines(rec, 0.4f) > 0, source != 1.f) << source;
    }
    // A stale reading counts as none.
    kit_test::publish(beat.midi, 2, true, 100, 2.0, now - 2);
    cb.viewOptions[12] = 0;
    frame();
    EXPECT_EQ(barLines(rec, 0.4f), 0);
}

TEST_F(ShaperPanelTest, NullInputOrPanelDrawsNothingAndNullDataShowsAnEmptyEditor) {
    rec.clear();
    rec.beginFrame(W, H);
    EXPECT_EQ(KMShaperPanelDraw(panel, rec.context(), nullptr, &cb, &data, &setCurve, W, H), 0);
    const KMPanelInput in{};
    EXPECT_EQ(KMShaperPanelDraw(nullptr, rec.context(), &in, &cb, &data, &setCurve, W, H), 0);
    rec.endFrame();
    EXPECT_TRUE(rec.draws().empty());
    frame(hover(-1, -1), false);
    EXPECT_EQ(p().lastDrawn.count, 0);
    frame(press(vx(0.5f), vy(0.5f), true), false);
    frame(release(vx(0.5f), vy(0.5f)), false);
    EXPECT_TRUE(calls.empty());
    KMShaperPanelDestroy(nullptr);
}

}  // namespace

namespace {

// The first frame has no dock yet (the dock sizes itself from the previous frame's cards): it
// asks for the next, which lays the editor out around the dock, and then the panel rests.
TEST(ShaperPanelFrames, TheFirstFrameAsksForASecondOneAndThenThePanelRests) {
    kit_test::DesignStateScope design;
    ostrel::testing::NvgRecorder rec;
    KMPanel* panel = KMShaperPanelCreate();
    KMShaperPanelData data{};
    data.curve = ostrel::shaper::shapeCurve(1);
    KMPanelInput in{};
    in.x = in.y = -100;
    std::vector<int32_t> results;
    for (int i = 0; i < 3; ++i) {
        rec.beginFrame(720, 420);
        results.push_back(
            KMShaperPanelDraw(panel, rec.context(), &in, nullptr, &data, nullptr, 720, 420));
        rec.endFrame();
    }
    EXPECT_EQ(results, (std::vector<int32_t>{1, 0, 0}));
    KMShaperPanelDestroy(panel);
}

}  // namespace
