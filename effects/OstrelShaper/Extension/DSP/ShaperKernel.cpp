// The shaper kernel. See ShaperKernel.h for the thread rules.
#include "ShaperKernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "KitDsp.h"
#include "QelMidSideMeter.h"
#include "ShaperCurve.h"

namespace ostrel::shaper {
namespace {

constexpr int kTables = 15;
constexpr int kCustomBase = 12;  // tables 12, 13, 14 are the custom slots 0, 1, 2
constexpr int kColumns = KMShaperDisplayColumns;
enum Trigger {
    kHostSync = 0,
    kRestartOnPlay = 1,
    kFree = 2,
    kMidiClock = 3,
    kMidiNote = 4,
    kMidiGate = 5
};

// Flush-to-zero and denormals-are-zero for the length of a block: the one-pole smoothers decay
// towards their targets and would otherwise spend samples in denormal range.
using FlushDenormals = dsp::DenormalScope;

// One parameter's 5 ms one-pole, optionally preceded by a linear ramp.
struct Smoother {
    float current = 0.0f;
    float rampValue = 0.0f;
    float rampStep = 0.0f;
    uint32_t framesLeft = 0;
    float coefficient = 0.0f;

    // Moves the ramp on by one frame, then lets the one-pole follow it. At 48 kHz the coefficient
    // is exp(-1/240), so 240 frames after a jump about 37 % of the distance is left.
    float step(float blockTarget) noexcept {
        float target = blockTarget;
        if (framesLeft > 0) {
            rampValue += rampStep;
            // The last frame lands on the target itself, so rounding errors summed up over the
            // ramp do not remain.
            if (--framesLeft == 0) rampValue = blockTarget;
            target = rampValue;
        }
        current = target + (current - target) * coefficient;
        return current;
    }
};

inline float relaxedLoad(const std::atomic<float>& a) { return a.load(std::memory_order_relaxed); }
inline void relaxedStore(std::atomic<float>& a, float v) { a.store(v, std::memory_order_relaxed); }

// Parameters are stored as floats; this turns them into indices, with halves going away from zero
// (2.5 becomes 3).
inline int32_t roundAway(float v) { return int32_t(std::lround(v)); }

// Converted smoother domain of depth (fraction), mix (fraction) and output (linear gain).
inline float converted(uint32_t address, float value) {
    // Must give the same units as the block targets in process(), since reset() and
    // rampParameter() seed the smoothers through it: a depth of 50 becomes 0.5.
    return address == KMShaperParamOutput ? dsp::dbToGain(value) : value * 0.01f;
}

// Catmull-Rom between the two neighbours, held inside them so that a Hold step stays a step.
inline float lookup(const float* t, double x) {
    // Needs x in 0 ... 1 with 1 excluded. The masks wrap the neighbours round the cycle, so at i =
    // 0 the point before is entry 1023.
    const double u = x * 1024.0;
    const int i = int(u);
    const float f = float(u - double(i));
    const float p0 = t[(i - 1) & 1023], p1 = t[i & 1023], p2 = t[(i + 1) & 1023],
                p3 = t[(i + 2) & 1023];
    const float v =
        p1 + 0.5f * f *
                 (p2 - p0 +
                  f * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + f * (3.0f * (p1 - p2) + p3 - p0)));
    // Between entries 1 and 0 the cubic could overshoot to either side; the clamp keeps the result
    // within 0 ... 1 there, and between equal entries it stays level.
    return std::clamp(v, std::min(p1, p2), std::max(p1, p2));
}

}  // namespace

// All state behind the kernel. Plain members carry the signal state from one process() call to the
// next, while the atomics are the crossing points for parameters, the custom table, the display
// and the meters.
struct Kernel::Impl {
    std::atomic<float> params[KMShaperAddressLimit];
    std::atomic<bool> bypass{false};
    double sampleRate = 44100.0;

