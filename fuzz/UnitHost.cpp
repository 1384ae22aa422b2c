/*
 * Makes audio units through the extension's factory and renders them on generated noise.
 * RenderHost keeps the input, the output and the buffer list of the latest render as members, so
 * nonFiniteOutput() judges that render and has to be called before the next one, while the unit
 * that may own the buffers still exists.
 */
#include "UnitHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "FuzzSupport.h"
#include "MainQueue.h"

extern "C" ostrel::au::AUAudioUnitFactory* OstrelAudioUnitExtension(void);

namespace ostrel::fuzz {

const std::vector<au::AUComponentInfo>& components() {
    // Asked for once and kept, so the returned reference stays valid between calls.
    static const std::vector<au::AUComponentInfo> list = OstrelAudioUnitExtension()->components();
    return list;
}

std::shared_ptr<au::AUAudioUnit> makeUnit(size_t index) {
    const auto& list = components();
    // Must come before the modulo below, which is undefined for a size of 0. The modulo lets
    // callers pass any index: with 3 components, 7 picks number 1.
    if (list.empty()) fail("setup", "the extension offers no component");
    au::AUError error;
    auto unit =
        OstrelAudioUnitExtension()->createAudioUnit(list[index % list.size()].description, &error);
    if (!unit) fail("setup", "the factory made no unit: %s", error.description.c_str());
    return unit;
}

void drainMainQueue() { platform::drainDefaultMainQueue(); }

bool RenderHost::setFormat(au::AUAudioUnit& unit, double rate, uint32_t channels) {
    // The loop calls setFormat() before it looks at ok, so one refusal does not keep the remaining
    // busses from being set.
    bool ok = true;
    for (au::AUAudioUnitBusArray* busses : {unit.inputBusses(), unit.outputBusses()})
        for (size_t i = 0; busses && i < busses->count(); ++i)
            ok = (*busses)[i].setFormat(au::AUAudioFormat::standard(rate, channels)) && ok;
    return ok;
}

au::OSStatus RenderHost::render(au::AUAudioUnit& unit, uint32_t channels, uint32_t frames,
                                const au::AudioTimeStamp& timestamp,
                                const au::AURenderEvent* events, bool inPlace,
                                au::OSStatus pullStatus) {
    channels = std::min(channels, au::kAudioBufferListCapacity);
    frames_ = frames;
    for (uint32_t c = 0; c < channels; ++c) {
        input_[c].resize(frames);
        output_[c].assign(frames, 0.0f);
        for (float& v : input_[c]) {
            // seed_ carries over, so successive renders get different noise. Read as signed and
            // divided by 2^31 it lies in [-1, 1]: 0x40000000 gives 0.5.
            seed_ = seed_ * 1664525u + 1013904223u;
            v = float(int32_t(seed_)) * (1.0f / 2147483648.0f);
        }
    }
    au::AURenderPullInputBlock pull = [this, pullStatus](au::AudioUnitRenderActionFlags*,
                                                         const au::AudioTimeStamp*,
                                                         au::AUAudioFrameCount n, int64_t,
                                                         au::AudioBufferList* l) -> au::OSStatus {
        if (pullStatus != au::noErr) return pullStatus;
        for (uint32_t c = 0; c < l->numberBuffers && c < au::kAudioBufferListCapacity; ++c) {
            const uint32_t have = std::min<uint32_t>(n, uint32_t(input_[c].size()));
            // Without a buffer of its own the caller gets a pointer straight into input_, which it
            // may then overwrite; the next render refills it.
            if (!l->buffers[c].data) {
                l->buffers[c].data = input_[c].data();
            } else {
                std::copy_n(input_[c].data(), have, static_cast<float*>(l->buffers[c].data));
            }
            l->buffers[c].dataByteSize = have * sizeof(float);
        }
        return au::noErr;
    };
    list_.numberBuffers = channels;
    // In place, the null pointers leave it to the unit to supply the output memory. Otherwise it
    // gets output_, zeroed above so that no earlier render shows through.
    for (uint32_t c = 0; c < channels; ++c)
        list_.buffers[c] = {1, frames * uint32_t(sizeof(float)),
                            inPlace ? nullptr : output_[c].data()};
    au::AudioUnitRenderActionFlags flags = 0;
    return unit.renderBlock()(&flags, &timestamp, frames, 0, &list_, events, pull);
}

std::string RenderHost::nonFiniteOutput() const {
    for (uint32_t c = 0; c < list_.numberBuffers; ++c) {
        const float* p = static_cast<const float*>(list_.buffers[c].data);
        if (!p) continue;
        // The unit may have changed the byte size, so the smaller count wins: 1024 bytes hold 256
        // floats even if 512 frames were asked for.
        const uint32_t n =
            std::min<uint32_t>(frames_, list_.buffers[c].dataByteSize / sizeof(float));
        for (uint32_t f = 0; f < n; ++f) {
            if (!std::isfinite(p[f])) {
                char text[96];
                std::snprintf(text, sizeof text, "channel %u frame %u value %g", c, f,
                              double(p[f]));
                return text;
            }
        }
    }
    return {};
}

}  // namespace ostrel::fuzz
