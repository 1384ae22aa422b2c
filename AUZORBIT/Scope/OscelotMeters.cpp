// The scope's level meters (left, right, mid, side) and the decibel scale of the sweep columns.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "OscelotScene.h"

namespace {

// The sweep's 50 dB display scale: 0 at −50 dB and below, 0.98 at −1 dB, 1 above.
float displayLevel(float db) { return db > -1 ? 1.0f : std::max(db, -50.0f) / 50.0f + 1.0f; }

}  // namespace

std::array<float, 3> OscelotScene::Acc::levels(float frames) const {
    const float r = frames > 0 && sum > 0 ? displayLevel(10 * std::log10(sum / frames)) : 0;
    const float t = maxV > 0 ? displayLevel(20 * std::log10(maxV)) : 0;
    const float b = minV < 0 ? displayLevel(20 * std::log10(-minV)) : 0;
    return {r, t, b};
}

void OscelotScene::meterConsume(const OscTapBin& bin, double sampleRate) {
    // Exponential average with a 0.3 s time constant, per bin of 8 frames.
    const float a = float(std::exp(-8.0 / (std::max(8000.0, sampleRate) * 0.3)));
    const bool mono = bin.channels <= 1;
    const float sumSq[4] = {bin.sumSqL, mono ? bin.sumSqL : bin.sumSqR, bin.sumSqMid,
                            bin.sumSqSide};
    const float peak[4] = {std::max(std::fabs(bin.minL), std::fabs(bin.maxL)),
                           mono ? std::max(std::fabs(bin.minL), std::fabs(bin.maxL))
                                : std::max(std::fabs(bin.minR), std::fabs(bin.maxR)),
                           bin.peakMid, bin.peakSide};
    for (int c = 0; c < 4; ++c) {
        meterMs[size_t(c)] += (sumSq[c] / 8 - meterMs[size_t(c)]) * (1 - a);
        meterPeak[size_t(c)] = std::max(meterPeak[size_t(c)], peak[c]);
    }
    meterFresh = true;
}

void OscelotScene::drawMeters(NVGcontext* vg, const QelNanoFrame& frame, const QelRect& rect,
                              QelNanoUI& ui) {
    if (!metersReady) {
        for (auto& m : meters) m = QelMeterChannel{-120, -120, -120, 0, 0};
        metersReady = true;
    }
    const double now = mediaTime();
    const double dt = lastMeterTime <= 0 ? 1.0 / 120 : std::clamp(now - lastMeterTime, 0.0, 0.25);
    const bool fresh = meterFresh;
    // A later pass of the same frame shows the meters as the first one left them.
    const bool advance = frame.pass == 0;
    if (advance) lastMeterTime = now;
    for (size_t c = 0; c < 4 && advance; ++c) {
        QelMeterChannel& m = meters[c];
        const float peakIn = meterPeak[c] > 1e-6f ? 20 * std::log10(meterPeak[c]) : -120.0f;
        const float root = std::sqrt(meterMs[c]);
        const float rmsIn = root > 1e-6f ? 20 * std::log10(root) : -120.0f;
        float p = m.peakDb - 24 * float(dt);
        if (fresh) p = std::max(peakIn, p);
        m.peakDb = std::max(p, -120.0f);
        float r;
        if (fresh && rmsIn > m.rmsDb)
            r = rmsIn;
        else if (fresh)
            r = std::max(m.rmsDb - 12 * float(dt), rmsIn);
        else
            r = m.rmsDb - 12 * float(dt);
        m.rmsDb = std::max(r, -120.0f);
        if (m.peakDb >= m.holdDb) m.holdDb = m.peakDb;  // falls only when the meters are tapped
        if (fresh && peakIn >= 0) m.clip = 1;
    }
    if (advance) {
        meterPeak = {};
        meterFresh = false;
    }

    const double p = frame.pixelRatio, hair = 1 / p;
    const double x0 = rect.maxX() - 39, y0 = rect.y + 16;
    const double H = std::max(rect.height - 32, 40.0);

    if (ui.button(300, {x0 - 22, y0 - 14, 61, H + 28}, meterState_)) {
        for (auto& m : meters) {
            m.holdDb = m.peakDb;
            m.clip = 0;
        }
    }
    if (reaches(x0, y0, 27, H)) {
        for (int i = 0; i < 4; ++i) {
            const double x = x0 + 6.5 * i + (i >= 2 ? 2.5 : 0);
            qel_meter_draw_bar(vg, float(x), float(y0), 5, float(H), &meters[size_t(i)],
                               &meterStyles[size_t(i)], float(hair));
        }
    }
    if (reaches(x0 - 4, y0, 3, H))
        qel_meter_draw_ticks(vg, &meterStyle, float(x0 - 1), float(y0), float(H), -3, float(hair));

    // Scale labels, 0 dB first; a label less than 11 points below the last one is left out,
    // the reference level's never.
    float tickY[QEL_METER_TICK_COUNT], tickDb[QEL_METER_TICK_COUNT];
    const int ticks = qel_meter_ticks(&meterStyle, float(y0), float(H), float(hair), tickY, tickDb,
                                      QEL_METER_TICK_COUNT);
    double lastY = -INFINITY;
    for (int i = 0; i < ticks; ++i) {
        const float v = tickDb[i];
        const double y = tickY[i];
        if (y < lastY + 11 && v != meterStyle.refDb) continue;
        char text[8];
        std::snprintf(text, sizeof text, "%d", int(v));
        placeText(vg, frame, meterText, text, x0 - 5, y, Align::right);
        lastY = y;
    }
    const float m = std::max(meters[0].holdDb, meters[1].holdDb);
    char readout[16];
    if (m <= -100)
        std::snprintf(readout, sizeof readout, "-inf");
    else
        std::snprintf(readout, sizeof readout, "%.1f", m);
    placeText(vg, frame, meterText, readout, x0 + 13.5, y0 - 8, Align::centre);

    // Keep frames coming while left or right still moves.
    bool moving = false;
    for (size_t c = 0; c < 2; ++c)
        moving = moving || meters[c].peakDb > meterStyle.bottomDb ||
                 meters[c].rmsDb > meterStyle.bottomDb;
    if (moving) requestFrame();
    if (advance) {
        // The bars and the readout (up to 5 characters centred over them), for the next
        // frame's damage; the scale left of them stays as it is, and its labels out of the pass.
        metersMoved_ = moving || fresh;
        drawnMeters_ = QelRect{x0 - 2, y0 - 20, 34, H + 24};
    }
}
