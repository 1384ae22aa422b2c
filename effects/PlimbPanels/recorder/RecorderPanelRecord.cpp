// The record view: state and status lines, REC and ARM, the lanes with their waveforms, meters,
// threshold drag and beat grid, and the recorder's dock items.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KRRecorder.h"
#include "PanelBeatGrid.h"
#include "RecorderPanel.h"
#include "RecorderPanelStyle.h"

namespace ostrel::app::panels::recorder {

using namespace style;

namespace {

// Most columns a lane draws. At 0.02 s per column this is about 20.5 s of sound; lanes() drops the
// oldest columns beyond it.
constexpr int kMaxWaveColumns = 1024;

// Linear level to dB: 1 gives 0 and 0.5 about -6. Levels up to 1e-6 (-120 dB) give the caller's
// floor, so the logarithm of zero is never taken and silence can read lower than -120.
float toDb(float v, float floor) { return v > 1e-6f ? 20 * std::log10(v) : floor; }

QelMeterStyle laneMeterStyle() { return qel_meter_style_standard(3, -60); }

void strokeLine(NVGcontext* vg, float x0, float y0, float x1, float y1, float width, NVGcolor c) {
    nvgBeginPath(vg);
    nvgMoveTo(vg, x0, y0);
    nvgLineTo(vg, x1, y1);
    nvgStrokeWidth(vg, width);
    nvgStrokeColor(vg, c);
    nvgStroke(vg);
}

}  // namespace

// Draws from the frame's records and parameter values. A button only reports the wish through
// act(); its look changes once the data or the parameter does. State 2 is recording, 1 armed, and
// other values or null data show as idle.
void RecorderPanel::recordView(PanelContext& ctx) {
    NVGcontext* vg = ctx.vg;
    const ui::Rect& S = statusRect;
    const int state = data ? data->state : 0;
    const bool recording = state == 2;

    // State dot and word.
    const NVGcolor stateColour = recording ? red() : state == 1 ? accent() : white(0.55f);
    NVGcolor dot = stateColour;
    // Only the dot's copy of the colour pulses, its alpha between 0.1 and 1 about every 1.26 s;
    // the word beside it stays steady.
    if (recording) dot.a = 0.55f + 0.45f * float(std::sin(5 * ctx.time));
    nvgBeginPath(vg);
    nvgCircle(vg, S.x + 10, S.y + 20, 7);
    nvgFillColor(vg, dot);
    nvgFill(vg);
    label(vg,
          recording    ? "RECORDING"
          : state == 1 ? "ARMED"
                       : "IDLE",
          S.x + 26, S.y + 20, 22, true, stateColour, kLeft, 1);

    // Status and note lines, clear of the buttons.
    nvgSave(vg);
    // The ARM pill begins 144 units from the right edge, so cutting the text at 150 leaves a gap
    // of 6. The lower limit keeps the clip's width positive in a very narrow rectangle.
    nvgIntersectScissor(vg, S.x, S.y, std::max(1.f, S.w - 150), 76);
    char line[160];
    if (recording && data) {
        const std::string time = clock(data->takeSeconds);
        // One take number cannot stand for several takes running at once, so from two on the line
        // gives their count.
        if (data->recordingCount >= 2)
            std::snprintf(line, sizeof line, "%d takes \xC2\xB7 %s", data->recordingCount,
                          time.c_str());
        else
            std::snprintf(line, sizeof line, "Take %d \xC2\xB7 %s", data->takeNumber, time.c_str());
        label(vg, line, S.x + 2, S.y + 46, 15, true, white(0.94f));
    } else if (state == 1) {
        std::snprintf(line, sizeof line, "Listening \xC2\xB7 above %.0f dB",
                      double(ctx.value(KRParamThreshold)));
        label(vg, line, S.x + 2, S.y + 46, 12, false, dim());
    } else {
        label(vg,
              data && data->isPlugin ? "Not armed: ARM to record automatically"
                                     : "Input off \xC2\xB7 ARM to listen",
              S.x + 2, S.y + 46, 12, false, dim());
    }
    // With tracks present the note replaces the storage line. Without tracks it moves to the
    // middle of the empty lanes area below, and the storage line stays here.
    const std::string_view note = data ? text(data->noteText) : std::string_view();
    if (!note.empty() && data->trackCount > 0)
        label(vg, note, S.x + 2, S.y + 66, 10, true, red());
    else if (data)
        label(vg, text(data->storageText), S.x + 2, S.y + 66, 10, false, white(0.4f));
    // The buttons lie outside the text's clip, so it has to end before they are drawn.
    nvgRestore(vg);

    // REC / STOP.
    const float cx = S.x + S.w - 28, cy = S.y + 30;
    const ui::Rect rec{cx - 24, cy - 24, 48, 48};
    const PanelContext::Interaction recHit = ctx.click("rec.record", ctx.hitRect(rec));
    nvgBeginPath(vg);
    nvgCircle(vg, cx, cy, 24);
    nvgFillColor(vg, white(recHit.active ? 0.2f : 0.1f));
    nvgFill(vg);
    nvgStrokeWidth(vg, 1.5f);
    nvgStrokeColor(vg, white(0.35f));
    nvgStroke(vg);
    nvgBeginPath(vg);
    if (recording)
        nvgRoundedRect(vg, cx - 8, cy - 8, 16, 16, 3);
    else
        nvgCircle(vg, cx, cy, 11);
    nvgFillColor(vg, red());
    nvgFill(vg);
    label(vg, recording ? "STOP" : "REC", cx, cy + 33, 9, true, dim(), kCentre, 0.5f);
    // The value is the wanted state, not a toggle: 0 asks to stop, 1 to start.
    if (recHit.clicked) act(ctx, KMRecorderActionRecord, 0, recording ? 0.f : 1.f, rec);

    // ARM.
    const bool armed = ctx.value(KRParamArmed) >= 0.5f;
    // Ends 38 units left of the REC centre, which leaves 14 units to the edge of its disc.
    const ui::Rect pill{cx - 116, cy - 17, 78, 34};
    const PanelContext::Interaction armHit = ctx.click("rec.arm", ctx.hitRect(pill));
    nvgBeginPath(vg);
    nvgRoundedRect(vg, pill.x, pill.y, pill.w, pill.h, 17);
    nvgFillColor(vg,
                 armed ? accent(armHit.active ? 150 : 220) : white(armHit.active ? 0.18f : 0.08f));
    nvgFill(vg);
    nvgBeginPath(vg);
    // Inset by half the stroke's width, so that the outline stays within the pill's fill.
    nvgRoundedRect(vg, pill.x + 0.5f, pill.y + 0.5f, pill.w - 1, pill.h - 1, 16.5f);
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, armed ? accent() : white(0.3f));
    nvgStroke(vg);
    label(vg, "ARM", cx - 116 + 39, cy, 13, true, armed ? ink() : white(0.75f), kCentre, 1);
    if (armHit.clicked) act(ctx, KMRecorderActionArm, 0, armed ? 0.f : 1.f, pill);

