#include "PXCorrelationExtensionDSPKernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace ostrel::ambrit {

namespace {

int32_t roundClamped(float v, int32_t lo, int32_t hi) {
    if (std::isnan(v)) return lo;
    return int32_t(std::clamp(std::round(double(v)), double(lo), double(hi)));
}

void raise(std::atomic<float>& peak, float value) {
    float seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

struct ParameterRange {
    float lo, hi, defaultValue;
};

// Each parameter's row, as the tree declares it (the factory presets lie inside the rows).
const std::array<ParameterRange, kAmbritParameterCount>& ranges() {
    static const std::array<ParameterRange, kAmbritParameterCount> table = [] {
        std::array<ParameterRange, kAmbritParameterCount> t{};
        for (int a = 0; a < kAmbritParameterCount; ++a) {
            const ParameterSpec* row = ambritParameterSpec(au::AUParameterAddress(a));
            t[size_t(a)] = {row->minValue, row->maxValue, row->defaultValue};
        }
        return t;
    }();
    return table;
}

}  // namespace

PXCorrelationExtensionDSPKernel::PXCorrelationExtensionDSPKernel() {
    const float initial[6] = {16, 100, 0, 20, 20000, 1};
    for (int i = 0; i < 6; ++i) mParams[i].store(initial[i], std::memory_order_relaxed);
    pushConfig();
}

void PXCorrelationExtensionDSPKernel::setParameter(au::AUParameterAddress address, float value) {
    if (address >= kAmbritParameterCount) return;
    // Held to its range, as every unit's kernel does: an unbounded value (a state's 2e126 became
    // infinity) would be saved as JSON null, so save and load would not agree.
    const ParameterRange& r = ranges()[address];
    value = au::heldToRange(value, r.lo, r.hi, r.defaultValue);
    mParams[address].store(value, std::memory_order_relaxed);
    if (address <= kParamBandWidth || address == kParamSource) pushConfig();
}

float PXCorrelationExtensionDSPKernel::parameter(au::AUParameterAddress address) const {
    return address < kAmbritParameterCount ? mParams[address].load(std::memory_order_relaxed)
                                           : 0.0f;
}

void PXCorrelationExtensionDSPKernel::pushConfig() {
    auto p = [&](int i) { return mParams[i].load(std::memory_order_relaxed); };
    AmbritConfig c;
    c.bands = roundClamped(p(kParamBanks), 4, kAmbritMaxBands);
    c.spacing = roundClamped(p(kParamSpacing), 0, 3);
    c.lo = p(kParamFreqLo);
    c.hi = p(kParamFreqHi);
    c.width = p(kParamBandWidth);
    c.tauSeconds = std::fmax(1.0f, p(kParamTime)) / 60.0f;  // sixtieths of a second
    c.source = roundClamped(p(kParamSource), INT32_MIN / 2, INT32_MAX / 2);
    engine.configure(c);
}

void PXCorrelationExtensionDSPKernel::process(const float* const* inputs, uint32_t inCount,
                                              float* const* outputs, uint32_t outCount, int64_t,
                                              uint32_t frames) noexcept {
    const uint32_t n = std::min(inCount, outCount);
    if (n == 0) return;
    for (uint32_t c = 0; c < n; ++c)
        if (inputs[c] != outputs[c] && frames > 0)
            std::memcpy(outputs[c], inputs[c], size_t(frames) * sizeof(float));
    if (frames == 0 || mBypassed.load(std::memory_order_relaxed)) return;

    // Input meter: 300 ms smoothing of each block's mean square. A sample that is not a usable
    // number counts as silence, as in the mid/side meter, so it cannot stick in the state.
    const float c = float(std::exp(-double(frames) / (0.3 * mSampleRate)));
    for (uint32_t ch = 0; ch < std::min(n, 2u); ++ch) {
        const float* x = inputs[ch];
        float peak = 0;
        double sum = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            const float v = std::fabs(x[i]) < 1e30f ? x[i] : 0.0f;
            peak = std::max(peak, std::fabs(v));
            sum += double(v) * double(v);
        }
        const float ms = float(sum / frames);
        meterMsState[ch] += (ms - meterMsState[ch]) * (1.0f - c);
        meterMs[ch].store(meterMsState[ch], std::memory_order_relaxed);
        raise(meterPeak[ch], peak);
    }
    meterMono.store(n == 1, std::memory_order_relaxed);
    midSide.publish(outputs[0], n >= 2 ? outputs[1] : nullptr, int(frames), mSampleRate, 1.0f);
    engine.push(inputs[0], n >= 2 ? inputs[1] : inputs[0], int32_t(frames));
}

}  // namespace ostrel::ambrit
