#pragma once
// The scope's scene for the vector view host. Every display tick reads the tap ring's new bins at
// the pace the audio produced them and folds them into one column per pixel of a sweep running
// left to right: one sweep is a span of beats when the audio carries a musical position, or of
// seconds otherwise; past the end of the span the sweep wraps and the finished one becomes the
// previous sweep. Also keeps the level meters and draws panes, meters, controls and the beat grid.
// Silence read while every sweep is blank asks for no frame: at rest the scope draws nothing.
//
// Main thread only. The tap is the one thing shared with the render thread, read through
// OscTapWrittenBins and OscTapBinAt.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AUParameters.h"
#include "OscTap.h"
#include "QelBeatHistory.h"
#include "QelMeter.h"
#include "QelNanoScene.h"
#include "QelNanoText.h"

class QelNanoFrameLoop;

class OscelotScene : public QelNanoScene {
public:
    // One sweep of one channel: the display levels of each column.
    struct Pass {
        std::vector<float> rms, top, bottom;
        void clear();
        void resize(int columns);
    };
    // The running accumulation of one column of one channel.
    struct Acc {
        float sum = 0, maxV = 0, minV = 0;
        bool any = false;
        // The display levels (rms, top, bottom) over `frames` frames, each 0 ... 1 on a 50 dB
        // scale (0 at −50 dB and below, 1 above −1 dB).
        std::array<float, 3> levels(float frames) const;
    };
    struct Span {
        const char* label;
        double bars;  // synced spans: bars; free spans: seconds
    };

    static const std::array<Span, 5>& spans();
    static const std::array<Span, 5>& freeSpans();
    static NVGcolor edgeColor() { return nvgRGBAf(0.18f, 0.2f, 0.2f, 1); }
    static const std::array<const char*, 10>& digitStrings();

    OscelotScene();
    ~OscelotScene() override;

    // --- Wiring (the scope view) ---
    const std::shared_ptr<OscelotTap>& tap() const { return tap_; }
    void setTap(std::shared_ptr<OscelotTap> tap) { tap_ = std::move(tap); }
    const std::shared_ptr<ostrel::au::AUParameter>& splitParameter() const {
        return splitParameter_;
    }
    void setSplitParameter(std::shared_ptr<ostrel::au::AUParameter> p);
    const std::shared_ptr<ostrel::au::AUParameter>& gridParameter() const { return gridParameter_; }
    void setGridParameter(std::shared_ptr<ostrel::au::AUParameter> p) {
        gridParameter_ = std::move(p);
    }
    // The host view, while attached and alive.
    QelNanoFrameLoop* view() const;
    // setNeedsFrame() on the host view, when there is one.
    void requestFrame();

    void clearPasses();
    // No column of any sweep shows a level.
    bool passesBlank() const;
    void consume(const OscTapBin& bin);
    void meterConsume(const OscTapBin& bin, double sampleRate);

