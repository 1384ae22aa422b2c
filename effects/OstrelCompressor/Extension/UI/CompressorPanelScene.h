#pragma once
// The compressor's panel scene: the effect scene over KMCompressorPanel with the compressor's
// table, and the meter record read from the unit's kernel in every tick. Reads since the previous
// frame are merged (the loudest peaks, the deepest gain reduction, the newest RMS), so a frame
// shows the extremes of everything the kernel measured since the last one. Main thread only.
#include "CompressorAudioUnit.h"
#include "EffectPanelScene.h"

namespace ostrel::effects {

class CompressorPanelScene final : public EffectMeterSceneFor<CompressorAudioUnit> {
public:
    static constexpr uint32_t kCacheSize = 27;  // addresses 0..26
    CompressorPanelScene();

    // Merges one read of the kernel's meters into the stored record; false when the read saw no
    // audio (no blocks) or only silence after the settling time.
    bool merge(const KMCompressorMeters& read);

protected:
    bool pollAudio(au::AUAudioUnit& unit) override;
    void prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks, KMPanelMeter& meter,
                      double sampleRate) override;
};

}  // namespace ostrel::effects
