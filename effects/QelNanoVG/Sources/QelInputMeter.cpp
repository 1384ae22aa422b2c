/*
 * Turns fed linear levels into falling decibel readings and draws them as bars. feed() only leaves
 * values in `pending`; draw() first runs applyBallistics(), which takes them up and moves
 * `channels` on by the time since the last draw, then handles a click, then draws bars, ticks,
 * labels and readout from that state. How many channels are shown follows `hasMidSide`, which the
 * latest feed sets. Levels move only inside draw(), so they stand still while no frame is drawn.
 */
#include "QelInputMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "HostTime.h"

namespace {

constexpr float kFloorDb = -120;
constexpr double kLabelColumn = 26;
constexpr double kBarsTop = 14;  // room for the readout above the bars
constexpr double kMinBarsHeight = 20;

// 1.0 gives 0 dB and 0.5 about -6. An index past the end, a NaN or a value up to 1e-6 gives the
// floor, which also keeps log10 away from zero.
float toDb(const std::vector<float>& values, size_t i) {
    return i < values.size() && values[i] > 1e-6f ? 20 * std::log10(values[i]) : kFloorDb;
}

}  // namespace

QelInputMeter::QelInputMeter(NVGcolor, float topDb, float bottomDb)
    : style(qel_meter_style_standard(topDb, bottomDb)),
      midStyle(qel_meter_style_standard(topDb, bottomDb)),
      sideStyle(qel_meter_style_side(topDb, bottomDb)) {
    for (auto& c : channels) c = {kFloorDb, kFloorDb, kFloorDb, 0, 0};
}

void QelInputMeter::feed(const std::vector<float>& peak, const std::vector<float>& rms) {
    hasMidSide = peak.size() >= 4 && rms.size() >= 4;
    // Merging needs equal channel counts; when the count changes, the pending feed is replaced and
    // its peaks are dropped.
    if (pending && pending->peak.size() == peak.size()) {
        for (size_t i = 0; i < peak.size(); ++i)
            pending->peak[i] = std::max(pending->peak[i], peak[i]);
        pending->rms = rms;
    } else {
        pending = Feed{peak, rms};
    }
}

bool QelInputMeter::animating() const {
    const size_t n = hasMidSide ? 4 : 2;
    for (size_t i = 0; i < n; ++i)
        if (channels[i].peakDb > style.bottomDb || channels[i].rmsDb > style.bottomDb) return true;
    return false;
}

void QelInputMeter::applyBallistics() {
    const double now = ostrel::platform::hostTicksToSeconds(ostrel::platform::hostTime());
    // The first draw has no earlier time and assumes 1/120 s. Later gaps are cut to 0.25 s, so one
    // draw after a long pause lowers a peak by at most 6 dB at the default rate.
    const float dt = lastTime == 0 ? 1.0f / 120 : float(std::clamp(now - lastTime, 0.0, 0.25));
    lastTime = now;
    const float fall = fallDbPerSecond;
    const size_t n = hasMidSide ? 4 : 2;
    for (size_t i = 0; i < n; ++i) {
        QelMeterChannel& c = channels[i];
        if (pending) {
            const float peakIn = toDb(pending->peak, i), rmsIn = toDb(pending->rms, i);
            // A higher input is taken at once, a lower one only limits the fall: at 24 dB per
            // second and 1/120 s, a peak at -10 goes to -10.2. RMS falls at half that speed.
            c.peakDb = std::max(peakIn, c.peakDb - fall * dt);
            c.rmsDb = std::max(rmsIn, c.rmsDb - 0.5f * fall * dt);
            if (peakIn >= 0) c.clip = 1;  // stays lit until reset
        } else {
            c.peakDb -= fall * dt;
            c.rmsDb -= 0.5f * fall * dt;
        }
        c.peakDb = std::max(c.peakDb, kFloorDb);
        c.rmsDb = std::max(c.rmsDb, kFloorDb);
        c.holdAge += dt;
        // The mark rides up with the peak and its age restarts; once it is too old it sinks at a
        // quarter of the fall rate, stopping at the peak.
        if (c.holdDb <= c.peakDb) {
            c.holdDb = c.peakDb;
            c.holdAge = 0;
        } else if (holdSeconds > 0 && c.holdAge > holdSeconds) {
            c.holdDb = std::max(c.holdDb - 0.25f * fall * dt, c.peakDb);
        }
    }
    pending.reset();
}