    float tables[kTables][KMShaperTableSize];
    // The three custom slots form a triple buffer, so each slot has one owner at a time: the
    // writer fills `back`, the render thread reads `front`, and `middle` (slot | kFresh while
    // it holds a table the render thread has not taken) is swapped between them atomically.
    // A slot is never written while the render thread may read it.
    static constexpr int32_t kFresh = 4;
    int32_t front = 0;                 // render thread only
    int32_t back = 2;                  // the one writer only (owners serialise hand-overs)
    std::atomic<int32_t> middle{1};
#ifndef NDEBUG
    std::atomic<int32_t> writers{0};  // debug guard: setCustomTable is single-writer
#endif

    Smoother depth, mix, output;                 // render thread
    std::atomic<bool> cancelRamp[3]{};           // set by setParameter on any thread
    float curveGain = 1.0f, runningGate = 1.0f;  // render thread

    bool hostTempoValid = false;
    // hostBeat is overwritten by setHostTiming() while the host plays and moved on per sample by
    // process() in between. playStartBeat is the origin for Restart on Play.
    double hostTempo = 120.0, hostBeat = 0.0, playStartBeat = 0.0;
    bool wasPlaying = false;
    double freePhase = 0.0;

    // restartPending marks that the next tick stands for the current position instead of advancing
    // it; clockSeen marks that a tick has come, so a distance to it can be measured.
    bool clockRunning = false, restartPending = false, clockSeen = false;
    // Song position in MIDI clocks, 24 to the quarter note. clockBeat is the same position in
    // beats, interpolated between ticks.
    int64_t ticks = 0;
    // An averageInterval of 0 means that no interval has been measured yet.
    double clockBeat = 0.0, samplesSinceTick = 0.0, averageInterval = 0.0, clockTempo = 120.0;

    // heldCount must equal the number of nonzero entries in held, because the MIDI Gate opens and
    // closes on the count alone.
    uint8_t held[16][128] = {};
    int32_t heldCount = 0;
    double noteBeat = 0.0;
    float lastVelocity = 1.0f;
    int32_t lastNote = -1;

    std::atomic<float> display[5][kColumns];  // min L, max L, min R, max R, output peak
    // The display column being gathered in acc, or -1 when none has been started since the last
    // reset.
    int32_t column = -1;
    float acc[5] = {};

    std::atomic<float> inPeak[2]{}, outPeak[2]{};
    // The smoothed mean squares stay private to process(); the atomics hold copies for the meter
    // reader.
    float inMsState[2] = {}, outMsState[2] = {};
    std::atomic<float> inMs[2]{}, outMs[2]{};
    QelMidSideMeter inMidSide, outMidSide;
    std::atomic<float> pubGain{1.0f}, pubPhase{0.0f}, pubTempo{120.0f};
    std::atomic<int32_t> pubHostTimed{0}, pubClockRunning{0}, pubGateOpen{0}, pubLastNote{-1};
    std::atomic<uint32_t> blocks{0};

    Impl() {
        for (uint32_t a = 0; a < KMShaperAddressLimit; ++a)
            params[a].store(KMShaperParamInfoAt(a)->defaultValue);
        rasterize(shapeCurve(8), tables[0]);
        for (int k = 1; k <= 11; ++k) rasterize(shapeCurve(k), tables[k]);
        // The custom slots start as copies of table 1, so whichever slot is read before the first
        // hand-over holds a valid curve. Table 1 must be filled by then.
        for (int s = kCustomBase; s < kTables; ++s)
            std::memcpy(tables[s], tables[1], sizeof tables[1]);
        for (auto& lane : display)
            for (auto& v : lane) v.store(0.0f, std::memory_order_relaxed);
    }

    float p(uint32_t a) const { return relaxedLoad(params[a]); }

    // The address must be below 13, since the row is null above 12, and the value finite; the
    // callers check both. Out-of-range values end at the row's limits.
    void store(uint32_t address, float value) {
        const KMParamInfo* row = KMShaperParamInfoAt(address);
        relaxedStore(params[address], std::clamp(value, row->minValue, row->maxValue));
    }

    // Every address other than depth and mix maps to output, here and in smoother(), so callers
    // must filter the address first.
    static int smootherIndex(uint32_t a) {
        return a == KMShaperParamDepth ? 0 : (a == KMShaperParamMix ? 1 : 2);
    }
    Smoother& smoother(uint32_t a) {
        return a == KMShaperParamDepth ? depth : (a == KMShaperParamMix ? mix : output);
    }

