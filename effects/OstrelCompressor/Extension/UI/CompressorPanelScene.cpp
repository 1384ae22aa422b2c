#include "CompressorPanelScene.h"

#include <algorithm>

#include "HostTime.h"
#include "KMCompressor.h"
#include "KMCompressorPanel.h"

namespace ostrel::effects {

namespace {

EffectSceneSpec spec() {
    EffectSceneSpec s;
    s.cacheSize = CompressorPanelScene::kCacheSize;
    s.paramCount = [] { return uint32_t(KMCompressorParamCountGet()); };
    s.paramAt = KMCompressorParamInfoAt;
    s.paramForAddress = KMCompressorParamInfoForAddress;
    s.createPanel = KMCompressorPanelCreate;
    s.destroyPanel = KMCompressorPanelDestroy;
    static const char* const title = "Compressor";
    static const char* const tagline = "Dynamics with the knee in your hand";
    s.title = title;
    s.tagline = tagline;
    s.doubleTapPoints = 12;
    return s;
}

KMPanelLoudness startLoudness() {
    KMPanelLoudness l{};
    l.valid = 1;
    l.momentary = l.shortTerm = l.integrated = -200;
    l.range = 0;
    l.truePeakDb = l.truePeakMaxDb = -200;
    l.targetLufs = 0;
    return l;
}

}  // namespace

CompressorPanelScene::CompressorPanelScene()
    : EffectPanelSceneFor(spec()), loudness_(startLoudness()) {}

bool CompressorPanelScene::merge(const KMCompressorMeters& r) {
    if (r.blocks == 0) return false;
    loudness_.momentary = r.momentary;
    loudness_.shortTerm = r.shortTerm;
    KMPanelMeter& m = meter_;
    if (!m.valid) {
        m = KMPanelMeter{};
        m.valid = 1;
        for (int k = 0; k < 2; ++k) {
            m.inPeak[k] = r.inPeak[k];
            m.outPeak[k] = r.outPeak[k];
            m.inMidSidePeak[k] = r.inMsPeak[k];
            m.outMidSidePeak[k] = r.outMsPeak[k];
        }
        m.gainReductionDb = r.gainReductionDb;
    } else {
        for (int k = 0; k < 2; ++k) {
            m.inPeak[k] = std::max(m.inPeak[k], r.inPeak[k]);
            m.outPeak[k] = std::max(m.outPeak[k], r.outPeak[k]);
            m.inMidSidePeak[k] = std::max(m.inMidSidePeak[k], r.inMsPeak[k]);
            m.outMidSidePeak[k] = std::max(m.outMidSidePeak[k], r.outMsPeak[k]);
        }
        m.gainReductionDb = std::min(m.gainReductionDb, r.gainReductionDb);
    }
    for (int k = 0; k < 2; ++k) {
        m.inRms[k] = r.inRms[k];
        m.outRms[k] = r.outRms[k];
        m.inMidSideRms[k] = r.inMsRms[k];
        m.outMidSideRms[k] = r.outMsRms[k];
    }
    m.hasMidSide = 1;
    return true;
}

bool CompressorPanelScene::pollAudio(au::AUAudioUnit& unit) {
    const KMCompressorMeters r = unitOf(&unit)->readMeters();
    if (!merge(r)) return false;
    bool sound = r.gainReductionDb < -0.01f;
    for (int k = 0; k < 2; ++k) sound = sound || r.inPeak[k] > kSilence || r.outPeak[k] > kSilence;
    const double now = platform::hostTicksToSeconds(platform::hostTime());
    if (sound) lastSound_ = now;
    return now - lastSound_ < kSilenceSettleSeconds;
}

void CompressorPanelScene::prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks,
                                        KMPanelMeter& meter, double) {
    callbacks.beat = unit ? unitOf(unit)->beatShared() : nullptr;
    callbacks.tap = nullptr;
    callbacks.sampleRate = 0;
    meter_.loudness = loudness_;
    meter = meter_;
}

int32_t CompressorPanelScene::drawPanel(NVGcontext* vg, const KMPanelInput& input,
                                        const KMPanelCallbacks& callbacks,
                                        const KMPanelMeter& meter, float width, float height) {
    return KMCompressorPanelDraw(panel(), vg, &input, &callbacks, &meter, width, height);
}

void CompressorPanelScene::frameDrawn() { meter_ = KMPanelMeter{}; }

}  // namespace ostrel::effects
