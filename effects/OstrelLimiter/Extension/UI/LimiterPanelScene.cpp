/*
 * Connects the limiter's unit to its panel: each accepted meter record updates the held loudness
 * and the merged meter, which prepareFrame completes and hands on for drawing.
 */
#include "LimiterPanelScene.h"

#include <algorithm>

#include "KMLimiter.h"
#include "KMLimiterPanel.h"

namespace ostrel::effects {

namespace {

EffectSceneSpec spec() {
    return effectSceneSpec<KMLimiterParamCountGet, KMLimiterParamInfoAt,
                           KMLimiterParamInfoForAddress>(
        LimiterPanelScene::kCacheSize, KMLimiterPanelCreate, KMLimiterPanelDestroy,
        KMLimiterPanelDraw, "Limiter", "True peak limiting and loudness");
}

}  // namespace

LimiterPanelScene::LimiterPanelScene()
    : EffectMeterSceneFor(spec(), {1, -200, -200, -200, 0, -200, -200, -14}) {}

bool LimiterPanelScene::pollAudio(au::AUAudioUnit& unit) {
    const KMLimiterMeters m = unitOf(&unit)->readMeters();
    // A record with no blocks, or with settled silence, is refused before anything is taken from
    // it, so silence alone doesn't keep frames coming.
    if (m.blocks == 0 || !countsAsAudio(soundIn(m, m.gainReductionDb))) return false;
    takeLoudness(loudness_, m);
    mergeMeterRead(meter_, m);
    return true;
}

void LimiterPanelScene::prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks,
                                     KMPanelMeter& meter, double) {
    callbacks.beat = unit ? unitOf(unit)->beatShared() : nullptr;
    callbacks.tap = nullptr;
    callbacks.sampleRate = 0;
    // Worked out per frame from cached values, so a new target shows with no audio running.
    loudness_.targetLufs =
        KMLimiterTargetLufs(value(KMLimiterParamLoudnessTarget), value(KMLimiterParamCustomTarget));
    handMeter(meter);
}

}  // namespace ostrel::effects
