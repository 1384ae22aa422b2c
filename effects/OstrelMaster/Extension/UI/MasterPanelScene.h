#pragma once
// The master's panel scene: the effect scene over KMMasterPanel with the master's table, the
// meters merged from the unit's meter record (the shared record and the master's own panel data),
// the output tap, and A/B compare through the panel's pseudo-addresses: 9000 reads the live slot,
// a change of 9001 switches it and one of 9002 copies the live setting into the other slot.
// Main thread only.
#include "EffectPanelScene.h"
#include "KMMasterPanel.h"
#include "MasterAudioUnit.h"

namespace ostrel::effects {

class MasterPanelScene final : public EffectMeterSceneFor<MasterAudioUnit> {
public:
    static constexpr uint32_t kCacheSize = KMMasterAddressLimit;  // 0..3031
    static constexpr double kAudioSeconds = 0.3;  // data.audio stays 1 this long after a read

    MasterPanelScene();

    void setValue(uint32_t address, float value, int32_t phase) override;
    float panelValue(uint32_t address) const override;

    // The master's own panel data the next frame hands the panel, beside meter() (tests).
    const KMMasterPanelData& data() const { return data_; }

protected:
    bool pollAudio(au::AUAudioUnit& unit) override;
    void prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks, KMPanelMeter& meter,
                      double sampleRate) override;
    int32_t drawPanel(NVGcontext* vg, const KMPanelInput& input, const KMPanelCallbacks& callbacks,
                      const KMPanelMeter& meter, float width, float height) override;
    void frameDrawn() override;

private:
    static intptr_t tap(void* context, int32_t which, float* left, float* right,
                        intptr_t maxFrames);

    KMMasterPanelData data_{};
};

}  // namespace ostrel::effects