void QelInputMeter::draw(NVGcontext* vg, const QelRect& rect, const QelNanoFrame& frame,
                         QelNanoUI& ui, int font, int buttonID, bool scaleLabels) {
    applyBallistics();

    const bool labels = scaleLabels && font >= 0;
    const double labelWidth = labels ? kLabelColumn : 0;
    const QelRect area{rect.x + labelWidth, rect.y, std::max(rect.width - labelWidth, 0.0),
                       rect.height};
    QelNanoUI::WidgetState state = QelNanoUI::WidgetState::normal;
    // Handled after the ballistics, so the hold marks restart from this frame's peaks.
    if (ui.button(buttonID, area, state)) {
        for (auto& c : channels) {
            c.holdDb = c.peakDb;
            c.holdAge = 0;
            c.clip = 0;
        }
    }

    const float barsY = float(rect.y + kBarsTop);
    const float barsH = float(std::max(rect.height - kBarsTop, kMinBarsHeight));
    const float line = float(1 / (frame.pixelRatio > 0 ? frame.pixelRatio : 1));
    const int n = hasMidSide ? 4 : 2;
    const double gap = hasMidSide ? 1.5 : 2;
    const double extra = hasMidSide ? 2.5 : 0;
    // What is left after the margin and gaps: an area 60 wide gives two bars of (60 - 4 - 2) / 2 =
    // 27, or four of 12.25.
    const double barW = (area.width - 4 - (n - 1) * gap - extra) / n;
    const QelMeterStyle* styles[4] = {&style, &style, &midStyle, &sideStyle};
    const double firstBarX = area.x + 4;
    for (int k = 0; k < n; ++k) {
        const double x = firstBarX + k * (barW + gap) + (k >= 2 ? extra : 0);
        qel_meter_draw_bar(vg, float(x), barsY, float(barW), barsH, &channels[size_t(k)], styles[k],
                           line);
    }

    float tickY[QEL_METER_TICK_COUNT], tickDb[QEL_METER_TICK_COUNT];
    const int ticks =
        qel_meter_ticks(&style, barsY, barsH, line, tickY, tickDb, QEL_METER_TICK_COUNT);
    for (int i = 0; i < ticks; ++i) {
        nvgBeginPath(vg);
        nvgRect(vg, float(firstBarX - 1 - 3), tickY[i], 3, line);
        nvgFillColor(vg, tickDb[i] == style.refDb ? style.ref : style.tick);
        nvgFill(vg);
    }

    char text[32];
    if (labels) {
        nvgFontFaceId(vg, font);
        nvgFontSize(vg, 11);
        nvgTextAlign(vg, NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE);
        bool any = false;
        float lastY = 0;
        for (int i = 0; i < ticks; ++i) {
            const bool ref = tickDb[i] == style.refDb;
            // Labels less than 12 units below the last drawn one are skipped, except the reference
            // tick's.
            if (any && tickY[i] - lastY < 12 && !ref) continue;
            std::snprintf(text, sizeof text, "%d", int(std::lround(tickDb[i])));
            nvgFillColor(vg, nvgRGBAf(1, 1, 1, ref ? 0.75f : 0.45f));
            nvgText(vg, float(firstBarX - 6), tickY[i], text, nullptr);
            any = true;
            lastY = tickY[i];
        }
    }

    if (font >= 0) {
        const float value = std::max(channels[0].holdDb, channels[1].holdDb);
        if (value <= -100)
            std::snprintf(text, sizeof text, "-inf");
        else
            std::snprintf(text, sizeof text, "%.1f", double(value));
        double y = rect.y + 7;
        // With a horizontal hinge within 6 units of the text's centre, the readout moves to 7
        // units beyond the nearer edge of the band.
        if (frame.hasHinge && frame.hingeRect.width >= frame.hingeRect.height) {
            const QelRect& band = frame.hingeRect;
            if (y >= band.minY() - 6 && y <= band.maxY() + 6)
                y = band.midY() > y ? band.minY() - 7 : band.maxY() + 7;
        }
        nvgFontFaceId(vg, font);
        nvgFontSize(vg, 10);
        nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
        nvgFillColor(vg, value >= style.zoneDb[2] ? style.clipOn : nvgRGBAf(1, 1, 1, 0.7f));
        nvgText(vg, float(area.midX() + 2), float(y), text, nullptr);
    }
}