    // Leaves column and acc as they are, so a column can be published half-finished at the end of
    // a block and go on growing in the next.
    void commitColumn() {
        if (column < 0) return;
        for (int k = 0; k < 5; ++k) relaxedStore(display[k][column], acc[k]);
    }

    // Widens the open column while the phase stays in it; when the phase moves on, the column is
    // published and a new one starts from this sample.
    void columnSample(int32_t col, float l, float r, float out) {
        if (col == column) {
            acc[0] = std::min(acc[0], l);
            acc[1] = std::max(acc[1], l);
            acc[2] = std::min(acc[2], r);
            acc[3] = std::max(acc[3], r);
            acc[4] = std::max(acc[4], out);
            return;
        }
        if (column >= 0) {
            commitColumn();
            // The distance is counted forwards round the 512 columns: from 510 to 2 it is 4, so
            // columns 511, 0 and 1 are skipped ones.
            const int32_t distance = (col - column) & (kColumns - 1);
            // A short skip comes from a fast phase and is filled with the values of the column
            // just closed, so no stale gaps show. Longer distances, which include small backward
            // steps (one back counts as 511), are treated as jumps and left alone.
            if (distance >= 2 && distance <= 16)
                for (int32_t c = (column + 1) & (kColumns - 1); c != col;
                     c = (c + 1) & (kColumns - 1))
                    for (int k = 0; k < 5; ++k) relaxedStore(display[k][c], acc[k]);
        }
        column = col;
        acc[0] = acc[1] = l;
        acc[2] = acc[3] = r;
        acc[4] = out;
    }
};

Kernel::Kernel() : impl_(new Impl) {}
Kernel::~Kernel() { delete impl_; }

// Sets the 5 ms smoothing for the rate (240 samples at 48 kHz) and then resets. The host tempo is
// forgotten, so the tempo falls back to the MIDI clock or 120 until the host gives one again.
void Kernel::prepare(double sampleRate, int32_t, int32_t) {
    Impl& k = *impl_;
    // A rate that is zero, negative or NaN fails the comparison and becomes 44100, so later
    // divisions by the rate hold.
    k.sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const float coefficient = std::exp(-1.0f / std::max(1.0f, float(k.sampleRate) * 5.0f * 0.001f));
    k.depth.coefficient = k.mix.coefficient = k.output.coefficient = coefficient;
    k.hostTempoValid = false;
    reset();
}

// Clears signal, transport and note state but keeps the parameters, MIDI clock state, last
// velocity, meters and display contents.
void Kernel::reset() {
    Impl& k = *impl_;
    for (uint32_t a : {KMShaperParamDepth, KMShaperParamMix, KMShaperParamOutput}) {
        Smoother& s = k.smoother(a);
        // The smoothers start at their targets, so processing does not open with a glide from old
        // values.
        s.current = converted(a, k.p(a));
        s.framesLeft = 0;
        k.cancelRamp[Impl::smootherIndex(a)].store(false, std::memory_order_relaxed);
    }
    k.curveGain = 1.0f;
    const int32_t trigger = roundAway(k.p(KMShaperParamTrigger));
    // The triggers that wait for a clock or a note start closed and fade in; the others start
    // fully open.
    k.runningGate = (trigger == kMidiClock || trigger == kMidiGate) ? 0.0f : 1.0f;
    k.wasPlaying = false;
    k.noteBeat = 0.0;
    k.hostBeat = k.playStartBeat = k.freePhase = 0.0;
    // Table and count are cleared together; otherwise a later note-off would find nothing to
    // release and the gate would stay open.
    std::memset(k.held, 0, sizeof k.held);
    k.heldCount = 0;
    k.column = -1;
}

// The smoothers belong to the render thread, so this only raises a flag; the next process() drops
// the running ramp and glides to the new value with the one-pole alone.
void Kernel::setParameter(uint32_t address, float value) {
    if (address >= KMShaperAddressLimit || !std::isfinite(value)) return;
    impl_->store(address, value);
    if (address == KMShaperParamDepth || address == KMShaperParamMix ||
        address == KMShaperParamOutput)
        impl_->cancelRamp[Impl::smootherIndex(address)].store(true, std::memory_order_relaxed);
}

