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
    static constexpr float kSilence = 1e-6f;    // -120 dBFS: peaks below it are silence
    // A host keeps rendering silence: that counts as new audio only this long after the last
    // sound (or gain reduction), while the meters and the history fall, so an idle panel lets
    // the view slow down.
    static constexpr double kSilenceSettleSeconds = 2.0;

    CompressorPanelScene();

    // Merges one read of the kernel's meters into the stored record; false when the read saw no
    // audio (no blocks).
    bool merge(const KMCompressorMeters& read);

protected:
    bool pollAudio(au::AUAudioUnit& unit) override;
    void prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks, KMPanelMeter& meter,
                      double sampleRate) override;

private:
    double lastSound_ = -1e9;  // media seconds of the last read with sound
};

}  // namespace ostrel::effects