    // Lanes.
    const int n = data && data->tracks ? std::clamp(data->trackCount, 0, kMaxLanes) : 0;
    // Also taken for null data or a null track list. The return is what lets ballistics() and
    // lanes() read data->tracks unchecked and divide by n.
    if (n == 0) {
        pane(vg, lanesRect, 10);
        const std::string_view shown = data && !text(data->noteText).empty()
                                           ? text(data->noteText)
                                           : std::string_view("No input");
        nvgSave(vg);
        nvgIntersectScissor(vg, lanesRect.x, lanesRect.y, lanesRect.w, lanesRect.h);
        label(vg, shown, lanesRect.x + lanesRect.w / 2, lanesRect.y + lanesRect.h / 2, 13, false,
              dim(), kCentre);
        nvgRestore(vg);
        return;
    }
    // Must run before lanes(), which draws the meter values updated here.
    ballistics(ctx, n);
    lanes(ctx, n);
}

// Moves the meters on by elapsed time, so that they fall equally fast at any frame rate. At 60
// frames per second a peak falls 0.5 dB per frame and an rms bar 0.25 dB.
void RecorderPanel::ballistics(PanelContext& ctx, int n) {
    const double t = ctx.time;
    // The first call has no earlier time and moves nothing. The clamp keeps a clock that runs
    // backwards from raising the levels, and limits a long pause to 0.25 s, which is 7.5 dB of
    // peak fall.
    const float dt = lastTime > 0 ? float(std::clamp(t - lastTime, 0.0, 0.25)) : 0.f;
    lastTime = t;
    for (int i = 0; i < n; ++i) {
        const KMRecorderTrackView& track = data->tracks[i];
        QelMeterChannel& m = meters[i];
        const float peakDb = toDb(track.peak, -120), rmsDb = toDb(track.rms, -120);
        // Silence counts as -200 here, so the value can sink below the -100 at which the redraws
        // end. After a peak of 0 dB that takes about 3.3 s.
        activity[i] = std::max(activity[i] - 30 * dt, toDb(track.peak, -200));
        const bool signal = track.peak > 0 || track.rms > 0;
        // A louder level is taken at once, a quieter one is approached at 30 dB/s. From -10 dB
        // with input at -40, the bar shows -13 after 0.1 s.
        const float falling = m.peakDb - 30 * dt;
        m.peakDb = std::max(signal ? std::max(peakDb, falling) : falling, -120.f);
        const float sinking = m.rmsDb - 15 * dt;
        m.rmsDb = std::max(signal ? std::max(rmsDb, sinking) : sinking, -120.f);
        m.holdAge += dt;
        // An equal peak also restarts the hold, so a steady tone keeps its marker. After 2 s
        // without one the marker sinks at 7.5 dB/s, but not below the bar: from -6 it is at -6.75
        // a tenth of a second later.
        if (m.peakDb >= m.holdDb) {
            m.holdDb = m.peakDb;
            m.holdAge = 0;
        } else if (m.holdAge > 2) {
            m.holdDb = std::max(m.holdDb - 7.5f * dt, m.peakDb);
        }
        if (signal && peakDb >= 0) m.clip = 1;  // stays lit while the panel lives
        // Keeps frames coming while a bar still falls. Without this a meter would stand still
        // halfway down when the input goes quiet.
        if (activity[i] > -100 || m.peakDb > -60 || m.rmsDb > -60) ctx.needsRedraw = true;
    }
}

