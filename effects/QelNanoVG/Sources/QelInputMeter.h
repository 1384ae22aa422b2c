#pragma once
// A two- or four-channel (left, right, mid, side) input meter for scenes that draw directly
// with nanovg: linear peak and RMS values are fed from the audio side in the scene's tick, and
// each draw applies fall and hold ballistics and draws the bars, an optional dB scale and a
// numeric readout of the held peak. Clicking the bars resets the holds and clip lamps. Keep
// asking for frames while animating() is true. Main thread only.
#include <array>
#include <optional>
#include <vector>

#include "QelMeter.h"
#include "QelNanoScene.h"
#include "QelNanoUI.h"

class QelInputMeter {
public:
    // The styles' colours are fixed; `tint` does not change them.
    QelInputMeter(NVGcolor tint, float topDb, float bottomDb);

    // Linear values, one per channel (4 values in both lists show mid and side). Peaks fed
    // between two draws are merged (the higher wins); RMS values are the latest.
    void feed(const std::vector<float>& peak, const std::vector<float>& rms);

    // True while a shown bar still has to move.
    bool animating() const;

    // Draws into `rect`. `font` < 0 draws no text; `buttonID` is the widget id of the bars.
    void draw(NVGcontext* vg, const QelRect& rect, const QelNanoFrame& frame, QelNanoUI& ui,
              int font, int buttonID, bool scaleLabels);

    std::array<QelMeterChannel, 4> channels;  // left, right, mid, side
    QelMeterStyle style;                      // left and right bars
    QelMeterStyle midStyle;
    QelMeterStyle sideStyle;
    struct Feed {
        std::vector<float> peak, rms;
    };
    std::optional<Feed> pending;  // linear values fed since the last draw
    double lastTime = 0;          // media time of the last draw, seconds
    bool hasMidSide = false;
    float holdSeconds = 0;  // a hold mark starts to fall after this; 0: it never falls by itself
    float fallDbPerSecond = 24;

private:
    void applyBallistics();
};
