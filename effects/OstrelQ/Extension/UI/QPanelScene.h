#pragma once
// The equalizer's panel scene: the effect scene over KMQPanel with the equalizer's table, its
// long press and pinch, and the meter record measured from the unit's input and output taps.
// Main thread only.
#include "EffectPanelScene.h"
#include "QAudioUnit.h"

namespace ostrel::q {

class QPanelScene final : public effects::EffectPanelSceneFor<QAudioUnit> {
public:
    static constexpr uint32_t kCacheSize = 163;  // addresses 10..17 and 100..162
    static constexpr size_t kMeterFrames = 8192;
    static constexpr float kSilence = 1e-6f;  // -120 dBFS: below it audio counts as silence
    // Silence stays "new audio" this long after the last sound, while the displays fall.
    static constexpr double kSilenceSettleSeconds = 2.0;

    QPanelScene();

    // The meter record of the newest tap audio since the last call (valid 0 without new audio).
    void fillMeter(KMPanelMeter& meter, double sampleRate);

protected:
    bool pollAudio(au::AUAudioUnit& unit) override;
    void prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks, KMPanelMeter& meter,
                      double sampleRate) override;

private:
    static intptr_t tap(void* context, int32_t which, float* left, float* right, intptr_t maxFrames);

    uint32_t lastTapPosition_ = 0;
    uint32_t meterTapPosition_ = 0;
    double lastSound_ = -1e9;  // media seconds of the last tap audio above kSilence
    float meterMs_[4] = {};          // mean squares: in L, in R, out L, out R
    float meterMidSideMs_[4] = {};   // in M, in S, out M, out S
    std::vector<float> meterL_, meterR_;
};

}  // namespace ostrel::q