float Kernel::parameter(uint32_t address) const {
    return address >= KMShaperAddressLimit ? 0.0f : impl_->p(address);
}

void Kernel::rampParameter(uint32_t address, float value, uint32_t frames) {
    if (address >= KMShaperAddressLimit || !std::isfinite(value)) return;
    Impl& k = *impl_;
    // Read before the store, since the old value is where the ramp begins.
    const float old = k.p(address);
    // Parameters without a smoother cannot glide: they take the final value at once and the frame
    // count is ignored.
    if (!(address == KMShaperParamDepth || address == KMShaperParamMix ||
          address == KMShaperParamOutput)) {
        k.store(address, value);
        return;
    }
    k.store(address, value);
    // Render thread: the ramp replaces whatever ramp ran, so no cancellation is left pending.
    k.cancelRamp[Impl::smootherIndex(address)].store(false, std::memory_order_relaxed);
    Smoother& s = k.smoother(address);
    // With frames at 0 the ramp is simply gone and the 5 ms one-pole does the gliding.
    s.framesLeft = 0;
    if (frames == 0) return;
    // Reads the stored value back so that the ramp ends at the clamped value process() aims for.
    // Depth 0 to 100 over 480 frames steps by 1/480. Output is converted first, so it ramps in
    // linear gain, not in dB.
    const float from = converted(address, old), to = converted(address, k.p(address));
    s.rampValue = from;
    s.rampStep = (to - from) / float(frames);
    s.framesLeft = frames;
}

void Kernel::setBypass(bool on) { impl_->bypass.exchange(on); }
bool Kernel::bypass() const { return impl_->bypass.load(); }
double Kernel::sampleRate() const { return impl_->sampleRate; }

void Kernel::setCustomTable(const float* table) {
    Impl& k = *impl_;
#ifndef NDEBUG
    // Two writers could pick the same free slot; the owner must serialise its hand-overs.
    if (k.writers.fetch_add(1, std::memory_order_acquire) != 0) __builtin_trap();
#endif
    // Fill the slot only the writer owns, then swap it into the middle (release: the table is
    // whole before the render thread can take it); the slot that comes back is the writer's.
    std::memcpy(k.tables[kCustomBase + k.back], table, sizeof k.tables[0]);
    const int32_t previous = k.middle.exchange(k.back | Impl::kFresh, std::memory_order_acq_rel);
    // Whether or not the table was taken, the slot that came back is free. At first back is 2 and
    // middle 1: a hand-over leaves 2 | kFresh in the middle and returns 1. A second one before any
    // process() call returns 2, and the untaken table is dropped.
    k.back = previous & ~Impl::kFresh;
#ifndef NDEBUG
    k.writers.fetch_sub(1, std::memory_order_release);
#endif
}

// A missing or invalid tempo leaves the last good one in force. While the host is stopped the beat
// is not overwritten, so process() keeps running on from where it was.
void Kernel::setHostTiming(bool hasTiming, double beatPosition, double tempo, bool playing) {
    Impl& k = *impl_;
    if (hasTiming && std::isfinite(tempo) && tempo > 0.0) {
        k.hostTempo = tempo;
        k.hostTempoValid = true;
    }
    playing = hasTiming && playing;
    if (playing && std::isfinite(beatPosition)) {
        // Only the change from stopped to playing sets the origin, so Restart on Play begins its
        // cycle at phase 0 there.
        if (!k.wasPlaying) k.playStartBeat = beatPosition;
        k.hostBeat = beatPosition;
    }
    k.wasPlaying = playing;
}

