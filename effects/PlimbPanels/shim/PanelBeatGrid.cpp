/*
 * Turns transport readings into positions stored per display column, then into grid lines found by
 * comparing neighbouring columns. begin() settles the clock time and the transport that stamp()
 * writes into the ring, and draw() works from the ring alone, so past columns keep the tempo and
 * signature they were stamped with. Columns are numbered by a running count and masked into the
 * ring, and track_.total is one past the newest stamped column. A NaN position marks a column
 * without one.
 */
#include "PanelBeatGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "HostTime.h"
#include "PanelContext.h"
#include "PanelTheme.h"

namespace ostrel::app::panels {

namespace {

// NaN fails every ordered comparison, so a column without a position drops out of the speed
// average in draw() without a separate test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxTicksPerColumn = 64;

bool fresh(const QelBeatTransport& t, double now) {
    return t.source != 0 && now - t.updated < PanelBeatGrid::kStaleSeconds;
}

// The smallest power of two from `from` up (at most 4096) whose multiple of `pixelsPerBar`
// reaches `reach`.
long long powerStep(long long from, double pixelsPerBar, double reach) {
    // With 1.5 units per bar and a reach of 4, a start of 2 gives 3 units, which is too few, so
    // the result is 4 (6 units).
    long long step = from;
    while (step < 4096 && double(step) * pixelsPerBar < reach) step *= 2;
    return step;
}

// Also right for bars before zero, since -4 % 4 is 0.
bool multipleOf(long long k, long long step) { return step <= 1 || k % step == 0; }

}  // namespace

PanelBeatGrid::PanelBeatGrid() : PanelBeatGrid(kCapacity) {}

PanelBeatGrid::PanelBeatGrid(int64_t capacity) {
    // at() masks the column number with capacity - 1, which wraps correctly only for a power of
    // two.
    const bool usable =
        capacity > 0 && capacity <= (int64_t(1) << 31) && (capacity & (capacity - 1)) == 0;
    void* ring = usable ? std::calloc(size_t(capacity), sizeof(QelBeatStamp)) : nullptr;
    track_.stamps = static_cast<QelBeatStamp*>(ring);
    track_.capacity = ring ? uint32_t(capacity) : 0;
    track_.total = 0;
    // Zeroed memory would read as a real position at the start of bar 0, so each slot is marked
    // empty.
    for (uint32_t i = 0; i < track_.capacity; ++i) track_.stamps[i] = QelBeatStamp{kNaN, 4, 4};
    transport_ = qel_beat_empty_reading();
}

PanelBeatGrid::~PanelBeatGrid() { std::free(track_.stamps); }

void PanelBeatGrid::begin(const PanelContext& ctx) {
    mode_ = int32_t(std::clamp(std::trunc(double(ctx.viewOption(911, 0)) + 0.5), 0.0, 3.0));
    // 0 lets both readings compete, 1 admits only the host and 2 or more only the MIDI clock.
    const int source = int(std::trunc(double(ctx.viewOption(912, 0)) + 0.5));
    now_ = qel_beat_host_seconds(platform::hostTime());

    const KMPanelCallbacks* cb = ctx.callbacks;
    foldLeft_ = foldRight_ = 0;
    if (cb && cb->foldRight > cb->foldLeft && ctx.scale > 0) {
        foldLeft_ = cb->foldLeft / ctx.scale;
        foldRight_ = cb->foldRight / ctx.scale;
    }

    // Reset first, so a frame without a beat record does not keep the previous frame's transport.
    transport_ = qel_beat_empty_reading();
    if (!cb || !cb->beat) return;
    const QelBeatTransport empty = qel_beat_empty_reading();
    const QelBeatTransport host = source <= 1 ? qel_beat_read_slot(&cb->beat->host) : empty;
    const QelBeatTransport midi = source != 1 ? qel_beat_read_slot(&cb->beat->midi) : empty;
    const bool hostFresh = fresh(host, now_), midiFresh = fresh(midi, now_);
    // A playing source wins over a stopped one, and the host wins a tie. A stopped host therefore
    // gives way to a running MIDI clock, but is still preferred when neither plays.
    if (hostFresh && host.playing)
        transport_ = host;
    else if (midiFresh && midi.playing)
        transport_ = midi;
    else if (hostFresh)
        transport_ = host;
    else if (midiFresh)
        transport_ = midi;
}

void PanelBeatGrid::stamp(long long count, double columnSeconds) {
    const int64_t capacity = int64_t(track_.capacity);
    if (capacity <= 0) return;
    int64_t total = int64_t(track_.total);
    // With 8192 slots, total 100 and count 5000, the jump of 4900 exceeds 4096: columns 100 to
    // 4998 become NaN and only 4999 is stamped. After a step back, everything the ring can hold
    // before the new end is cleared, because those slots belong to the old numbering.
    if (count < total || count - total > capacity / 2) {
        const int64_t end = std::max<int64_t>(count, 1) - 1;
        const int64_t start = total >= end ? std::max<int64_t>(0, end - capacity)
                                           : std::max({int64_t(0), total, end - capacity});
        for (int64_t c = start; c < end; ++c) at(c).bar = kNaN;
        total = end;
    }
    const QelBeatTransport& t = transport_;
    const bool moving = t.source != 0 && t.playing != 0 && t.barsPerSecond > 0;
    const int8_t num = t.numerator >= 1 && t.numerator <= 64 ? int8_t(t.numerator) : 4;
    const int8_t den = t.denominator >= 1 && t.denominator <= 64 ? int8_t(t.denominator) : 4;
    for (int64_t c = total; c < count; ++c) {
        // The newest column lies at now_ and older ones behind it: three new columns of 0.01 s get
        // now - 0.02, now - 0.01 and now. A reading of bar 8 at 0.5 bars per second puts a column
        // 0.1 s after it at 8.05.
        const double columnTime = now_ - double(count - 1 - c) * columnSeconds;
        QelBeatStamp& s = at(c);
        // A reading is never extrapolated more than a quarter second from where it holds, and a
        // stale one gives no position at all.
        s.bar = moving && columnTime - t.updated <= kStaleSeconds
                    ? t.bar + std::clamp(columnTime - t.seconds, -0.25, 0.25) * t.barsPerSecond
                    : kNaN;
        s.numerator = num;
        s.denominator = den;
        total = c + 1;
    }
    track_.total = uint64_t(total);
}

void PanelBeatGrid::draw(NVGcontext* vg, long long newest, long long columns, double xNewest,
                         double columnWidth, float minX, float maxX, float top, float height,
                         float lineWidth, const NVGcolor& lineColor, float labelY,
                         const NVGcolor& labelColor, bool labels) {
    labelCount_ = 0;
    const int64_t capacity = int64_t(track_.capacity), total = int64_t(track_.total);
    if (mode_ == 3 || capacity == 0 || total == 0 || !(columnWidth > 0)) return;
    // Columns not yet stamped and columns already overwritten in the ring are left out. The column
    // at lo serves only as the left neighbour of the next one, so at least two are needed.
    const int64_t hi = std::min<int64_t>(newest, total - 1);
    const int64_t lo = std::max({int64_t(0), hi - int64_t(columns) + 1, total - capacity});
    if (hi <= lo) return;

    // Speed: the mean step between neighbouring columns that moved forward by less than half a
    // bar; the time signature of the newest such pair.
    double sum = 0;
    int pairs = 0;
    int numerator = 4, denominator = 4;
    for (int64_t i = hi; i > lo; --i) {
        const double d = at(i).bar - at(i - 1).bar;
        // Written as a negated test so that a NaN difference is skipped too.
        if (!(d >= 0 && d < 0.5)) continue;
        if (pairs == 0) {
            numerator = at(i).numerator ? at(i).numerator : 4;
            denominator = at(i).denominator;
        }
        sum += d;
        ++pairs;
    }
    if (pairs == 0) return;
    // For columns 1 unit wide and a mean step of 0.01 bar, a bar is 100 units and a beat in 4/4 is
    // 25.
    const double perBar = columnWidth / (sum / pairs);  // P, units per bar
    const double perBeat = perBar / numerator;           // Q

    // Levels.
    bool beats = false;
    int subdivisions = 1;
    if (mode_ == 2) {
        beats = perBeat >= 3;
    } else if (mode_ == 0 && perBeat >= 6) {
        beats = true;
        // A beat splits only while its parts stay at least 12 units wide: 25 units allow two parts
        // (12.5) but not four (6.25).
        subdivisions = perBeat / 4 >= 12 ? 4 : (perBeat / 2 >= 12 ? 2 : 1);
        // Beats that are already eighths split at most in two, and sixteenths not at all.
        if (denominator >= 16)
            subdivisions = 1;
        else if (denominator >= 8)
            subdivisions = std::min(subdivisions, 2);
    }

    // Thinning: every bar line only while bars are at least 4 units apart, numbers 28 apart.
    const long long barStep = perBar >= 4 ? 1 : powerStep(2, perBar, 4);
    // Starting from barStep keeps every numbered bar on a bar that also gets a line.
    const long long labelStep = powerStep(barStep, perBar, 28);

    const float w = lineWidth > 0 ? lineWidth : 0.5f;
    const long long ticksPerBar = (long long)numerator * subdivisions;
    // Moves each channel three quarters of the way to white, so 0.2 becomes 0.8.
    const auto lightened = [&](float alpha) {
        return nvgRGBAf(1 - 0.25f * (1 - lineColor.r), 1 - 0.25f * (1 - lineColor.g),
                        1 - 0.25f * (1 - lineColor.b), alpha);
    };

    enum Level { subdivision = 0, beat = 1, bar = 2 };
    // One path per level, faintest first, so bar lines are painted over the finer ones.
    for (int pass = subdivision; pass <= bar; ++pass) {
        if (pass == subdivision && subdivisions < 2) continue;
        if (pass == beat && !beats) continue;
        int lines = 0;
        nvgBeginPath(vg);
        // k counts bars from zero while the label shows k + 1. A label is noted even when its line
        // falls outside minX..maxX; the loop at the end decides whether it fits.
        const auto line = [&](double x, long long k) {
            if (minX <= x && x <= maxX - w / 2) {
                nvgRect(vg, float(x) - w / 2, top, w, height);
                ++lines;
            }
            if (pass == bar && labels && labelCount_ < kMaxLabels && multipleOf(k, labelStep))
                labels_[labelCount_++] = {float(x), int32_t(k + 1)};
        };
        for (int64_t i = hi; i > lo; --i) {
            const double x = xNewest - double(hi - i) * columnWidth;
            // A crossing lies at most one column width left of its column, so nothing from here on
            // can reach minX.
            if (x < minX - columnWidth) break;
            const double B = at(i).bar, Pb = at(i - 1).bar;
            if (std::isnan(B)) continue;
            // Covers a start after an empty column, a step back and a leap of half a bar or more.
            // There is no path to interpolate along, so a start at 4.01 draws the line of bar 5 at
            // the column itself.
            if (std::isnan(Pb) || Pb - 1e-6 > B || B - Pb >= 0.5) {
                // A jump: a bar line only where the new position starts on a bar.
                const double k = std::floor(B);
                if (pass == bar && B - k < 0.02 && multipleOf((long long)k, barStep))
                    line(x, (long long)k);
                continue;
            }
            if (Pb >= B) continue;
            // Ticks are taken after Pb up to and including B, so one that falls exactly on a
            // column is not drawn again by the next. With 8 ticks per bar, 2.24 to 2.26 gives only
            // tick 18, the beat at 2.25, placed half a column left of x. The 1e-9 absorbs rounding
            // just below a whole tick.
            const long long first = (long long)std::floor(Pb * double(ticksPerBar) + 1e-9) + 1;
            const long long last = (long long)std::floor(B * double(ticksPerBar) + 1e-9);
            for (long long t = first; t <= last && t < first + kMaxTicksPerColumn; ++t) {
                // The second modulo keeps ticks before bar zero in range: -1 of 8 becomes 7.
                const long long inBar = ((t % ticksPerBar) + ticksPerBar) % ticksPerBar;
                const int level = inBar == 0 ? bar : (inBar % subdivisions == 0 ? beat : subdivision);
                if (level != pass) continue;
                const double u = double(t) / double(ticksPerBar);
                const long long k = (long long)std::floor(u + 1e-9);
                if (pass == bar && !multipleOf(k, barStep)) continue;
                line(x - (B - u) * columnWidth / (B - Pb), k);
            }
        }
        if (lines > 0) {
            nvgFillColor(vg, lightened(pass == subdivision ? 0.07f : pass == beat ? 0.16f : 0.4f));
            nvgFill(vg);
        }
    }

    for (int i = 0; i < labelCount_; ++i) {
        const QelBeatLabel& l = labels_[i];
        const float lx = l.x + 3;
        // Estimated from the digit count, to keep numbers clear of the right edge and off the
        // hinge band.
        const float width = l.bar < 10 ? 6.f : (l.bar < 100 ? 12.f : 18.f);
        if (lx + width + 4 > maxX || lx < minX) continue;
        if (foldRight_ > foldLeft_ && lx < foldRight_ && lx + width > foldLeft_) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%d", int(l.bar));
        theme::text(vg, text, lx, labelY, 9.5f, false, labelColor, NVG_ALIGN_LEFT | NVG_ALIGN_TOP, 0);
    }
}

}  // namespace ostrel::app::panels
