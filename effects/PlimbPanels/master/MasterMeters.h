#pragma once
// The master panel's meters: eight level meters (input L, R, M, S and output L, R, M, S) with
// falling peaks and RMS, peak holds and clip lamps, a gain-reduction column with its own hold, a
// dB scale between the input and output groups, hold read-outs and, in the narrow layout, a switch
// between the L/R and M/S pairs. The panel calls update() once per frame, then draw(), and keeps
// asking for frames while animating(). Main thread only.
#include "KMMasterPanel.h"
#include "PanelContext.h"
#include "QelMeter.h"

namespace ostrel::app::panels::master {

// The bars draw() shows in each group: all four, L and R only, or M and S only.
enum Pairs : int32_t { allPairs = 0, leftRight = 1, midSide = 2 };

class MasterMeters {
public:
    static constexpr int kMeters = 8;  // input L R M S, output L R M S
    static constexpr float kFloorDb = -120;
    static constexpr double kMaxStep = 0.25;     // seconds one update advances at most
    static constexpr double kHoldSeconds = 2.0;  // before a hold starts to fall

    // Advances the model by one frame: readings from the insert meter (L/R, gain reduction) and
    // the panel data (M/S; they fall without it); `fallDbPerSecond` is the peak fall rate, RMS
    // falls at half and holds at a quarter of it.
    void update(const PluginInstance::InsertMeter& meter, const KMMasterPanelData* data, double now,
                float fallDbPerSecond, bool holdForever);
    void draw(NVGcontext* vg, const ui::Rect& rect, const QelMeterStyle& style, Pairs pairs,
              float grRangeDb, NVGcolor grColor, NVGcolor accentText, NVGcolor text,
              NVGcolor highlight, float designPerPoint);
    // A peak or RMS above the style's bottom, or a gain reduction still shown.
    bool animating(const QelMeterStyle& style) const;
    // Holds take their peaks, clip lamps go off, the reduction hold takes the display value.
    void reset();

    const QelMeterChannel& channel(int index) const { return channels_[index]; }
    float grDisplay() const { return grDisplay_; }
    float grHold() const { return grHold_; }
    // The L/R | M/S switch of the last draw (all zero when none was drawn).
    const ui::Rect& switchRect() const { return switchRect_; }

private:
    QelMeterChannel channels_[kMeters] = {};
    float grDisplay_ = 0, grHold_ = 0;  // positive dB of reduction
    double last_ = 0;
    bool hasLast_ = false;
    bool initialised_ = false;
    ui::Rect switchRect_;
};

}  // namespace ostrel::app::panels::master
