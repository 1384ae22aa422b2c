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
    // Silence stays new audio this long after the last sound: the slowest analyser (a fall of
    // 0.975 per 1/120 s, 26 dB a second) reaches the lowest floor (-120 dB) within it.
    static constexpr double kSilenceSettleSeconds = 5.0;

    QPanelScene();

    // The meter record of the newest tap audio since the last call (valid 0 without new audio):
    // each tap is scanned once, at most kMeterFrames frames. Returns whether the audio held sound.
    bool fillMeter(KMPanelMeter& meter, double sampleRate);
    // The record the next frame hands the panel: the reads of the ticks since the last frame,
    // merged (the loudest peaks, the newest RMS).
    const KMPanelMeter& pendingMeter() const { return pending_; }

protected:
    bool pollAudio(au::AUAudioUnit& unit) override;
    void prepareFrame(au::AUAudioUnit* unit, KMPanelCallbacks& callbacks, KMPanelMeter& meter,
                      double sampleRate) override;
    void frameDrawn() override { pending_ = KMPanelMeter{}; }

private:
    static intptr_t tap(void* context, int32_t which, float* left, float* right, intptr_t maxFrames);

    uint32_t meterTapPosition_ = 0;
    KMPanelMeter pending_{};
    float meterMs_[4] = {};          // mean squares: in L, in R, out L, out R
    float meterMidSideMs_[4] = {};   // in M, in S, out M, out S
    std::vector<float> meterL_, meterR_;
};

}  // namespace ostrel::q
