/*
 * Turns the unit's snapshots of left, right and cross power into what the scene draws: values per
 * band, warnings, peak holds, an overall correlation and its history. Data enters through pull()
 * or apply(), which derive the bands; runHolds() and pushHistory() then work on those results as
 * time passes. History and beat stamps are rings that advance together, a column at a time, so one
 * index means the same moment in both. A change of layout clears the bands and makes a stored
 * reference inapplicable without deleting it.
 */
#include "AmbritModel.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "HostTime.h"
#include "PXCorrelationExtensionAudioUnit.h"

namespace ostrel::ambrit {

namespace {

constexpr double kSilent = 1e-11;     // a side at or below this power carries nothing
constexpr double kAudible = 1e-10;    // a mean power above this is an active band
constexpr double kPowerFloor = 1e-14;  // -140 dB: where the level and mono loss stop
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// The range check comes before the cast, so a raw value without a view gives none.
std::optional<AmbritView> ambritView(int32_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return AmbritView(raw);
}

AmbritModel::AmbritModel()
    : bands(kAmbritMaxBands), history(kHistoryColumns, kNaN),
      stamps_(new (std::nothrow) QelBeatStamp[kHistoryColumns]) {
    // A failed allocation doesn't stop the model: pushHistory() skips the stamps when the track
    // has no capacity. NaN marks a stamp as having no bar position yet.
    if (stamps_) {
        for (int i = 0; i < kHistoryColumns; ++i) stamps_[size_t(i)].bar = double(kNaN);
        beatTrack.stamps = stamps_.get();
        beatTrack.capacity = kHistoryColumns;
    }
}

AmbritModel::~AmbritModel() = default;

// The clock lastDataTime is taken from; pushHistory() compares its `now` with that, so callers
// must pass a time of the same clock.
double AmbritModel::mediaTime() {
    return ostrel::platform::hostTicksToSeconds(ostrel::platform::hostTime());
}

float AmbritModel::quantity(const AmbritBand& b, AmbritView view) {
    switch (view) {
        case AmbritView::correlation: return b.corr;
        case AmbritView::width: return b.width;
        case AmbritView::balance: return b.balanceDb;
        case AmbritView::monoLoss: return b.monoDb;
    }
    return b.corr;
}

// Works out the quantities from the power of each side and their cross power. With ll = rr = 1 and
// lr = 0, correlation is 0, width 0.5 and mono loss about -3 dB; with lr = 1 they become 1, 0 and
// 0 dB.
void AmbritModel::derive(AmbritBand& b, double ll, double rr, double lr) {
    const double mean = 0.5 * (ll + rr);
    b.levelDb = float(10 * std::log10(std::max(mean, kPowerFloor)));
    const bool leftSilent = ll <= kSilent, rightSilent = rr <= kSilent;
    if (leftSilent && rightSilent) {
        // Only the level is renewed; the other quantities keep their last values, so readers must
        // look at `active` first.
        b.active = false;
        return;
    }
    b.active = mean > kAudible;
    if (leftSilent || rightSilent) {
        // One side alone: nothing to correlate; the signal sits fully on the other side.
        b.corr = 0;
        // The same figures the formulas below tend to: with rr = 0, mid and side are both ll / 4,
        // half the mean of ll / 2, hence -3 dB. They are set directly because the ratios would
        // divide by zero or take its logarithm.
        b.width = 0.5f;
        b.balanceDb = ll > rr ? -40.0f : 40.0f;
        b.monoDb = -3;
        return;
    }
    b.corr = float(std::clamp(lr / std::sqrt(ll * rr), -1.0, 1.0));
    // Powers of (L + R) / 2 and (L - R) / 2. Rounding can push either slightly below zero for
    // nearly identical or opposite sides, so mid is clamped and side tested.
    const double mid = std::max(0.0, (ll + rr + 2 * lr) / 4);
    const double side = (ll + rr - 2 * lr) / 4;
    b.width = side > 0 && side + mid > 0 ? float(side / (side + mid)) : 0.0f;
    b.balanceDb = float(std::clamp(10 * std::log10(rr / ll), -40.0, 40.0));
    b.monoDb = float(std::max(-60.0, 10 * std::log10(std::max(mid, kPowerFloor) / mean)));
}

bool AmbritModel::pull(PXCorrelationExtensionAudioUnit& unit, AmbritView view, float warnBelow) {
    AmbritSnapshot* s = &snap;
    if (!unit.readSnapshot(s)) return false;
    return apply(*s, view, warnBelow);
}

bool AmbritModel::apply(const AmbritSnapshot& snapshot, AmbritView view, float warnBelow) {
    // pull() passes the member itself, which then needs no copy.
    if (&snapshot != &snap) snap = snapshot;
    if (snap.layout != layout) {
        // A rebuilt engine (new layout, or the fresh start after a pause): start over. A stored
        // reference stays but no longer applies.
        layout = snap.layout;
        std::fill(bands.begin(), bands.end(), AmbritBand{});
        // 1 is the highest correlation, so the first settled value takes its place.
        overallMinHold = 1;
        settled = false;
    }
    count = std::clamp(int(snap.bands), 0, kAmbritMaxBands);
    sampleRate = snap.sampleRate;
    if (snap.hops == 0) return true;  // the empty snapshot right after a rebuild

    lastDataTime = mediaTime();
    // The averages count once they have run for the integration time, held between 0.4 and 3 s:
    // 0.1 s waits 0.4 s, 10 s waits 3 s.
    const float trust = snap.tauSeconds > 3 ? 3.0f : std::max(snap.tauSeconds, 0.4f);
    settled = snap.seconds >= trust;

    // The loudest level must be known before any band can be judged, hence two loops. With a
    // maximum of -20 dB, bands at -60 dB or below don't warn.
    float maxLevel = -200;
    for (int i = 0; i < count; ++i) {
        AmbritBand& b = bands[size_t(i)];
        b.lo = snap.edges[i];
        b.hi = snap.edges[i + 1];
        derive(b, snap.ll[i], snap.rr[i], snap.lr[i]);
        if (b.active) maxLevel = std::max(maxLevel, b.levelDb);
    }
    // Bands 40 dB below the loudest are leakage of their neighbours: never a risk of their own.
    const bool warnOn = warnBelow > -0.99f;
    for (int i = 0; i < count; ++i) {
        AmbritBand& b = bands[size_t(i)];
        b.warn = settled && warnOn && b.active && b.levelDb > maxLevel - 40 && b.corr < warnBelow;
        b.value = quantity(b, view);
    }

    AmbritBand broadband;
    derive(broadband, snap.bll, snap.brr, snap.blr);
    overallActive = broadband.active;
    overallLevelDb = broadband.levelDb;
    // Silence keeps the last correlation; overallActive tells whether it is current.
    if (broadband.active) overall = broadband.corr;
    return true;
}

// Raises and lowers the holds with fresh settled data, then lets them fall back towards the value
// once older than holdSeconds. Zero or less removes the band holds, and infinity keeps them from
// falling. Returns whether a hold fell, not whether a new peak was set.
bool AmbritModel::runHolds(float dt, float holdSeconds, float fall, float range, bool fresh) {
    const float step = range * fall * dt;
    const bool falls = std::isfinite(holdSeconds);
    bool moved = false;
    for (int i = 0; i < count; ++i) {
        AmbritBand& b = bands[size_t(i)];
        if (holdSeconds <= 0 || (!b.active && std::isnan(b.holdHi))) {
            b.holdHi = b.holdLo = kNaN;
            continue;
        }
        if (fresh && b.active && settled) {
            // An equal value counts as a new peak, so a steady signal keeps renewing the hold's
            // age.
            if (std::isnan(b.holdHi) || b.value >= b.holdHi) {
                b.holdHi = b.value;
                b.ageHi = 0;
            }
            if (std::isnan(b.holdLo) || b.value <= b.holdLo) {
                b.holdLo = b.value;
                b.ageLo = 0;
            }
        }
        b.ageHi += dt;
        b.ageLo += dt;
        if (!falls) continue;
        if (b.ageHi > holdSeconds && b.holdHi > b.value) {
            b.holdHi = std::max(b.value, b.holdHi - step);
            moved = true;
        }
        if (b.ageLo > holdSeconds && b.holdLo < b.value) {
            b.holdLo = std::min(b.value, b.holdLo + step);
            moved = true;
        }
    }
    if (fresh && overallActive && settled && overall <= overallMinHold) {
        overallMinHold = overall;
        overallHoldAge = 0;
    }
    overallHoldAge += dt;
    if (falls && overallHoldAge > std::max(holdSeconds, 0.5f) && overall > overallMinHold) {
        // Correlation spans 2, from -1 to 1, which takes the place of `range` here.
        overallMinHold = std::min(overall, overallMinHold + 2 * fall * dt);
        moved = true;
    }
    return moved;
}

bool AmbritModel::pushHistory(double now, const QelBeatTransport& transport, bool frozen) {
    const int64_t column = int64_t(std::floor(now * kColumnsPerSecond));
    // The first call writes a single column instead of filling in all the time before it.
    if (historyColumn < 0) historyColumn = column - 1;
    if (historyColumn >= column) return false;
    if (frozen) {
        historyColumn = column;  // the frozen stretch is never filled in
        return false;
    }
    // More than a ring's worth would only overwrite itself.
    const int64_t n = std::min<int64_t>(column - historyColumn, kHistoryColumns);
    // A stall adds its columns at once, all with the value of now.
    const float value =
        now - lastDataTime < 0.5 && overallActive && settled ? overall : kNaN;
    const bool moving =
        transport.source != 0 && transport.playing != 0 && transport.barsPerSecond > 0;
    // Anything outside 1 to 64 becomes 4, which also keeps the value within int8_t.
    auto meter = [](int32_t v) { return int8_t(v >= 1 && v <= 64 ? v : 4); };
    const int8_t numerator = meter(transport.numerator);
    const int8_t denominator = meter(transport.denominator);
    for (int64_t c = column - n + 1; c <= column; ++c) {
        const double t = double(c) / kColumnsPerSecond;
        history[size_t(historyTotal % kHistoryColumns)] = value;
        if (beatTrack.capacity != 0) {
            QelBeatStamp& s = beatTrack.stamps[beatTrack.total & (beatTrack.capacity - 1)];
            // Extrapolates from the last known position: bar 8 at 10 s and half a bar a second
            // gives 8.05 at 10.1 s. The clamp limits the reach to a quarter second either way, and
            // a transport not updated for over half a second gives no position.
            s.bar = !moving || t - transport.updated > 0.5
                        ? double(kNaN)
                        : transport.bar + transport.barsPerSecond *
                                              std::clamp(t - transport.seconds, -0.25, 0.25);
            s.numerator = numerator;
            s.denominator = denominator;
            beatTrack.total += 1;
        }
        historyTotal += 1;
    }
    historyColumn = column;
    return true;
}

// Inactive bands are stored as NaN, which referenceValue() reports as none. Layout and view are
// kept along with the values, since an index means another band, or another unit, under different
// ones.
void AmbritModel::captureReference(AmbritView view) {
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        values[size_t(i)] = bands[size_t(i)].active ? bands[size_t(i)].value : kNaN;
    reference = std::move(values);
    referenceLayout = layout;
    referenceView = view;
}

std::optional<float> AmbritModel::referenceValue(int index, AmbritView view) const {
    if (!reference || referenceLayout != layout || view != referenceView) return std::nullopt;
    if (index < 0 || size_t(index) >= reference->size()) return std::nullopt;
    const float v = (*reference)[size_t(index)];
    if (std::isnan(v)) return std::nullopt;
    return v;
}

// Recomputes from the quantities already derived, so it needs no new snapshot. The holds go
// because they are in the old view's unit.
void AmbritModel::setView(AmbritView view) {
    for (int i = 0; i < count; ++i) {
        AmbritBand& b = bands[size_t(i)];
        b.value = quantity(b, view);
        b.holdHi = b.holdLo = kNaN;
    }
}

void AmbritModel::resetHolds() {
    for (int i = 0; i < count; ++i) bands[size_t(i)].holdHi = bands[size_t(i)].holdLo = kNaN;
    overallMinHold = overallActive ? overall : 1;
}

}  // namespace ostrel::ambrit
