#pragma once
// Bar, beat and subdivision lines with bar numbers behind a panel's scrolling history display.
//
// The display produces one column per fixed time step; the grid stamps each new column with the
// bar position the transport had at that column's time, and draws a line wherever the position
// crosses a bar, beat or subdivision between neighbouring columns. The transport is the host's
// or the MIDI clock's reading of the QelBeatShared record in KMPanelCallbacks.beat, chosen by
// view options 911 (grid: Auto, Bars, Beats, Off) and 912 (source: Auto, Host, MIDI Clock).
//
// A panel keeps one grid per display (PanelContext::local) and, each frame, calls begin(), then
// stamp() when its history advanced, then draw(). The ring of 8192 stamps (128 KiB) is allocated
// once, at construction; nothing else allocates. Mode Off still stamps, so switching the grid on
// again shows the past. Main thread only; the beat record is read through its sequence count.
#include <cstdint>

#include "QelBeat.h"
#include "QelBeatHistory.h"
#include "nanovg.h"

namespace ostrel::app::panels {

struct PanelContext;

class PanelBeatGrid {
public:
    static constexpr int64_t kCapacity = 8192;
    static constexpr int kMaxLabels = 64;
    static constexpr double kStaleSeconds = 0.5;  // a reading older than this counts as absent

    PanelBeatGrid();
    // A ring of `capacity` stamps (a power of two up to 2^31); a ring that cannot be had leaves
    // capacity 0, and the grid then stamps and draws nothing.
    explicit PanelBeatGrid(int64_t capacity);
    ~PanelBeatGrid();
    PanelBeatGrid(const PanelBeatGrid&) = delete;
    PanelBeatGrid& operator=(const PanelBeatGrid&) = delete;

    // Chooses this frame's transport and takes the time (the host clock).
    void begin(const PanelContext& ctx);
    // Stamps every column from the last one stamped up to count - 1; `count` is the display's
    // running number of columns, `columnSeconds` the time one column covers. A count that went
    // back, or jumped ahead by more than half the ring, clears what was skipped and stamps only
    // the newest column.
    void stamp(long long count, double columnSeconds);
    // Draws the grid for the `columns` columns ending at column `newest`, which lies at
    // x = xNewest, each older column `columnWidth` further left; lines from top to top + height
    // between minX and maxX; lineWidth 0 or less means 0.5. Bar numbers at labelY when `labels`.
    void draw(NVGcontext* vg, long long newest, long long columns, double xNewest,
              double columnWidth, float minX, float maxX, float top, float height, float lineWidth,
              const NVGcolor& lineColor, float labelY, const NVGcolor& labelColor, bool labels);

    const QelBeatTrack& track() const { return track_; }
    const QelBeatTransport& transport() const { return transport_; }
    bool playing() const { return transport_.playing != 0; }
    int32_t mode() const { return mode_; }  // 0 Auto, 1 Bars, 2 Beats, 3 Off
    double now() const { return now_; }
    float foldLeft() const { return foldLeft_; }
    float foldRight() const { return foldRight_; }

private:
    QelBeatTrack track_{};
    QelBeatTransport transport_{};
    double now_ = 0;
    int32_t mode_ = 0;
    float foldLeft_ = 0, foldRight_ = 0;  // a vertical hinge band in design units
    QelBeatLabel labels_[kMaxLabels] = {};
    int labelCount_ = 0;

    QelBeatStamp& at(int64_t column) {
        return track_.stamps[uint64_t(column) & (track_.capacity - 1)];
    }
    const QelBeatStamp& at(int64_t column) const {
        return track_.stamps[uint64_t(column) & (track_.capacity - 1)];
    }
};

}  // namespace ostrel::app::panels