    // --- QelNanoScene ---
    void attach(QelNanoFrameLoop& view) override;
    void contextCreated(NVGcontext* vg, QelNanoFrameLoop& view) override;
    void contextWillBeDestroyed(NVGcontext* vg) override;
    void layout(QelNanoFrameLoop& view, const QelNanoFrame& frame) override;
    bool tick(QelNanoFrameLoop& view) override;
    bool tick();  // the same without a view argument
    void draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) override;
    // While the sweep runs, a frame changes the columns written since the last one, the write
    // head's old and new place and the bar numbers it passes, and the meters while they move;
    // anything else (a wrap, a new span or layout, the controls) repaints the whole view.
    int frameDamage(const QelNanoFrame& frame, QelRect* rects, int capacity) override;

    void drawPane(NVGcontext* vg, const QelNanoFrame& frame, const QelRect& rect,
                  const Pass& current, const Pass& previous, const double* fullWidth);
    void drawBeatGrid(NVGcontext* vg, const QelNanoFrame& frame, const QelRect& rect,
                      double playheadX);
    void drawMeters(NVGcontext* vg, const QelNanoFrame& frame, const QelRect& rect, QelNanoUI& ui);

    // One layer of a sweep in colour c: each run of lit columns (litA or litB above 0) filled from
    // the centre line cy out to a(k)·hh above and b(k)·hh below, column k at left + k/p. Only
    // what falls between x0 and x1 is handed to nanovg; the pixels there are those of the whole
    // layer.
    static void drawSweepLayer(NVGcontext* vg, const float* a, const float* b, const float* litA,
                               const float* litB, int n, double left, double cy, double hh,
                               double p, NVGcolor c, double x0, double x1);
    // A line w or h one device pixel thin, alone in its fill (in the current fill colour), looking
    // as it does among others in one fill.
    static void hairline(NVGcontext* vg, double x, double y, double w, double h);

    // Text placement shared by the drawing: `text` anchored at x (left, centre or right) with its
    // line centred on yc, on whole pixels and moved off the hinge.
    enum class Align { left, centre, right };
    void placeText(NVGcontext* vg, const QelNanoFrame& frame, QelNanoText& text,
                   const std::string& string, double x, double yc, Align align);

    // The part of the view the pass being drawn repaints, in points, or null for all of it. A
    // frame of damage is drawn once per rectangle, and a pass hands nanovg only what reaches its
    // rectangle: each call costs the software rasteriser its vertices wherever it lands.
    QelRect clip = QelRect::null();
    // Whether a call within these bounds (its smoothing included) reaches the pass's pixels.
    bool reaches(double x, double y, double w, double h) const {
        return clip.isNull() || clip.intersects(QelRect{x, y, w, h}.insetBy(-2, -2));
    }
    bool reaches(const QelRect& r) const { return reaches(r.x, r.y, r.width, r.height); }

    // --- State (public for the drawing parts and tests) ---
    int spanIndex = 2;
    bool hostTimed = true;
    double reservedBottomTrailing = 0;
    uint64_t readIndex = 0;
    bool synced = false;
    uint64_t lastWritten = 0;
    double lastTick = 0;
    double chunk = 0;
    double accReveal = 0;
    int columns = 0;
    Pass current, previous, currentR, previousR;
    int currentEnd = 0;
    bool hasPrevious = false;
    double windowBeats = 0;
    double lastPhase = -1;
    double lastBinBeat = NAN;
    int accColumn = -1;
    Acc acc, accR;
    float accFrames = 0;
    bool split = false;
    bool stereo = true;
    int32_t gridMode = 0;
    double gridBeatsPerBar = 4;
    std::array<QelBeatLabel, 32> gridLabels{};
    QelNanoText barText, titleText, subtitleText, titleSmallText, buttonText, buttonSmallText,
        splitOnSmallText, splitOnText, tagText;
    std::string subtitle = "Waveform visualization plugin";
    QelNanoText meterText;
    std::array<QelMeterChannel, 4> meters{};
    bool metersReady = false;
    std::array<float, 4> meterPeak{};
    std::array<float, 4> meterMs{};
    bool meterFresh = false;
    double lastMeterTime = 0;
    QelMeterStyle meterStyle;
    std::array<QelMeterStyle, 4> meterStyles;

    std::array<QelNanoText*, 10> allTexts();

    // The current media time in seconds (the host clock; tests install a manual one).
    static double mediaTime();

private:
    void writeColumn(int column);
    bool shownBlank_ = false;  // the last frame asked for showed blank sweeps
    void markColumn(int column) {
        dirtyLo_ = std::min(dirtyLo_, column);
        dirtyHi_ = std::max(dirtyHi_, column);
    }
    // What the last drawn frame showed, for the next frame's damage.
    bool wholeDamage_ = true;               // something beyond the sweep and the meters changed
    int dirtyLo_ = 1 << 30, dirtyHi_ = -1;  // columns written since
    double drawnHeadX_ = 0;                 // the write head's x
    QelRect drawnSweep_{};                  // the panes' extent
    QelRect drawnMeters_{};                 // the meters' extent
    bool metersMoved_ = false;              // they still fell or rose in it
    void startColumn(int column, const OscTapBin& bin);
    void addBin(const OscTapBin& bin);

    std::shared_ptr<OscelotTap> tap_;
    std::shared_ptr<ostrel::au::AUParameter> splitParameter_, gridParameter_;
    QelNanoFrameLoop* view_ = nullptr;
    std::weak_ptr<void> viewAlive_;
    // Widget states of the controls, kept across frames like the view's own.
    std::array<QelNanoUI::WidgetState, 5> spanStates_{};
    QelNanoUI::WidgetState splitState_{}, meterState_{};
};
