// The scope scene's state, pacing of the reading and folding of bins into sweep columns.
#include "OscelotScene.h"

#include <algorithm>

#include "HostTime.h"
#include "QelNanoFrameLoop.h"
#include "QelNanoVGFonts.h"

namespace {

// An Avenir face at `size`, else the system face of the fallback size and the same weight.
QelFont avenir(double size, QelFontWeight weight, double fallbackSize) {
    return QelAvenir::font(weight, false, size, fallbackSize);
}

QelFont digits(double size, QelFontWeight weight) {
    return QelAvenir::digits(size, weight, false, true);
}

NVGcolor white(float alpha) { return nvgRGBAf(1, 1, 1, alpha); }
NVGcolor accent() { return nvgRGBA(250, 215, 60, 255); }

}  // namespace

// --- Tables ------------------------------------------------------------------------------------

const std::array<OscelotScene::Span, 5>& OscelotScene::spans() {
    static const std::array<Span, 5> t = {
        {{"1/4", 0.25}, {"1/2", 0.5}, {"Bar", 1}, {"2B", 2}, {"4B", 4}}};
    return t;
}

const std::array<OscelotScene::Span, 5>& OscelotScene::freeSpans() {
    static const std::array<Span, 5> t = {
        {{"20ms", 0.02}, {"0.1s", 0.1}, {"0.5s", 0.5}, {"1s", 1}, {"2s", 2}}};
    return t;
}

const std::array<const char*, 10>& OscelotScene::digitStrings() {
    static const std::array<const char*, 10> t = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    return t;
}

// --- Passes and accumulations ------------------------------------------------------------------

void OscelotScene::Pass::clear() {
    std::fill(rms.begin(), rms.end(), 0.0f);
    std::fill(top.begin(), top.end(), 0.0f);
    std::fill(bottom.begin(), bottom.end(), 0.0f);
}

void OscelotScene::Pass::resize(int n) {
    rms.assign(size_t(n), 0.0f);
    top.assign(size_t(n), 0.0f);
    bottom.assign(size_t(n), 0.0f);
}

// --- Life --------------------------------------------------------------------------------------

OscelotScene::OscelotScene()
    : barText("bar", digits(10, QelFontWeight::medium), white(0.55f)),
      titleText("title", avenir(45, QelFontWeight::medium, 45), white(0.3f)),
      subtitleText("subtitle", avenir(15, QelFontWeight::medium, 15), white(0.3f)),
      titleSmallText("titleSmall", avenir(22, QelFontWeight::medium, 22), white(0.3f)),
      buttonText("button", avenir(17.1, QelFontWeight::regular, 18), white(0.5f)),
      buttonSmallText("buttonSmall", avenir(12.4, QelFontWeight::regular, 13), white(0.5f)),
      splitOnSmallText("splitOnSmall", avenir(12.4, QelFontWeight::semibold, 13), accent()),
      splitOnText("splitOn", avenir(15.2, QelFontWeight::semibold, 16), accent()),
      tagText("tag", avenir(12.4, QelFontWeight::bold, 13), accent()),
      meterText("meter", digits(10, QelFontWeight::regular), white(0.55f)),
      meterStyle(qel_meter_style_standard(3, -60)) {
    meterStyles = {meterStyle, meterStyle, meterStyle, qel_meter_style_side(3, -60)};
}

OscelotScene::~OscelotScene() = default;

std::array<QelNanoText*, 10> OscelotScene::allTexts() {
    return {&titleText,   &subtitleText,     &titleSmallText, &buttonText, &buttonSmallText,
            &splitOnText, &splitOnSmallText, &tagText,        &barText,    &meterText};
}

double OscelotScene::mediaTime() {
    return ostrel::platform::hostTicksToSeconds(ostrel::platform::hostTime());
}

QelNanoFrameLoop* OscelotScene::view() const { return viewAlive_.expired() ? nullptr : view_; }

void OscelotScene::requestFrame() {
    if (QelNanoFrameLoop* v = view()) v->setNeedsFrame();
}

void OscelotScene::setSplitParameter(std::shared_ptr<ostrel::au::AUParameter> p) {
    splitParameter_ = std::move(p);
    wholeDamage_ = true;
    split = splitParameter_ && splitParameter_->value() >= 0.5f;
    requestFrame();
}

void OscelotScene::attach(QelNanoFrameLoop& v) {
    view_ = &v;
    viewAlive_ = v.weakToken();
    v.setBackgroundColor(edgeColor());
}

void OscelotScene::contextCreated(NVGcontext*, QelNanoFrameLoop&) {
    // The cached images belonged to a context that no longer exists: forget, do not delete.
    for (QelNanoText* t : allTexts()) t->clear();
}

void OscelotScene::contextWillBeDestroyed(NVGcontext* vg) {
    for (QelNanoText* t : allTexts()) t->release(vg);
}

void OscelotScene::clearPasses() {
    current.clear();
    previous.clear();
    currentR.clear();
    previousR.clear();
    currentEnd = 0;
    hasPrevious = false;
    windowBeats = 0;
    lastPhase = -1;
    lastBinBeat = NAN;
    accColumn = -1;
    acc = Acc{};
    accR = Acc{};
    accFrames = 0;
    wholeDamage_ = true;
    requestFrame();
}

