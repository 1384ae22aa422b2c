/*
 * Connects the compressor's parameter table, panel functions and meter record to the shared effect
 * scene. Polling reads the unit's meters and merges them into the stored record, and preparing a
 * frame hands that record to the panel.
 */
#include "CompressorPanelScene.h"

#include "KMCompressor.h"
#include "KMCompressorPanel.h"

namespace ostrel::effects {

namespace {

EffectSceneSpec spec() {
    return effectSceneSpec<KMCompressorParamCountGet, KMCompressorParamInfoAt,
                           KMCompressorParamInfoForAddress>(
        CompressorPanelScene::kCacheSize, KMCompressorPanelCreate, KMCompressorPanelDestroy,
        KMCompressorPanelDraw, "Compressor", "Dynamics with the knee in your hand");
}

KMPanelLoudness startLoudness() {
    KMPanelLoudness l{};
    l.valid = 1;
    // -200 stands for no value, so nothing is shown as measured before the first merged read.
    l.momentary = l.shortTerm = l.integrated = -200;
    l.range = 0;
    l.truePeakDb = l.truePeakMaxDb = -200;
    l.targetLufs = 0;
    return l;
}

}  // namespace

CompressorPanelScene::CompressorPanelScene() : EffectMeterSceneFor(spec(), startLoudness()) {}

bool CompressorPanelScene::merge(const KMCompressorMeters& r) {
    // Returns before anything is written, so a rejected read leaves the stored loudness and meters
    // untouched.
    if (r.blocks == 0 || !countsAsAudio(soundIn(r, r.gainReductionDb))) return false;
    // Loudness is replaced by the newest reading, while mergeMeterRead combines the rest.
    loudness_.momentary = r.momentary;
    loudness_.shortTerm = r.shortTerm;
    mergeMeterRead(meter_, r);
    return true;
}

bool CompressorPanelScene::pollAudio(au::AUAudioUnit& unit) {
    return merge(unitOf(&unit)->readMeters());
}

void CompressorPanelScene::prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks,
                                        KMPanelMeter& meter, double) {
    // The unit may be null here, and the panel then gets no beat source.
    callbacks.beat = unit ? unitOf(unit)->beatShared() : nullptr;
    callbacks.tap = nullptr;
    callbacks.sampleRate = 0;
    handMeter(meter);
}

}  // namespace ostrel::effects
