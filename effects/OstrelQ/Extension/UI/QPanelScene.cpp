/*
 * Connects the equaliser panel to the audio unit's input and output taps. A tick enters through
 * pollAudio, which has fillMeter measure the frames written since the last read and merges the
 * outcome into pending_; prepareFrame then copies that record to the panel. The panel fetches
 * samples for itself through the static tap callback. The last tap position and the smoothed mean
 * squares persist between reads, so each fillMeter call consumes the audio it measures.
 */
#include "QPanelScene.h"

#include <algorithm>
#include <cmath>

#include "KMQ.h"
#include "KMQPanel.h"

namespace ostrel::q {

namespace {

effects::EffectSceneSpec spec() {
    auto s = effects::effectSceneSpec<KMQParamCountGet, KMQParamInfoAt, KMQParamInfoForAddress>(
        QPanelScene::kCacheSize, KMQPanelCreate, KMQPanelDestroy, KMQPanelDraw, "Q",
        "Parametric equaliser with analyser");
    s.doubleTapPoints = 14;
    s.longPressAndPinch = true;
    s.silenceSettleSeconds = QPanelScene::kSilenceSettleSeconds;
    return s;
}

}  // namespace

QPanelScene::QPanelScene()
    : EffectPanelSceneFor(spec()), meterL_(kMeterFrames), meterR_(kMeterFrames) {}

// The tick measures the new tap audio for the meters (the frame only hands the result over), so
// each tap is scanned once whatever the number of ticks and frames.
bool QPanelScene::pollAudio(au::AUAudioUnit& unit) {
    // Stays 0 without an output bus; fillMeter then smooths as if at 8000 Hz.
    double rate = 0;
    if (unit.outputBusses() && unit.outputBusses()->count() > 0)
        rate = (*unit.outputBusses())[0].format().sampleRate;
    KMPanelMeter read{};
    const bool sound = fillMeter(read, rate);
    if (!read.valid || !countsAsAudio(sound)) return false;
    // A read not yet drawn keeps its louder peaks. RMS needs no merging, since the newer value
    // already continues the older one's smoothing.
    if (pending_.valid)
        for (int k = 0; k < 2; ++k) {
            read.inPeak[k] = std::max(read.inPeak[k], pending_.inPeak[k]);
            read.outPeak[k] = std::max(read.outPeak[k], pending_.outPeak[k]);
            read.inMidSidePeak[k] = std::max(read.inMidSidePeak[k], pending_.inMidSidePeak[k]);
            read.outMidSidePeak[k] = std::max(read.outMidSidePeak[k], pending_.outMidSidePeak[k]);
        }
    pending_ = read;
    return true;
}

intptr_t QPanelScene::tap(void* context, int32_t which, float* left, float* right,
                          intptr_t maxFrames) {
    // The void pointer goes back to the base type first, because only the downcast from there can
    // adjust for a base offset.
    auto* self = static_cast<QPanelScene*>(static_cast<effects::EffectPanelScene*>(context));
    auto unit = self->audioUnit();
    if (!unit || !left || maxFrames <= 0) return 0;
    return intptr_t(self->unitOf(unit.get())->copyTap(which != 0, left, right, size_t(maxFrames)));
}

bool QPanelScene::fillMeter(KMPanelMeter& meter, double sampleRate) {
    auto held = audioUnit();
    if (!held) return false;
    QAudioUnit* unit = unitOf(held.get());
    const uint32_t now = unit->tapWritePosition();
    const uint32_t before = meterTapPosition_;
    meterTapPosition_ = now;
    // Returns with the record untouched, so the caller must pass one whose valid is 0.
    if (now == before) return false;
    // Unsigned subtraction survives the counter's wrap: from 0xFFFFFF00 to 0x100 gives 512 frames.
    // A longer backlog is cut to what the buffers hold.
    const size_t n = std::min<size_t>(uint32_t(now - before), kMeterFrames);
    // Smoothing with a 0.3 s time constant, independent of tick spacing: 480 frames at 48000 Hz
    // give 1 - exp(-480 / 14400), about 0.033.
    const float alpha = float(1 - std::exp(-double(n) / (0.3 * std::max(sampleRate, 8000.0))));
    float peak[2][2] = {}, msPeak[2][2] = {};
    for (int t = 0; t < 2; ++t) {
        const size_t c = unit->copyTap(t == 1, meterL_.data(), meterR_.data(), n);
        // With no frames copied, this tap's peaks stay 0 and its mean squares hold, which also
        // avoids dividing by zero below.
        if (c == 0) continue;
        double sum[2] = {}, msSum[2] = {};
        for (size_t i = 0; i < c; ++i) {
            const float l = meterL_[i], r = meterR_[i];
            const float mid = (l + r) / 2, side = (l - r) / 2;
            peak[t][0] = std::max(peak[t][0], std::fabs(l));
            peak[t][1] = std::max(peak[t][1], std::fabs(r));
            msPeak[t][0] = std::max(msPeak[t][0], std::fabs(mid));
            msPeak[t][1] = std::max(msPeak[t][1], std::fabs(side));
            sum[0] += double(l) * l;
            sum[1] += double(r) * r;
            msSum[0] += double(mid) * mid;
            msSum[1] += double(side) * side;
        }
        for (int k = 0; k < 2; ++k) {
            float& ms = meterMs_[2 * t + k];
            ms += alpha * (float(sum[k] / double(c)) - ms);
            float& mss = meterMidSideMs_[2 * t + k];
            mss += alpha * (float(msSum[k] / double(c)) - mss);
        }
    }
    meter.valid = 1;
    meter.hasMidSide = 1;
    for (int k = 0; k < 2; ++k) {
        meter.inPeak[k] = peak[0][k];
        meter.outPeak[k] = peak[1][k];
        meter.inRms[k] = std::sqrt(meterMs_[k]);
        meter.outRms[k] = std::sqrt(meterMs_[2 + k]);
        meter.inMidSidePeak[k] = msPeak[0][k];
        meter.outMidSidePeak[k] = msPeak[1][k];
        meter.inMidSideRms[k] = std::sqrt(meterMidSideMs_[k]);
        meter.outMidSideRms[k] = std::sqrt(meterMidSideMs_[2 + k]);
    }
    // Left and right suffice: neither mid nor side can exceed the louder channel.
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 2; ++k)
            if (peak[t][k] > kSilence) return true;
    return false;
}

void QPanelScene::prepareFrame(au::AUAudioUnit*, KMPanelCallbacks& callbacks, KMPanelMeter& meter,
                               double) {
    callbacks.tap = &QPanelScene::tap;
    callbacks.beat = nullptr;
    meter = pending_;
}

}  // namespace ostrel::q
