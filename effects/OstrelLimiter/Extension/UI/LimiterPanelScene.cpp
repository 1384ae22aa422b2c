#include "LimiterPanelScene.h"

#include <algorithm>

#include "HostTime.h"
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

float loudest(const KMLimiterMeters& m) {
    return std::max({m.inPeak[0], m.inPeak[1], m.outPeak[0], m.outPeak[1]});
}

}  // namespace

LimiterPanelScene::LimiterPanelScene()
    : EffectMeterSceneFor(spec(), {1, -200, -200, -200, 0, -200, -200, -14}) {}

bool LimiterPanelScene::pollAudio(au::AUAudioUnit& unit) {
    const KMLimiterMeters m = unitOf(&unit)->readMeters();
    if (m.blocks == 0) return false;
    takeLoudness(loudness_, m);
    mergeMeterRead(meter_, m);
    // A host keeps rendering silence: that is new audio only until the meters have fallen, so an
    // idle panel stops drawing.
    const double now = platform::hostTicksToSeconds(platform::hostTime());
    if (loudest(m) > kSilence) lastSound_ = now;
    return now - lastSound_ < kSilenceSettleSeconds;
}

void LimiterPanelScene::prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks,
                                     KMPanelMeter& meter, double) {
    callbacks.beat = unit ? unitOf(unit)->beatShared() : nullptr;
    callbacks.tap = nullptr;
    callbacks.sampleRate = 0;
    loudness_.targetLufs =
        KMLimiterTargetLufs(value(KMLimiterParamLoudnessTarget), value(KMLimiterParamCustomTarget));
    handMeter(meter);
}

}  // namespace ostrel::effects