void OscelotScene::layout(QelNanoFrameLoop&, const QelNanoFrame& frame) {
    wholeDamage_ = true;
    const int width = std::max(1, int(std::lround(frame.safe.width * frame.pixelRatio)));
    if (width == columns) return;
    columns = width;
    for (Pass* p : {&current, &previous, &currentR, &previousR}) p->resize(columns);
    clearPasses();
}

// --- Pacing ------------------------------------------------------------------------------------

bool OscelotScene::tick(QelNanoFrameLoop&) { return tick(); }

bool OscelotScene::tick() {
    bool needsFrame = false;
    if (splitParameter_) {
        const bool s = splitParameter_->value() >= 0.5f;
        if (s != split) {
            split = s;
            needsFrame = true;
            wholeDamage_ = true;
        }
    }
    if (gridParameter_) {
        const long g = std::lround(gridParameter_->value());
        if (g != gridMode) {
            gridMode = int32_t(std::clamp<long>(g, 0, 3));
            needsFrame = true;
            wholeDamage_ = true;
        }
    }
    if (!tap_ || !tap_->state()) return needsFrame;
    const OscTapState* state = tap_->state();
    const uint64_t written = OscTapWrittenBins(state);
    const double now = mediaTime();
    if (!synced) {
        // Bins written before the scene attached are never shown.
        readIndex = lastWritten = written;
        lastTick = now;
        chunk = 0;
        synced = true;
        return needsFrame;
    }
    if (written != lastWritten) {
        chunk = std::max(chunk * 0.98, double(written - lastWritten));
        lastWritten = written;
    }
    const double dt = now - lastTick;
    lastTick = now;
    if (written == readIndex) return needsFrame;
    uint64_t backlog = written - readIndex;
    if (backlog > 8192) {
        readIndex = written - 8192;
        backlog = 8192;
    }
    double reveal;
    if (double(backlog) > 2 * chunk + 2) {
        reveal = double(backlog) - chunk;  // catch up, leaving one burst waiting
    } else {
        // The audio rate of bins (one per 8 frames), slightly faster with more than a burst
        // waiting.
        reveal = std::max(8000.0, tap_->sampleRate()) * 0.125 * std::clamp(dt, 0.0, 0.1);
        if (chunk < double(backlog)) reveal *= 1.1;
    }
    reveal += accReveal;
    uint64_t n = uint64_t(std::floor(reveal));
    accReveal = reveal - std::floor(reveal);
    if (n == 0) return needsFrame;
    if (n > backlog) {
        n = backlog;
        accReveal = 0;
    }
    bool sound = false;
    for (uint64_t i = 0; i < n; ++i) {
        const OscTapBin& bin = OscTapBinAt(state, readIndex + i);
        sound = sound || bin.maxL != 0 || bin.minL != 0 || bin.maxR != 0 || bin.minR != 0;
        consume(bin);
    }
    readIndex += n;
    // Silence swept over a blank display changes nothing on screen: no frame, the write head
    // rests where it was last drawn until there is something to show again.
    const bool blank = !sound && passesBlank();
    const bool changed = !(blank && shownBlank_);
    shownBlank_ = blank;
    return changed || needsFrame;
}

bool OscelotScene::passesBlank() const {
    auto zero = [](const std::vector<float>& v) {
        return std::all_of(v.begin(), v.end(), [](float x) { return x == 0; });
    };
    for (const Pass* p : {&current, &previous, &currentR, &previousR})
        if (!zero(p->rms) || !zero(p->top) || !zero(p->bottom)) return false;
    return true;
}

// --- Folding -----------------------------------------------------------------------------------

void OscelotScene::writeColumn(int column) {
    if (column < 0) return;
    const size_t c = size_t(column);
    markColumn(column);
    const auto l = acc.levels(accFrames), r = accR.levels(accFrames);
    if (c < current.rms.size()) {
        current.rms[c] = l[0];
        current.top[c] = l[1];
        current.bottom[c] = l[2];
    }
    if (c < currentR.rms.size()) {
        currentR.rms[c] = r[0];
        currentR.top[c] = r[1];
        currentR.bottom[c] = r[2];
    }
}

static void addTo(OscelotScene::Acc& a, float sumSq, float mx, float mn) {
    a.sum += sumSq;
    if (a.any) {
        a.maxV = std::max(a.maxV, mx);
        a.minV = std::min(a.minV, mn);
    } else {
        a.maxV = mx;
        a.minV = mn;
        a.any = true;
    }
}

void OscelotScene::startColumn(int column, const OscTapBin& bin) {
    accColumn = column;
    accFrames = 0;
    acc = Acc{bin.sumSqL, bin.maxL, bin.minL, true};
    accR = Acc{};
    // The left channel is seeded; the bin's right channel goes in as for any added bin.
    addTo(accR, bin.sumSqR, bin.maxR, bin.minR);
    accFrames += 8;
    writeColumn(accColumn);
    currentEnd = std::max(currentEnd, accColumn + 1);
}

