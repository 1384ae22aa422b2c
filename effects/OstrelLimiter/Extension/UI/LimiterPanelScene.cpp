#include "LimiterPanelScene.h"

#include <algorithm>
#include <cmath>

#include "HostTime.h"
#include "KMLimiter.h"
#include "KMLimiterPanel.h"

namespace ostrel::effects {

namespace {

uint32_t paramCount() { return uint32_t(std::max(KMLimiterParamCountGet(), 0)); }

EffectSceneSpec spec() {
    EffectSceneSpec s;
    s.cacheSize = LimiterPanelScene::kCacheSize;
    s.paramCount = paramCount;
    s.paramAt = KMLimiterParamInfoAt;
    s.paramForAddress = KMLimiterParamInfoForAddress;
    s.createPanel = KMLimiterPanelCreate;
    s.destroyPanel = KMLimiterPanelDestroy;
    static const char* const title = "Limiter";
    static const char* const tagline = "True peak limiting and loudness";
    s.title = title;
    s.tagline = tagline;
    s.doubleTapPoints = 12;
    return s;
}

float loudest(const KMLimiterMeters& m) {
    return std::max({m.inPeak[0], m.inPeak[1], m.outPeak[0], m.outPeak[1]});
}

}  // namespace

LimiterPanelScene::LimiterPanelScene() : EffectPanelSceneFor(spec()) {}

void LimiterPanelScene::merge(const KMLimiterMeters& m) {
    loudness_.momentary = m.momentary;
    loudness_.shortTerm = m.shortTerm;
    loudness_.integrated = m.integrated;
    loudness_.range = m.range;
    loudness_.truePeakDb = m.truePeakDb;
    loudness_.truePeakMaxDb = m.truePeakMaxDb;
    if (!meter_.valid) {
        meter_ = KMPanelMeter{};
        meter_.valid = 1;
        for (int k = 0; k < 2; ++k) {
            meter_.inPeak[k] = m.inPeak[k];
            meter_.outPeak[k] = m.outPeak[k];
            meter_.inMidSidePeak[k] = m.inMsPeak[k];
            meter_.outMidSidePeak[k] = m.outMsPeak[k];
        }
        meter_.gainReductionDb = m.gainReductionDb;
    } else {
        for (int k = 0; k < 2; ++k) {
            meter_.inPeak[k] = std::max(meter_.inPeak[k], m.inPeak[k]);
            meter_.outPeak[k] = std::max(meter_.outPeak[k], m.outPeak[k]);
            meter_.inMidSidePeak[k] = std::max(meter_.inMidSidePeak[k], m.inMsPeak[k]);
            meter_.outMidSidePeak[k] = std::max(meter_.outMidSidePeak[k], m.outMsPeak[k]);
        }
        meter_.gainReductionDb = std::min(meter_.gainReductionDb, m.gainReductionDb);
    }
    for (int k = 0; k < 2; ++k) {
        meter_.inRms[k] = m.inRms[k];
        meter_.outRms[k] = m.outRms[k];
        meter_.inMidSideRms[k] = m.inMsRms[k];
        meter_.outMidSideRms[k] = m.outMsRms[k];
    }
    meter_.hasMidSide = 1;
}

bool LimiterPanelScene::pollAudio(au::AUAudioUnit& unit) {
    const KMLimiterMeters m = unitOf(&unit)->readMeters();
    if (m.blocks == 0) return false;
    merge(m);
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
    meter_.loudness = loudness_;
    meter = meter_;
}

int32_t LimiterPanelScene::drawPanel(NVGcontext* vg, const KMPanelInput& input,
                                     const KMPanelCallbacks& callbacks, const KMPanelMeter& meter,
                                     float width, float height) {
    return KMLimiterPanelDraw(panel(), vg, &input, &callbacks, &meter, width, height);
}

void LimiterPanelScene::frameDrawn() { meter_ = KMPanelMeter{}; }

}  // namespace ostrel::effects