// Measures the tempo from the samples processed since the previous tick. That count grows by whole
// process() calls, so the caller must cut its blocks at the ticks for the timing to be exact.
void Kernel::midiClockTick() {
    Impl& k = *impl_;
    // Gaps of a second or more are taken as a pause in the clock, and a gap of zero holds no
    // tempo; neither enters the average.
    if (k.clockSeen && k.samplesSinceTick > 0.0 && k.samplesSinceTick < k.sampleRate) {
        const double interval = k.samplesSinceTick;
        // The first interval is taken whole; later ones weigh 5 % each, which evens out jitter
        // between ticks.
        k.averageInterval =
            k.averageInterval == 0.0 ? interval : 0.95 * k.averageInterval + 0.05 * interval;
        // At 48 kHz an interval of 1000 samples gives 48000 * 60 / (1000 * 24) = 120 BPM.
        k.clockTempo = std::clamp(k.sampleRate * 60.0 / (k.averageInterval * 24.0), 20.0, 400.0);
    }
    k.clockSeen = true;
    k.samplesSinceTick = 0.0;
    if (k.clockRunning) {
        // The first tick after a start or continue marks the position itself: after a start it is
        // tick 0, and the one after it tick 1.
        if (k.restartPending)
            k.restartPending = false;
        else
            k.ticks += 1;
        // Puts the beat back on the counted position, removing any drift from interpolating at the
        // averaged tempo.
        k.clockBeat = double(k.ticks) / 24.0;
    }
}

void Kernel::midiStart() {
    Impl& k = *impl_;
    k.clockRunning = true;
    k.restartPending = true;
    k.ticks = 0;
    k.clockBeat = 0.0;
}

// Unlike midiStart(), keeps the tick count, so playback resumes at the stopped position or the one
// set by midiSongPosition().
void Kernel::midiContinue() {
    impl_->clockRunning = true;
    impl_->restartPending = true;
}

void Kernel::midiStop() { impl_->clockRunning = false; }

void Kernel::midiSongPosition(int32_t position) {
    Impl& k = *impl_;
    // Song position counts sixteenth notes of 6 clocks each: position 4 is 24 ticks, which is beat
    // 1.
    k.ticks = int64_t(std::max(position, 0)) * 6;
    k.clockBeat = double(k.ticks) / 24.0;
}

void Kernel::noteOn(int32_t channel, int32_t note, float velocity) {
    Impl& k = *impl_;
    if (channel < 0 || channel > 15 || note < 0 || note > 127) return;
    const int32_t wanted = roundAway(k.p(KMShaperParamMidiChannel));
    // The parameter counts channels from 1 and uses 0 for all of them, while the argument counts
    // from 0.
    if (wanted > 0 && channel != wanted - 1) return;
    if (note < roundAway(k.p(KMShaperParamNoteLow)) || note > roundAway(k.p(KMShaperParamNoteHigh)))
        return;
    // A repeated note-on without a note-off counts once, so one note-off releases it, yet it still
    // restarts the cycle and updates the velocity below.
    if (!k.held[channel][note]) {
        k.held[channel][note] = 1;
        k.heldCount += 1;
    }
    k.lastVelocity = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 1.0f;
    k.lastNote = note;
    k.noteBeat = 0.0;
}

void Kernel::noteOff(int32_t channel, int32_t note) {
    Impl& k = *impl_;
    if (channel < 0 || channel > 15 || note < 0 || note > 127) return;
    // Tests only whether the note is held, not the channel and range parameters: they may have
    // changed since the note-on, and a filtered note-off would leave the gate stuck open.
    if (!k.held[channel][note]) return;
    k.held[channel][note] = 0;
    k.heldCount = std::max(k.heldCount, 1) - 1;
}

