/*
 * Links the host's Audio Unit calls to the kernel that copies and meters audio and to the engine
 * that analyses it. Parameter edits travel from the tree through its callbacks into kernel_, which
 * forwards those that shape the analysis. A render cycle pulls the input, settles which output
 * buffers can be written, records the transport, then sends slices through the kernel, which feeds
 * the engine. renderReady_ gates that path: allocation raises it last, teardown lowers it first.
 * The user interface collects meters through atomics and snapshots from the engine's triple
 * buffer.
 */
#include "PXCorrelationExtensionAudioUnit.h"

#include <algorithm>
#include <cmath>

#include "Log.h"

namespace ostrel::ambrit {

namespace {
const ostrel::log::Logger kLog("ostrel.pxcorrelation", "PXCorrelationExtensionAudioUnit");
}  // namespace

// Hosts find a unit by type, subtype and manufacturer, so changing either code makes saved
// sessions lose it.
const au::AudioComponentDescription PXCorrelationExtensionAudioUnit::kComponent{
    au::kAudioUnitType_Effect, au::fourCC("PXco"), au::fourCC("Ostl"), 0, 0};

// --- construction and parameters -------------------------------------------------------------

PXCorrelationExtensionAudioUnit::PXCorrelationExtensionAudioUnit(
    const au::AudioComponentDescription& d, uint32_t options)
    : AUAudioUnit(d, options) {
    setupAudioBuses();
    // A preset's number is its row index in kAmbritPresets, which lets applyFactoryPreset() use
    // the number directly as a subscript.
    for (int i = 0; i < kAmbritPresetCount; ++i)
        factoryPresets_.push_back(au::AUAudioUnitPreset::make(i, kAmbritPresets[i].name));
}

PXCorrelationExtensionAudioUnit::~PXCorrelationExtensionAudioUnit() {
    // Lowering the flag turns later render calls away but does not wait for one already past the
    // check, so the host must have stopped rendering before the worker is joined.
    renderReady_.store(false, std::memory_order_release);
    kernel_.engine.stop();
}

void PXCorrelationExtensionAudioUnit::setupAudioBuses() {
    // This is only the starting format. The rate and channel count used for rendering are read
    // from the busses at allocation.
    busses_ = au::AUBusPair(this, au::AUAudioFormat::standard(44100, 2), 2);
}

void PXCorrelationExtensionAudioUnit::setupParameterTree(
    std::shared_ptr<au::AUParameterTree> tree) {
    setParameterTree(tree);
    if (!tree) return;
    // The value provider answers from the kernel, so the kernel must hold the tree's values before
    // the callbacks are installed. Otherwise the kernel's own initial values would be reported.
    for (const auto& p : tree->allParameters())
        if (p->address() < kAmbritParameterCount) kernel_.setParameter(p->address(), p->value());
    setupParameterCallbacks();
}

void PXCorrelationExtensionAudioUnit::setupParameterCallbacks() {
    auto tree = parameterTree();
    PXCorrelationExtensionDSPKernel* kernel = &kernel_;
    // The tree belongs to this unit and dies with it, so the callbacks may hold the kernel.
    tree->setImplementorValueObserver(
        [kernel](au::AUParameter& p, au::AUValue v) { kernel->setParameter(p.address(), v); });
    // Reads return what the kernel kept after holding the value to its range, not necessarily what
    // was requested.
    tree->setImplementorValueProvider(
        [kernel](const au::AUParameter& p) { return kernel->parameter(p.address()); });
    // A null v asks for the text of the parameter's current value; otherwise the text is for *v,
    // which need not be set.
    tree->setImplementorStringFromValueCallback([](const au::AUParameter& p, const au::AUValue* v) {
        return ambritDisplayText(p.address(), v ? *v : p.value());
    });
}

bool PXCorrelationExtensionAudioUnit::setMaximumFramesToRender(au::AUAudioFrameCount frames,
                                                               au::AUError* error) {
    // The pull buffer is sized from this count when resources are allocated; a larger count
    // while allocated would let the render block run past it.
    if (renderResourcesAllocated())
        return au::setError(
            error, au::kAudioUnitErr_Initialized,
            "maximumFramesToRender cannot change while render resources are allocated");
    if (frames == 0)
        return au::setError(error, au::kAudioUnitErr_InvalidPropertyValue, "zero frames");
    kernel_.mMaxFramesToRender = frames;
    return true;
}

// --- presets and state -----------------------------------------------------------------------

void PXCorrelationExtensionAudioUnit::applyFactoryPreset(int64_t number) {
    if (number < 0 || number >= kAmbritPresetCount) return;
    auto tree = parameterTree();
    if (!tree) return;
    const AmbritPreset& row = kAmbritPresets[number];
    // Going through the tree lets the observer update the kernel and the engine's configuration.
    // Parameters the row does not list keep their present values.
    for (int32_t i = 0; i < row.count; ++i)
        if (auto p = tree->parameterWithAddress(row.pairs[i].address))
            p->setValue(row.pairs[i].value);
}

void PXCorrelationExtensionAudioUnit::setCurrentPreset(au::AUPresetRef preset) {
    if (!preset) {
        storeCurrentPreset(nullptr);
        return;
    }
    // The sign selects the route: negative numbers are user presets, 0 to kAmbritPresetCount - 1
    // are table rows, and anything higher is logged and leaves the current preset as it was.
    if (preset->number < 0) {
        AUAudioUnit::setCurrentPreset(preset);  // restores the user preset's state
        return;
    }
    if (preset->number >= kAmbritPresetCount) {
        kLog.error("no factory preset with number %lld", static_cast<long long>(preset->number));
        return;
    }
    applyFactoryPreset(preset->number);
    storeCurrentPreset(preset);
}

au::PlistDictionary PXCorrelationExtensionAudioUnit::fullState() const {
    au::PlistDictionary state = AUAudioUnit::fullState();
    // setFullState() looks for these same two keys and expects a string and a number, so both
    // methods must change together.
    if (auto preset = currentPreset()) {
        state["ambritPresetName"] = preset->name;
        state["ambritPresetNumber"] = int64_t(preset->number);
    }
    return state;
}

void PXCorrelationExtensionAudioUnit::setFullState(const au::PlistDictionary& state) {
    AUAudioUnit::setFullState(state);
    auto name = state.find("ambritPresetName");
    auto number = state.find("ambritPresetNumber");
    // Both entries must be present with the right types, or the current preset stays as the base
    // left it. The preset is stored without applying its row: if a user picked a preset and then
    // moved a parameter the row sets, applying it here would overwrite the value just restored.
    if (name != state.end() && name->second.isString() && number != state.end() &&
        number->second.isNumber())
        storeCurrentPreset(
            au::AUAudioUnitPreset::make(number->second.toInteger(), name->second.string()));
}

// --- render resources ------------------------------------------------------------------------

bool PXCorrelationExtensionAudioUnit::allocateRenderResources(au::AUError* error) {
    const uint32_t channels = busses_.output->format().channelCount;
    if (busses_.input->format().channelCount != channels) {
        setRenderResourcesAllocated(false);
        return au::setError(error, au::kAudioUnitErr_FailedInitialization,
                            "input and output need the same channel count");
    }
    // The base checks the formats first, so a refused format starts nothing.
    if (!AUAudioUnit::allocateRenderResources(error)) return false;

    input_.allocate(busses_.input->format(), kernel_.mMaxFramesToRender);
    kernel_.mMusicalContextBlock = musicalContextBlock();
    kernel_.mTransportStateBlock = transportStateBlock();
    // The kernel's meter smoothing and the render slicer both use this rate, so it must be set
    // before renderReady_ admits a render call.
    kernel_.mSampleRate = busses_.output->format().sampleRate;
    kernel_.mChannels = int32_t(channels);
    kernel_.engine.start(kernel_.mSampleRate);
    sliceIn_.assign(channels, nullptr);
    sliceOut_.assign(channels, nullptr);
    // Comes last: the release pairs with the acquire load in render(), so a render call that sees
    // true also sees the pull buffer, host blocks and channel lists set up above.
    renderReady_.store(true, std::memory_order_release);
    return true;
}

void PXCorrelationExtensionAudioUnit::deallocateRenderResources() {
    // The flag falls before the host blocks are cleared, because publishTransport() calls them
    // from the render path.
    renderReady_.store(false, std::memory_order_release);
    kernel_.engine.stop();
    kernel_.mMusicalContextBlock = nullptr;
    kernel_.mTransportStateBlock = nullptr;
    AUAudioUnit::deallocateRenderResources();
}

// --- render ----------------------------------------------------------------------------------

au::AUInternalRenderBlock PXCorrelationExtensionAudioUnit::internalRenderBlock() {
    // The block holds a plain pointer to the unit, so the unit must outlive it.
    return [this](au::AudioUnitRenderActionFlags*, const au::AudioTimeStamp* timestamp,
                  au::AUAudioFrameCount frameCount, int64_t, au::AudioBufferList* outputData,
                  const au::AURenderEvent* events, const au::AURenderPullInputBlock& pullInput) {
        return render(timestamp, frameCount, outputData, events, pullInput);
    };
}

au::OSStatus PXCorrelationExtensionAudioUnit::render(
    const au::AudioTimeStamp* timestamp, au::AUAudioFrameCount frameCount,
    au::AudioBufferList* outputData, const au::AURenderEvent* events,
    const au::AURenderPullInputBlock& pullInput) noexcept {
    // Without render resources there is no pull buffer and no channel list to touch.
    if (!renderReady_.load(std::memory_order_acquire)) return au::kAudioUnitErr_Uninitialized;
    // The pull buffer holds maxFrames; never let a later maximum run past it.
    if (frameCount > kernel_.mMaxFramesToRender || frameCount > input_.maxFrames())
        return au::kAudioUnitErr_TooManyFramesToProcess;
    if (!pullInput) return au::kAudioUnitErr_NoConnection;

    au::AudioUnitRenderActionFlags pullFlags = 0;
    const au::OSStatus status = input_.pull(pullInput, timestamp, frameCount, &pullFlags);
    // A failed pull ends the cycle here, with the output, meters, engine and beat record
    // untouched.
    if (status != au::noErr) return status;
    const au::AudioBufferList& input = *input_.list();

    // Output buffers without memory are served in place, in the input's buffers. A buffer still
    // without memory ends the list the kernel sees, rather than being written through null.
    au::AudioBufferList usable{};
    if (outputData) {
        // Where an output buffer now shares the input's memory, the kernel sees equal pointers and
        // skips its copy. With a null outputData the list stays empty, and the kernel then returns
        // before metering or feeding the engine.
        usable.numberBuffers = au::serveOutputInPlace(outputData, input, outputData->numberBuffers, frameCount);
        for (uint32_t i = 0; i < usable.numberBuffers; ++i) usable.buffers[i] = outputData->buffers[i];
    }

    const au::AURenderSlicer slicer(timestamp, frameCount, kernel_.mSampleRate);
    // Runs once per cycle, before the slices, so event cuts do not multiply the host queries.
    publishTransport(slicer.hostSeconds());
    // The events only cut the cycle: the kernel's parameters change through the tree.
    slicer.run(
        events, [](const au::AURenderEvent&) {},
        [&](uint32_t offset, uint32_t frames) {
            processSlice(input, usable, offset, frames, slicer.startSampleTime() + offset);
        });
    return au::noErr;
}

void PXCorrelationExtensionAudioUnit::processSlice(const au::AudioBufferList& input,
                                                   const au::AudioBufferList& output,
                                                   uint32_t offset, uint32_t frames,
                                                   int64_t sampleTime) noexcept {
    // The lists were sized to the channel count at allocation; the minimum keeps a longer buffer
    // list from writing past them.
    const uint32_t inCount = std::min<uint32_t>(input.numberBuffers, uint32_t(sliceIn_.size()));
    const uint32_t outCount = std::min<uint32_t>(output.numberBuffers, uint32_t(sliceOut_.size()));
    // The offset counts samples, not bytes, and each buffer is taken as one channel. If an event
    // cuts a 512-frame cycle at 128, the slices are 0 with 128 frames and 128 with 384.
    for (uint32_t c = 0; c < inCount; ++c)
        sliceIn_[c] = static_cast<const float*>(input.buffers[c].data) + offset;
    for (uint32_t c = 0; c < outCount; ++c)
        sliceOut_[c] = static_cast<float*>(output.buffers[c].data) + offset;
    kernel_.process(sliceIn_.data(), inCount, sliceOut_.data(), outCount, sampleTime, frames);
}

void PXCorrelationExtensionAudioUnit::publishTransport(double seconds) noexcept {
    bool answered = false, playing = false;
    double tempo = 0, numerator = 0, beat = 0, downbeat = 0;
    int64_t denominator = 0, offsetToNextBeat = 0;
    if (kernel_.mMusicalContextBlock) {
        answered = kernel_.mMusicalContextBlock(&tempo, &numerator, &denominator, &beat,
                                                &offsetToNextBeat, &downbeat);
        if (answered) {
            // A host that gives musical context but no transport state counts as playing; an
            // answered state decides by its moving flag. Without musical context the transport is
            // not asked, and the reading goes out as unanswered, stopped and zero.
            playing = true;
            uint32_t flags = 0;
            double samplePosition = 0, cycleStart = 0, cycleEnd = 0;
            if (kernel_.mTransportStateBlock &&
                kernel_.mTransportStateBlock(&flags, &samplePosition, &cycleStart, &cycleEnd))
                playing = (flags & au::AUHostTransportStateMoving) != 0;
        }
    }

    // This unit rounds the meter before its 1..64 check, so 0.6/4 reads as 1/4 and 64.4/4 as 64/4.
    qel_beat_write_slot(&beat_.host,
                        qel_beat_host_reading(answered, playing, tempo, std::round(numerator),
                                              denominator, beat, downbeat, seconds));
}

// --- user-interface read-out -----------------------------------------------------------------

bool PXCorrelationExtensionAudioUnit::readSnapshot(AmbritSnapshot* snapshot) {
    // A null returns before read(), so it does not keep the engine's intake running.
    if (!snapshot) return false;
    return kernel_.engine.read(snapshot);
}

void PXCorrelationExtensionAudioUnit::readInputMeterPeak(float peak[2], float rms[2]) {
    const bool mono = kernel_.meterMono.load(std::memory_order_relaxed);
    // The exchange returns the highest peak since the last read and restarts from 0. The kernel
    // raises peaks by compare-and-exchange, so one arriving at the same moment lands in this read
    // or the next.
    peak[0] = kernel_.meterPeak[0].exchange(0.0f, std::memory_order_relaxed);
    // meterMs holds a smoothed mean square, hence the root: 0.25 reads as 0.5. It is not reset by
    // reading.
    rms[0] = std::sqrt(kernel_.meterMs[0].load(std::memory_order_relaxed));
    if (mono) {
        peak[1] = peak[0];
        rms[1] = rms[0];
    } else {
        peak[1] = kernel_.meterPeak[1].exchange(0.0f, std::memory_order_relaxed);
        rms[1] = std::sqrt(kernel_.meterMs[1].load(std::memory_order_relaxed));
    }
}

void PXCorrelationExtensionAudioUnit::readMidSideMeterPeak(float peak[2], float rms[2]) {
    for (int i = 0; i < 2; ++i) {
        peak[i] = kernel_.midSide.peak[i].exchange(0.0f, std::memory_order_relaxed);
        // Despite its name, midSide.rms is treated as a mean square and rooted here, like meterMs.
        rms[i] = std::sqrt(kernel_.midSide.rms[i].load(std::memory_order_relaxed));
    }
}

}  // namespace ostrel::ambrit
