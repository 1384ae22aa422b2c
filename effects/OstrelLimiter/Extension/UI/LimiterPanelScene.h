#pragma once
// The limiter's panel scene: the effect scene over KMLimiterPanel with the limiter's table, its
// meters from the unit's meter record (read in tick, merged until the next frame) and the
// loudness readings with the loudness target the user chose. Main thread only.
#include "EffectPanelScene.h"
#include "LimiterAudioUnit.h"

namespace ostrel::effects {

class LimiterPanelScene final : public EffectMeterSceneFor<LimiterAudioUnit> {
public:
    static constexpr uint32_t kCacheSize = 32;  // addresses 0..31
    LimiterPanelScene();

protected:
    bool pollAudio(au::AUAudioUnit& unit) override;
    void prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks, KMPanelMeter& meter,
                      double sampleRate) override;
};

}  // namespace ostrel::effects