// Takes the threshold drag first, then draws each lane from back to front: pane, grid, wave,
// threshold lines, recording outline, labels, meter. The order decides what covers what. Needs n
// of at least 1 and non-null data and tracks.
void RecorderPanel::lanes(PanelContext& ctx, int n) {
    NVGcontext* vg = ctx.vg;
    // The lower limit keeps the divisions by P finite.
    const float P = std::max(ctx.scale, 0.01f);
    const ui::Rect& A = lanesRect;
    // The lanes share the height left by the 6 unit gaps, with 18 as the minimum. Four lanes in
    // 200 units get (200 - 18) / 4 = 45.5 each.
    const float L = std::max(18.f, (A.h - 6 * float(n - 1)) / float(n));
    const float threshold = ctx.value(KRParamThreshold);
    // The threshold's distance from the centre line on the waves' scale, as a share of half the
    // height: -18 dB gives 0.75, and -72 or less lies on the centre.
    const float f = std::clamp((threshold + 72) / 72, 0.f, 1.f);
    const auto laneTop = [&](int i) { return A.y + float(i) * (L + 6); };
    const float px = ctx.pointerX, py = ctx.pointerY;

    // Threshold drag: grabbed near either line, valued by the distance from the lane's centre.
    if (ctx.input.pressed && ctx.activeId && ctx.activeId->empty() && !thresholdDragging &&
        A.contains(px, py)) {
        // The gap under a lane counts as part of it. With L = 44 the pitch is 50, so a press 120
        // units down picks lane 2.
        const int k = std::clamp(int(std::floor((py - A.y) / (L + 6))), 0, n - 1);
        const float centre = laneTop(k) + L / 2;
        // Comparing distances from the centre lets one test cover both mirrored lines. The reach
        // is 13.2 view points but never under 10 units: 13.2 units at P = 1, 10 at P = 2.
        if (std::fabs(std::fabs(py - centre) - f * L / 2) <= std::max(10.f, 0.6f * 22 / P)) {
            *ctx.activeId = "rec.threshold";
            thresholdDragging = true;
            // The grabbed lane stays the reference for the whole drag, also while the pointer is
            // over another one.
            dragLane = k;
            ctx.beginGesture(KRParamThreshold);
        }
    }
    if (thresholdDragging) {
        if (ctx.input.down) {
            // Tracks may have gone since the press, so the remembered lane is limited to those
            // still there.
            const float centre = laneTop(std::min(dragLane, n - 1)) + L / 2;
            // Whole dB, from -72 at the centre to 0 at the edge and beyond it. With L = 80, a
            // pointer 30 units from the centre gives 72 * 0.75 - 72 = -18.
            const float v = std::round(72 * std::min(1.f, std::fabs(py - centre) / (L / 2)) - 72);
            ctx.nudge(KRParamThreshold, std::clamp(v, -80.f, 0.f));
            ctx.needsRedraw = true;
        } else {
            // Closes the gesture opened at the press, in the first frame that finds the pointer
            // up.
            ctx.endGesture(KRParamThreshold);
            thresholdDragging = false;
        }
    }

    // The bar/beat grid behind the waves: one column per 0.02 s.
    PanelBeatGrid& grid = ctx.local<PanelBeatGrid>("rec.beatGrid");
    grid.begin(ctx);
    grid.stamp(data->columnsWritten, 0.02);
    if (grid.playing() && grid.mode() != 3) ctx.needsRedraw = true;

    // The newest columns when a scene hands more than a lane shows.
    const int given = std::max(data->waveColumns, 0);
    const int columns = std::min(given, kMaxWaveColumns);
    // Index of the first column drawn: of 1500 given, 476 are skipped and the newest 1024 remain.
    const int skip = given - columns;
    const QelMeterStyle meterStyle = laneMeterStyle();
    // One device pixel in units, a third of a unit at P = 1.5 and a pixel ratio of 2. The grid's
    // line below differs only in never being wider than one unit.
    const float hairline = 1 / std::max(0.5f, P * ctx.pixelRatio);
    const float gridLine = 1 / std::max(1.f, P * ctx.pixelRatio);

    for (int i = 0; i < n; ++i) {
        const KMRecorderTrackView& track = data->tracks[i];
        // The 20 units kept free on the right hold the meter and its threshold mark, which ends
        // exactly at the area's edge.
        const ui::Rect lane{A.x, laneTop(i), A.w - 20, L};
        const ui::Rect wave{lane.x + 2, lane.y + 3, lane.w - 4, L - 6};
        const float centre = lane.y + L / 2;
        const bool recording = track.recording != 0;

        pane(vg, lane, 8);
        // Centred on a half, a line one unit wide fills one row of units: 40.3 becomes 40.5 and
        // covers 40 to 41.
        const float mid = std::floor(centre) + 0.5f;
        strokeLine(vg, lane.x + 4, mid, lane.right() - 4, mid, 1, white(0.06f));

        if (columns > 0) {
            const double columnWidth = double(wave.w) / columns;
            // The grid is anchored at the newest column, whose centre lies half a column inside
            // the right edge. With 100 columns in 200 units that is wave.x + 199, so beats and
            // waves scroll together.
            grid.draw(vg, data->columnsWritten - 1, columns, wave.x + (columns - 0.5) * columnWidth,
                      columnWidth, wave.x, wave.right(), wave.y, wave.h, gridLine, accent(),
                      wave.bottom() - 12, white(0.4f), i == n - 1);
            // A track without levels keeps its grid and lines. Each lane has its own image,
            // because a shared one would have to be uploaded again for every lane.
            if (track.mins && track.maxs)
                drawColumnsImage(vg, waveImages[i], wave, track.mins + skip, track.maxs + skip,
                                 columns, recording ? nvgRGBA(236, 140, 132, 150) : white(0.3f),
                                 ctx.pixelRatio);
        }

        // Uses the wave's height, L - 6, so that a column touching the line has the threshold's
        // level. With L = 86 and f = 0.75 the lines lie 30 units either side of the centre.
        const float upper = std::floor(centre - f * (L - 6) / 2) + 0.5f;
        const float lower = std::floor(centre + f * (L - 6) / 2) + 0.5f;
        const float lineWidth = thresholdDragging ? 1.6f : 1.f;
        strokeLine(vg, wave.x, upper, wave.right(), upper, lineWidth, accent(200));
        strokeLine(vg, wave.x, lower, wave.right(), lower, lineWidth, accent(200));

        if (recording) {
            nvgBeginPath(vg);
            nvgRoundedRect(vg, lane.x + 0.75f, lane.y + 0.75f, lane.w - 1.5f, L - 1.5f, 8);
            nvgStrokeWidth(vg, 1.5f);
            nvgStrokeColor(vg, red(200));
            nvgStroke(vg);
        }
        // The labels lie over the waves and the threshold lines (which in short lanes run through
        // them): each on a plate of the pane's ink, so that a line never crosses its letters.
        if (L >= 26) {
            nvgSave(vg);
            nvgIntersectScissor(vg, lane.x, lane.y, lane.w, L);
            const std::string_view name = text(track.label);
            if (!name.empty()) {
                // Measured with the size and spacing the label is drawn with, or the plate would
                // not fit the letters. The limit keeps the plate's right end 10 units inside the
                // lane.
                const float w = std::min(theme::measure(vg, name, 10, true, 0.4f), lane.w - 24);
                plate(vg, lane.x + 10, lane.y + 11, w, 10);
            }
            label(vg, name, lane.x + 10, lane.y + 11, 10, true, recording ? red() : dim(), kLeft,
                  0.4f);
            nvgRestore(vg);
        }
        // The threshold is common to all lanes, so only the first one, when tall enough, carries
        // its value.
        if (i == 0 && L >= 40) {
            char db[32];
            std::snprintf(db, sizeof db, "%.0f dB", double(threshold));
            // Sits 7 units above the upper line, but at least 10 below the lane's top, so that a
            // threshold near 0 dB does not push the text out.
            const float y = std::max(upper - 7, lane.y + 10),
                        w = theme::measure(vg, db, 9, true, 0);
            plate(vg, wave.right() - 4 - w, y, w, 9);
            label(vg, db, wave.right() - 4, y, 9, true, accent(200), kRight);
        }

        const float mx = lane.right() + 7, my = lane.y + 2, mh = L - 4;
        qel_meter_draw_bar(vg, mx, my, 10, mh, &meters[i], &meterStyle, hairline);
        // Placed by the meter's own style and height, because the meter's scale is not the waves'
        // scale.
        const float mark = qel_meter_level_y(&meterStyle, threshold, my, mh, hairline);
        strokeLine(vg, mx - 3, mark, mx + 13, mark, 1.5f, accent(200));
    }
}