// Parameters, trigger state and velocity are read once per call, so a change within a block takes
// effect only if the caller splits the call there. Each sample then turns a beat position into a
// phase, the phase into a level and the level into a gain.
void Kernel::process(const float* const* inputs, float* const* outputs, int32_t channels,
                     int32_t frames) {
    if (frames <= 0) return;
    Impl& k = *impl_;
    FlushDenormals ftz;
    const double sr = k.sampleRate;
    const bool stereo = channels >= 2;

    // The input is metered before the loop because with in-place buffers the loop overwrites it.
    k.inMidSide.publish(inputs[0], stereo ? inputs[1] : nullptr, frames, sr, 1.0f);

    // A new custom table: take the middle slot and give the one read so far back to the writer
    // (acq_rel: the table is whole, and our reads of the old slot end before the writer has it).
    if (k.middle.load(std::memory_order_relaxed) & Impl::kFresh)
        k.front = k.middle.exchange(k.front, std::memory_order_acq_rel) & ~Impl::kFresh;

    // Block constants.
    const int32_t trigger = roundAway(k.p(KMShaperParamTrigger));
    // Values 1 to 11 pick a built-in table; anything else plays the custom slot just settled
    // above.
    const int32_t curve = roundAway(k.p(KMShaperParamCurve));
    const float* table = (curve >= 1 && curve <= 11)
                             ? k.tables[curve]
                             : k.tables[kCustomBase + k.front];
    const double spanBeats = KMShaperSpanBeats(roundAway(k.p(KMShaperParamSpan)));
    const float depthTarget = k.p(KMShaperParamDepth) * 0.01f;
    const float mixTarget = k.p(KMShaperParamMix) * 0.01f;
    const float outputTarget = dsp::dbToGain(k.p(KMShaperParamOutput));
    // Degrees to cycles: 90 becomes 0.25.
    const double phaseOffset = double(k.p(KMShaperParamPhase)) / 360.0;
    const float smoothMs = k.p(KMShaperParamSmooth);
    const bool noteTrigger = trigger == kMidiNote || trigger == kMidiGate;
    // At 100 % a velocity of 0.5 halves the depth; at 50 % the same note leaves 0.75 of it.
    // Triggers without notes ignore velocity.
    const float velocityScale =
        noteTrigger ? 1.0f - (k.p(KMShaperParamVelocity) / 100.0f) * (1.0f - k.lastVelocity) : 1.0f;
    // At 0.01 ms or less the gain follows the curve directly; b = 0 also avoids dividing by zero.
    const float b =
        smoothMs > 0.01f ? float(std::exp(-1.0 / (sr * double(smoothMs) * 0.001))) : 0.0f;
    // The gate fades over at least 2 ms, so opening and closing it does not step the gain even
    // with Smooth at 0.
    const float gateCoefficient =
        float(std::exp(-1.0 / (double(std::max(smoothMs, 2.0f)) * sr * 0.001)));
    const float gateTarget = trigger == kMidiGate    ? (k.heldCount > 0 ? 1.0f : 0.0f)
                             : trigger == kMidiClock ? (k.clockRunning ? 1.0f : 0.0f)
                                                     : 1.0f;
    // The host tempo wins over the measured MIDI clock, and 120 serves until either is known.
    const double tempoInUse = k.hostTempoValid ? k.hostTempo : (k.clockSeen ? k.clockTempo : 120.0);
    const double beatsPerSample = tempoInUse / 60.0 / sr;
    const double clockBeatsPerSample = k.clockTempo / 60.0 / sr;
    const double cyclesPerSample = double(k.p(KMShaperParamRate)) / sr;
    const bool bypassed = k.bypass.load(std::memory_order_relaxed);

    // Exchanging each flag consumes it, so one setParameter() call cancels a ramp once and a ramp
    // started afterwards survives.
    for (int i = 0; i < 3; ++i)
        if (k.cancelRamp[i].exchange(false, std::memory_order_relaxed))
            k.smoother(i == 0 ? KMShaperParamDepth
                              : (i == 1 ? KMShaperParamMix : KMShaperParamOutput))
                .framesLeft = 0;

    const float* inL = inputs[0];
    // Without a right input the left one stands in, so mono fills the right meters and display
    // lanes with the same signal.
    const float* inR = (stereo && inputs[1]) ? inputs[1] : inputs[0];
    float* outL = outputs[0];
    float* outR = stereo ? outputs[1] : nullptr;

    float F = k.curveGain, g = k.runningGate;
    double x = 0.0;
    float maxIn[2] = {}, maxOut[2] = {};
    double sumIn[2] = {}, sumOut[2] = {};

    for (int32_t n = 0; n < frames; ++n) {
        double c;
        switch (trigger) {
            case kRestartOnPlay:
                c = (k.hostBeat - k.playStartBeat) / spanBeats;
                k.hostBeat += beatsPerSample;
                break;
            case kFree:
                c = k.freePhase;
                k.freePhase += cyclesPerSample;
                // Wrapping keeps the phase small, so adding the step does not lose precision over
                // a long run.
                if (k.freePhase >= 1.0) k.freePhase -= std::floor(k.freePhase);
                break;
            case kMidiClock:
                c = k.clockBeat / spanBeats;
                // Interpolates between ticks but waits at the next tick's position if that tick is
                // late; a slowing clock holds the phase instead of letting it run ahead.
                if (k.clockRunning)
                    k.clockBeat =
                        std::min(double(k.ticks + 1) / 24.0, k.clockBeat + clockBeatsPerSample);
                break;
            case kMidiNote:
                c = k.noteBeat / spanBeats;
                k.noteBeat += beatsPerSample;
                break;
            case kMidiGate:
                c = k.noteBeat / spanBeats;
                // With the last note released the position freezes, so the level stays put while
                // the gate fades out.
                if (k.heldCount > 0) k.noteBeat += beatsPerSample;
                break;
            default:  // Host Sync, and any value outside 1 ... 5
                c = k.hostBeat / spanBeats;
                k.hostBeat += beatsPerSample;
                break;
        }
        // Keeps the fractional part, also below zero: 2.75 and -0.25 both give 0.75.
        x = c + phaseOffset - std::floor(c + phaseOffset);
        if (!(x < 1.0)) x = 0.0;  // rounding of floor for tiny negatives; NaN never indexes
        const float level = lookup(table, x);

        // The smoothers and the gate advance under bypass as well, so switching it off resumes
        // with up-to-date values.
        const float d = k.depth.step(depthTarget);
        g = gateTarget + (g - gateTarget) * gateCoefficient;
        const float m = k.mix.step(mixTarget);
        const float o = k.output.step(outputTarget);

        // Level 1 leaves the gain at 1 whatever the depth. With depth 0.5, velocity scale and gate
        // at 1 and level 0, T is 0.5.
        const float T = 1.0f - d * velocityScale * g * (1.0f - level);
        F = b > 0.0f ? T + (F - T) * b : T;
        // Mix blends the curve gain with the dry signal and the output gain scales both: F = 0, m
        // = 0.5, o = 1 gives 0.5.
        const float multiplier = bypassed ? 1.0f : (F * m + 1.0f - m) * o;

        // Both inputs are read before either output is written, so the buffers may be the same.
        const float l = inL[n], r = inR[n];
        const float yl = l * multiplier, yr = r * multiplier;
        outL[n] = yl;
        if (outR) outR[n] = yr;

        const float absL = std::fabs(yl), absR = std::fabs(yr);
        // The column follows the phase, not time: phase 0.5 is column 256. The lanes take the
        // input as it came in and the louder channel of the output.
        k.columnSample(int32_t(std::floor(x * kColumns)) & (kColumns - 1), l, r,
                       std::max(absL, absR));

        // The running maximum is the first argument, so a NaN sample compares false and leaves the
        // peak unchanged.
        maxIn[0] = std::max(maxIn[0], std::fabs(l));
        maxIn[1] = std::max(maxIn[1], std::fabs(r));
        maxOut[0] = std::max(maxOut[0], absL);
        maxOut[1] = std::max(maxOut[1], absR);
        sumIn[0] += double(l) * double(l);
        sumIn[1] += double(r) * double(r);
        sumOut[0] += double(yl) * double(yl);
        sumOut[1] += double(yr) * double(yr);
    }

    k.curveGain = F;
    k.runningGate = g;
    // Added after the block, so a tick handled before the next call sees all samples processed so
    // far.
    k.samplesSinceTick += double(frames);
    k.commitColumn();
    // Weight of this block in a 300 ms average, scaled by its length so that slicing a call hardly
    // changes the reading: 480 frames at 48 kHz give about 0.033.
    const float a = float(1.0 - std::exp(-double(frames) / (0.3 * sr)));
    for (int ch = 0; ch < 2; ++ch) {
        dsp::raiseTo(k.inPeak[ch], maxIn[ch]);
        dsp::raiseTo(k.outPeak[ch], maxOut[ch]);
        k.inMsState[ch] += (float(sumIn[ch] / frames) - k.inMsState[ch]) * a;
        k.outMsState[ch] += (float(sumOut[ch] / frames) - k.outMsState[ch]) * a;
        // A NaN sample would stick in the state for good; start the smoothing over instead.
        if (!std::isfinite(k.inMsState[ch])) k.inMsState[ch] = 0.0f;
        if (!std::isfinite(k.outMsState[ch])) k.outMsState[ch] = 0.0f;
        relaxedStore(k.inMs[ch], k.inMsState[ch]);
        relaxedStore(k.outMs[ch], k.outMsState[ch]);
    }
    relaxedStore(k.pubGain, F);
    relaxedStore(k.pubPhase, float(x));
    relaxedStore(k.pubTempo, trigger == kFree        ? 0.0f
                             : trigger == kMidiClock ? float(k.clockTempo)
                                                     : float(tempoInUse));
    k.pubHostTimed.store(k.hostTempoValid ? 1 : 0, std::memory_order_relaxed);
    k.pubClockRunning.store(k.clockRunning ? 1 : 0, std::memory_order_relaxed);
    k.pubGateOpen.store(k.heldCount > 0 ? 1 : 0, std::memory_order_relaxed);
    k.pubLastNote.store(k.lastNote, std::memory_order_relaxed);
    k.outMidSide.publish(outputs[0], stereo ? outputs[1] : nullptr, frames, sr, 1.0f);
    k.blocks.fetch_add(1, std::memory_order_relaxed);
}