void OscelotScene::addBin(const OscTapBin& bin) {
    addTo(acc, bin.sumSqL, bin.maxL, bin.minL);
    addTo(accR, bin.sumSqR, bin.maxR, bin.minR);
    accFrames += 8;
    writeColumn(accColumn);
    currentEnd = std::max(currentEnd, accColumn + 1);
}

void OscelotScene::consume(const OscTapBin& bin) {
    meterConsume(bin, tap_ ? tap_->sampleRate() : 48000);
    if (columns == 0) return;
    if (stereo != (bin.channels > 1)) wholeDamage_ = true;
    stereo = bin.channels > 1;
    hostTimed = bin.synced != 0;
    gridBeatsPerBar = std::max(1.0, double(bin.beatsPerBar));
    const double window = hostTimed ? gridBeatsPerBar * spans()[size_t(spanIndex)].bars
                                    : freeSpans()[size_t(spanIndex)].bars;
    if (window != windowBeats) {
        // A change of span, of time signature or between beats and seconds starts afresh.
        clearPasses();
        windowBeats = window;
    }
    double phase = std::fmod(bin.beat, window) / window;
    if (phase < 0) phase += 1;
    if (!std::isfinite(phase)) return;
    const int column = std::min(int(phase * columns), columns - 1);
    const double prevBeat = lastBinBeat;
    lastBinBeat = bin.beat;

    if (lastPhase >= 0 && phase < lastPhase - 0.05) {
        // Wrap: backward steps of less than 5 % of the window are jitter, not a wrap.
        if (accColumn >= 0) writeColumn(accColumn);
        wholeDamage_ = true;
        std::swap(current, previous);
        std::swap(currentR, previousR);
        current.clear();
        currentR.clear();
        hasPrevious = true;
        accColumn = -1;
        currentEnd = 0;
        lastPhase = phase;
        startColumn(column, bin);
        return;
    }
    lastPhase = phase;
    if (column == accColumn) {
        addBin(bin);
        return;
    }
    if (accColumn >= 0) {
        writeColumn(accColumn);
        // Columns skipped by one step of the position get the same levels; a longer jump (a
        // position jump rather than a step) leaves them untouched.
        const double step =
            std::isfinite(bin.beat - prevBeat) && bin.beat - prevBeat > 0 ? bin.beat - prevBeat : 0;
        const int gap = int(std::ceil(step / window * columns));
        if (accColumn + 1 < column && column - accColumn <= std::max(6, gap + 2)) {
            const int from = accColumn;
            if (from + 1 < column) markColumn(from + 1);
            for (int c = from + 1; c < column; ++c) {
                if (size_t(c) < current.rms.size()) {
                    current.rms[size_t(c)] = current.rms[size_t(from)];
                    current.top[size_t(c)] = current.top[size_t(from)];
                    current.bottom[size_t(c)] = current.bottom[size_t(from)];
                }
                if (size_t(c) < currentR.rms.size()) {
                    currentR.rms[size_t(c)] = currentR.rms[size_t(from)];
                    currentR.top[size_t(c)] = currentR.top[size_t(from)];
                    currentR.bottom[size_t(c)] = currentR.bottom[size_t(from)];
                }
            }
        }
    }
    startColumn(column, bin);
}

// --- Damage ------------------------------------------------------------------------------------

int OscelotScene::frameDamage(const QelNanoFrame& frame, QelRect* rects, int capacity) {
    if (wholeDamage_ || capacity < 2 || drawnSweep_.isEmpty()) return 0;
    const double p = frame.pixelRatio > 0 ? frame.pixelRatio : 1;
    const double left = drawnSweep_.x;
    const double headX = left + currentEnd / p;
    int n = 0;
    if (dirtyLo_ <= dirtyHi_ || headX != drawnHeadX_) {
        // The head's glow reaches 10 pixels back; a bar number right of the head (drawn from 3
        // points past its line, up to 3 digits) changes as the head passes its line. Without
        // bar numbers only the newest column's smoothing reaches past the head.
        const bool numbers = hostTimed && gridMode != 3;
        const double lo = std::min({left + dirtyLo_ / p, drawnHeadX_, headX}) - 10 / p - 2;
        const double hi =
            std::max({left + (dirtyHi_ + 1) / p, drawnHeadX_, headX}) + (numbers ? 26 : 2);
        rects[n++] = {lo, drawnSweep_.y, hi - lo, drawnSweep_.height};
    }
    if (metersMoved_ || meterFresh) rects[n++] = drawnMeters_;
    // Each rectangle replays the frame: two that overlap or nearly touch are drawn as one.
    if (n == 2) {
        const QelRect& a = rects[0];
        const QelRect& b = rects[1];
        const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
        const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
        if ((x1 - x0) * (y1 - y0) <= a.width * a.height + b.width * b.height + 2000) {
            rects[0] = {x0, y0, x1 - x0, y1 - y0};
            n = 1;
        }
    }
    return n;  // nothing known to have changed: a whole frame, to be sure
}