// To be drawn before its label. It reaches 4 units past the text on both sides; for size 10 it is
// 12.4 units high. The negated test also turns away a NaN width.
void plate(NVGcontext* vg, float x, float y, float width, float size) {
    if (!(width > 0)) return;
    nvgBeginPath(vg);
    nvgRoundedRect(vg, x - 4, y - 0.62f * size, width + 8, 1.24f * size, 3);
    nvgFillColor(vg, ink(215));
    nvgFill(vg);
}

// Hands the dock its knobs and menus anew in each pass. The callbacks hold only copies of an index
// and an address and are given their context when called, so they do not lean on this pass's
// locals.
void RecorderPanel::dockItems(PanelContext& ctx) {
    static const char* const kKnobLabels[4] = {"THRESHOLD", "STOP AFTER", "PRE-ROLL", "MIN TAKE"};
    for (int i = 0; i < 4; ++i) {
        // The loop index is parameter address, caption index and mapping index in one, so these
        // must keep the same order.
        const uint32_t address = uint32_t(i);
        const float v = ctx.value(address);
        const KRParamInfo* row = KRParamInfoAt(address);
        DockItem it;
        it.kind = DockItem::knob;
        it.shortLabel = kKnobLabels[i];
        it.label = std::string("rec.") + kKnobLabels[i];
        it.valueText = knobText(i, v);
        it.key = 0;
        it.value = knobNorm(i, v);
        // A parameter without a table row takes 0 as its default.
        it.reference = knobNorm(i, row ? row->defaultValue : 0);
        it.addresses = {address};
        // The knob moves in positions from 0 to 1; knobValue turns them back into the parameter's
        // own unit.
        it.onChange = [i, address](PanelContext& c, float x) { c.nudge(address, knobValue(i, x)); };
        ctx.dockItem(std::move(it));
    }
    const auto menu = [&ctx](const char* id, const char* caption, uint32_t address,
                             std::vector<std::string> items) {
        DockItem it;
        it.kind = DockItem::menu;
        it.label = id;
        it.shortLabel = caption;
        it.key = 1;
        it.alignRight = true;
        it.value = 0;
        it.reference = -1;
        // Limited to 0 or 1, since it indexes the two-entry lists passed below.
        it.selected = std::round(ctx.value(address)) >= 1 ? 1 : 0;
        // Has to copy the text before the next line moves the list away.
        it.valueText = items[size_t(it.selected)];
        it.items = std::move(items);
        it.onChoose = [address](PanelContext& c, int32_t choice) { c.set(address, float(choice)); };
        ctx.dockItem(std::move(it));
    };
    menu("rec.format", "FILE (24-BIT)", KRParamFormat, {"WAV", "AIFF"});
    // With a single track both choices would mean the same, so the menu needs at least two.
    if (data && !data->isPlugin && data->trackCount >= 2)
        menu("rec.trigger", "TRIGGER", KRParamTrigger, {"All Tracks", "Each Track"});
}

}  // namespace ostrel::app::panels::recorder