// Reading also clears: peaks and the block count are exchanged with 0, so two readers would each
// get only part of them. The values are loaded one by one and may stem from different blocks.
KMShaperMeters Kernel::readMeters() {
    Impl& k = *impl_;
    KMShaperMeters m{};
    for (int ch = 0; ch < 2; ++ch) {
        m.inPeak[ch] = k.inPeak[ch].exchange(0.0f, std::memory_order_relaxed);
        m.outPeak[ch] = k.outPeak[ch].exchange(0.0f, std::memory_order_relaxed);
        m.inMsPeak[ch] = k.inMidSide.peak[ch].exchange(0.0f, std::memory_order_relaxed);
        m.outMsPeak[ch] = k.outMidSide.peak[ch].exchange(0.0f, std::memory_order_relaxed);
        // The kernel publishes mean squares; the root is taken here, outside the audio path.
        m.inRms[ch] = std::sqrt(relaxedLoad(k.inMs[ch]));
        m.outRms[ch] = std::sqrt(relaxedLoad(k.outMs[ch]));
        m.inMsRms[ch] = std::sqrt(k.inMidSide.rms[ch].load(std::memory_order_relaxed));
        m.outMsRms[ch] = std::sqrt(k.outMidSide.rms[ch].load(std::memory_order_relaxed));
    }
    m.gain = relaxedLoad(k.pubGain);
    m.phase = relaxedLoad(k.pubPhase);
    m.tempo = relaxedLoad(k.pubTempo);
    m.hostTimed = k.pubHostTimed.load(std::memory_order_relaxed);
    m.clockRunning = k.pubClockRunning.load(std::memory_order_relaxed);
    m.gateOpen = k.pubGateOpen.load(std::memory_order_relaxed);
    m.lastNote = k.pubLastNote.load(std::memory_order_relaxed);
    m.blocks = k.blocks.exchange(0, std::memory_order_relaxed);
    return m;
}

// A null lane is skipped; the others need room for 512 floats. Columns are loaded singly while
// process() may be writing, so a copy can mix old and new ones.
void Kernel::readDisplay(float* minL, float* maxL, float* minR, float* maxR, float* output) const {
    float* const dst[5] = {minL, maxL, minR, maxR, output};
    for (int lane = 0; lane < 5; ++lane) {
        if (!dst[lane]) continue;
        for (int c = 0; c < kColumns; ++c) dst[lane][c] = relaxedLoad(impl_->display[lane][c]);
    }
}

}  // namespace ostrel::shaper
