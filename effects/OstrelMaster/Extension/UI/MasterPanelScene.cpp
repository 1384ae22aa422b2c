/*
 * Connects the mastering panel to its audio unit: edits go in, meter readings and tap samples come
 * out. Polling gathers readings into meter_ and data_, prepareFrame adds the loudness target, the
 * beat and the audio flag, drawPanel passes it all to the panel, and frameDrawn clears the held
 * extremes for the next frame. The compare controls bypass the parameter path and act on the unit
 * directly.
 */
#include "MasterPanelScene.h"

#include <algorithm>

#include "HostTime.h"

namespace ostrel::effects {

namespace {

// KMMasterPanelDraw takes the master's own panel data as well: drawPanel hands it over.
EffectSceneSpec spec() {
    return effectSceneSpec<KMMasterParamCountGet, KMMasterParamInfoAt, KMMasterParamInfoForAddress>(
        MasterPanelScene::kCacheSize, KMMasterPanelCreate, KMMasterPanelDestroy, nullptr, "Master",
        "The mastering chain");
}

}  // namespace

MasterPanelScene::MasterPanelScene()
    : EffectMeterSceneFor(spec(), {1, -200, -200, -200, 0, -200, -200, -14}) {}

// The two compare addresses are actions and not parameters, so they are handled here and don't
// reach the base class, even in the phases that do nothing.
void MasterPanelScene::setValue(uint32_t address, float value, int32_t phase) {
    if (address == KMMasterCompareToggleAddress || address == KMMasterCompareCopyAddress) {
        if (phase != 1) return;  // one action per gesture
        auto held = audioUnit();
        if (!held) return;
        MasterAudioUnit* unit = unitOf(held.get());
        if (address == KMMasterCompareToggleAddress)
            unit->compareToggle();
        else
            unit->compareCopy();
        // Either action can affect many parameters at once, so the panel rereads them all and not
        // just the address touched.
        refreshAllValues();
        return;
    }
    EffectPanelScene::setValue(address, value, phase);
}

// The compare slot lives in the audio unit, so it is read from there each time, and reads as 0
// while no unit is attached.
float MasterPanelScene::panelValue(uint32_t address) const {
    if (address == KMMasterCompareSlotAddress) {
        auto held = audioUnit();
        return held ? float(unitOf(held.get())->compareSlot()) : 0.f;
    }
    return EffectPanelScene::panelValue(address);
}

bool MasterPanelScene::pollAudio(au::AUAudioUnit& unit) {
    const KMMasterMeters m = unitOf(&unit)->readMeters();
    // Reductions are negative decibels, so the deepest is the minimum: glue -2, limiter -5 and a
    // band at -7 give -7. It feeds the test for audio below, which returns before any stored
    // reading changes.
    float deepest = std::min(m.glueGrDb, m.limiterGrDb);
    for (float b : m.bandGrDb) deepest = std::min(deepest, b);
    if (m.blocks == 0 || !countsAsAudio(soundIn(m, deepest))) return false;
    takeLoudness(loudness_, m);
    // Peaks and reductions since the last frame: the first read of a frame replaces, later ones
    // keep the largest peak and the deepest reduction.
    const bool fresh = meter_.valid == 0;
    // Both lambdas copy fresh, taken before valid is set at the end. Peaks of 0.5 then 0.3 within
    // a frame keep 0.5; reductions of -2 then -4 keep -4.
    auto peak = [fresh](float& stored, float v) { stored = fresh ? v : std::max(stored, v); };
    auto reduction = [fresh](float& stored, float v) { stored = fresh ? v : std::min(stored, v); };
    for (int k = 0; k < 2; ++k) {
        peak(meter_.inPeak[k], m.inPeak[k]);
        peak(meter_.outPeak[k], m.outPeak[k]);
        peak(data_.inMsPeak[k], m.inMsPeak[k]);
        peak(data_.outMsPeak[k], m.outMsPeak[k]);
    }
    reduction(meter_.gainReductionDb, m.limiterGrDb);
    reduction(data_.glueGrDb, m.glueGrDb);
    reduction(data_.limiterGrDb, m.limiterGrDb);
    for (int b = 0; b < 4; ++b) reduction(data_.bandGrDb[b], m.bandGrDb[b]);
    for (int k = 0; k < 2; ++k) {
        // RMS levels, width and correlation are not held like the peaks: the latest reading
        // replaces the previous one.
        meter_.inRms[k] = m.inRms[k];
        meter_.outRms[k] = m.outRms[k];
        data_.inMsRms[k] = m.inMsRms[k];
        data_.outMsRms[k] = m.outMsRms[k];
    }
    data_.width = m.width;
    data_.monoLossDb = m.monoLossDb;
    data_.inShortTermLufs = m.inShortTermLufs;
    data_.correlation = m.correlation;
    meter_.valid = 1;
    return true;
}

intptr_t MasterPanelScene::tap(void* context, int32_t which, float* left, float* right,
                               intptr_t maxFrames) {
    // The context is a void pointer holding an EffectPanelScene, so it must be cast back to that
    // type first and only then down to this class; going straight to MasterPanelScene could give a
    // wrong address.
    auto* self = static_cast<MasterPanelScene*>(static_cast<EffectPanelScene*>(context));
    auto held = self->audioUnit();
    if (!held || !left || !right) return 0;
    return intptr_t(self->unitOf(held.get())->copyTapOutput(which != 0, left, right, maxFrames));
}

void MasterPanelScene::prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks,
                                    KMPanelMeter& meter, double) {
    callbacks.beat = unit ? unitOf(unit)->beatShared() : nullptr;
    callbacks.hasFoldX = 1;
    callbacks.tap = &MasterPanelScene::tap;
    if (callbacks.sampleRate <= 0) callbacks.sampleRate = 48000;
    loudness_.targetLufs =
        KMMasterTargetLufs(value(KMMasterParamLoudnessTarget), value(KMMasterParamCustomTarget));
    const double now = platform::hostTicksToSeconds(platform::hostTime());
    // The flag stays 0 until audio has been seen once, and drops back to 0 when the last audio is
    // kAudioSeconds old or older.
    data_.audio = lastAudio_ > 0 && now - lastAudio_ < kAudioSeconds ? 1 : 0;
    handMeter(meter);
}

int32_t MasterPanelScene::drawPanel(NVGcontext* vg, const KMPanelInput& input,
                                    const KMPanelCallbacks& callbacks, const KMPanelMeter& meter,
                                    float width, float height) {
    return KMMasterPanelDraw(panel(), vg, &input, &callbacks, &meter, &data_, width, height);
}

void MasterPanelScene::frameDrawn() {
    EffectMeterSceneFor::frameDrawn();
    // Zero means no reduction and no peak. Without this, a frame in which polling finds no audio
    // would show the old extremes again; RMS and width keep their last values.
    data_.glueGrDb = data_.limiterGrDb = 0;
    std::fill(std::begin(data_.bandGrDb), std::end(data_.bandGrDb), 0.f);
    std::fill(std::begin(data_.inMsPeak), std::end(data_.inMsPeak), 0.f);
    std::fill(std::begin(data_.outMsPeak), std::end(data_.outMsPeak), 0.f);
}

}  // namespace ostrel::effects
