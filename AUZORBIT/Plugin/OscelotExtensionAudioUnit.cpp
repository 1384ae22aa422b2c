#include "OscelotExtensionAudioUnit.h"

#include <cmath>
#include <cstring>

#include "HostTime.h"

namespace ostrel::scope {

using namespace ostrel::au;

const AudioComponentDescription OscelotExtensionAudioUnit::kComponent = {
    kAudioUnitType_Effect, fourCC("Oscl"), fourCC("Ostl"), 0, 0};

// --- Kernel ------------------------------------------------------------------------------------

void DSPKernel::processWithEvents(const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                  const AURenderEvent* events) {
    if (frameCount == 0) return;
    AUEventSampleTime now = renderStartSampleTime(timestamp);
    AUAudioFrameCount remaining = frameCount;
    const AURenderEvent* e = events;
    while (remaining > 0) {
        if (!e) {
            process(remaining, frameCount - remaining);
            return;
        }
        if (e->head.eventSampleTime > now) {
            // Unsigned: exact for any event after now, where the signed distance could overflow.
            AUAudioFrameCount n = AUAudioFrameCount(std::min<uint64_t>(
                uint64_t(e->head.eventSampleTime) - uint64_t(now), remaining));
            process(n, frameCount - remaining);
            now += n;
            remaining -= n;
        }
        while (e && e->head.eventSampleTime <= now) {
            switch (e->head.eventType) {
                case AURenderEventParameter:
                case AURenderEventParameterRamp:
                    startRamp(e->parameter.parameterAddress, e->parameter.value,
                              e->parameter.rampDurationSampleFrames);
                    break;
                case AURenderEventMIDI:
                    handleMIDIEvent(e->MIDI);
                    break;
                default:
                    break;
            }
            e = e->head.next;
        }
    }
}

void VoidDSPKernel::process(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) {
    if (!inBufferListPtr || !outBufferListPtr) return;
    uint32_t n = std::min(inBufferListPtr->numberBuffers, outBufferListPtr->numberBuffers);
    if (channel_count >= 0) n = std::min(n, uint32_t(channel_count));
    for (uint32_t i = 0; i < n; ++i) {
        const float* in = static_cast<const float*>(inBufferListPtr->buffers[i].data);
        float* out = static_cast<float*>(outBufferListPtr->buffers[i].data);
        if (!in || !out || in == out) continue;
        std::memcpy(out + bufferOffset, in + bufferOffset, sizeof(float) * frameCount);
    }
}

// --- Input bus ---------------------------------------------------------------------------------

void BufferedInputBus::init(const AUAudioFormat& format, uint32_t maxChannels) {
    maxFrames = 0;
    pcmBuffer.reset();
    originalAudioBufferList = nullptr;
    mutableAudioBufferList = nullptr;
    bus = std::make_shared<AUAudioUnitBus>(format);
    bus->setMaximumChannelCount(maxChannels);
}

void BufferedInputBus::allocateRenderResources(AUAudioFrameCount frames) {
    maxFrames = frames;
    pcmBuffer = std::make_unique<AUPcmBuffer>(bus->format(), frames);
    originalAudioBufferList = pcmBuffer->audioBufferList();
    mutableAudioBufferList = pcmBuffer->mutableAudioBufferList();
}

void BufferedInputBus::deallocateRenderResources() {
    pcmBuffer.reset();
    originalAudioBufferList = nullptr;
    mutableAudioBufferList = nullptr;
}

void BufferedInputBus::prepareInputBufferList(AUAudioFrameCount frameCount) {
    mutableAudioBufferList->numberBuffers = originalAudioBufferList->numberBuffers;
    for (uint32_t i = 0; i < originalAudioBufferList->numberBuffers; ++i) {
        mutableAudioBufferList->buffers[i].numberChannels =
            originalAudioBufferList->buffers[i].numberChannels;
        mutableAudioBufferList->buffers[i].data = originalAudioBufferList->buffers[i].data;
        mutableAudioBufferList->buffers[i].dataByteSize = frameCount * uint32_t(sizeof(float));
    }
}

OSStatus BufferedInputBus::pullInput(AudioUnitRenderActionFlags* actionFlags,
                                     const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                     int64_t inputBusNumber, const AURenderPullInputBlock& pull) {
    if (!pull) return kAudioUnitErr_NoConnection;
    if (!mutableAudioBufferList || frameCount > maxFrames)
        return kAudioUnitErr_TooManyFramesToProcess;
    prepareInputBufferList(frameCount);
    return pull(actionFlags, timestamp, frameCount, inputBusNumber, mutableAudioBufferList);
}

// --- Unit --------------------------------------------------------------------------------------

OscelotExtensionAudioUnit::OscelotExtensionAudioUnit(const AudioComponentDescription& d,
                                                     uint32_t options)
    : AUAudioUnit(d, options) {}

OscelotExtensionAudioUnit::~OscelotExtensionAudioUnit() = default;

std::shared_ptr<OscelotExtensionAudioUnit> OscelotExtensionAudioUnit::create(
    const AudioComponentDescription& description, uint32_t options, AUError* error) {
    if (!sameComponent(description, kComponent)) {
        setError(error, kAudioUnitErr_InvalidPropertyValue,
                 std::string("this extension offers only ") + kComponentName);
        return nullptr;
    }
    std::shared_ptr<OscelotExtensionAudioUnit> unit(
        new OscelotExtensionAudioUnit(description, options));
    if (!unit->init(error)) return nullptr;
    unit->setComponentName(kComponentName);
    return unit;
}

bool OscelotExtensionAudioUnit::init(AUError* error) {
    const AUAudioFormat format = AUAudioFormat::standard(44100, 2);
    kernel_.channel_count = int32_t(format.channelCount);
    kernel_.sample_rate = float(format.sampleRate);
    inputBus_.init(format, 8);
    outputBus_ = std::make_shared<AUAudioUnitBus>(format);
    inputBusArray_ = std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeInput,
                                                           std::vector{inputBus_.bus});
    outputBusArray_ = std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeOutput,
                                                            std::vector{outputBus_});
    tap_ = std::make_shared<OscelotTap>();
    if (!tap_->state())
        return setError(error, kAudioUnitErr_FailedInitialization, "no memory for the tap ring");

    const uint32_t rw = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    auto split = AUParameterTree::createParameter("split", "Split L / R", kSplit, 0, 1,
                                                  kAudioUnitParameterUnit_Boolean, "", rw);
    auto grid = AUParameterTree::createParameter("viewBeatGrid", "Grid", kGrid, 0, 3,
                                                 kAudioUnitParameterUnit_Indexed, "", rw,
                                                 {"Auto", "Bars", "Beats", "Off"});
    auto source = AUParameterTree::createParameter("viewBeatSource", "Grid Source", kGridSource, 0,
                                                   2, kAudioUnitParameterUnit_Indexed, "", rw,
                                                   {"Auto", "Host", "MIDI Clock"});
    for (auto* p : {&split, &grid, &source}) (*p)->setValue(0);
    clock_ = QelBeatClock{};
    clock_.ticks = -1;
    auto tree = AUParameterTree::createTree({split, grid, source});
    std::weak_ptr<ViewParams> weak = params_;
    tree->setImplementorValueObserver([weak](AUParameter& p, AUValue value) {
        auto v = weak.lock();
        if (!v) return;
        switch (p.address()) {
            case kSplit:
                v->split.store(value >= 0.5f ? 1.0f : 0.0f, std::memory_order_relaxed);
                break;
            case kGrid:
                v->grid.store(value, std::memory_order_relaxed);
                break;
            case kGridSource:
                v->gridSource.store(value, std::memory_order_relaxed);
                break;
            default:
                break;
        }
    });
    tree->setImplementorValueProvider([weak](const AUParameter& p) -> AUValue {
        auto v = weak.lock();
        if (!v) return 0;
        switch (p.address()) {
            case kSplit:
                return v->split.load(std::memory_order_relaxed);
            case kGrid:
                return v->grid.load(std::memory_order_relaxed);
            case kGridSource:
                return v->gridSource.load(std::memory_order_relaxed);
            default:
                return 0;
        }
    });
    setParameterTree(tree);
    setMaximumFramesToRender(4096);
    return true;
}

bool OscelotExtensionAudioUnit::allocateRenderResources(AUError* error) {
    if (!AUAudioUnit::allocateRenderResources(error)) return false;
    const AUAudioFormat out = outputBus_->format();
    if (out.channelCount != inputBus_.bus->format().channelCount) {
        setError(error, kAudioUnitErr_FailedInitialization,
                 "input and output channel counts differ");
        setRenderResourcesAllocated(false);
        return false;
    }
    inputBus_.allocateRenderResources(maximumFramesToRender());
    kernel_.channel_count = int32_t(out.channelCount);
    kernel_.sample_rate = float(out.sampleRate);
    tap_->setSampleRate(out.sampleRate);
    delegate_.prepare(out.sampleRate, musicalContextBlock(), transportStateBlock());
    return true;
}

void OscelotExtensionAudioUnit::deallocateRenderResources() {
    inputBus_.deallocateRenderResources();
    delegate_.prepare(tap_->sampleRate(), nullptr, nullptr);
    AUAudioUnit::deallocateRenderResources();
}

AUInternalRenderBlock OscelotExtensionAudioUnit::internalRenderBlock() {
    VoidDSPKernel* kernel = &kernel_;
    BufferedInputBus* input = &inputBus_;
    OscelotDelegate* delegate = &delegate_;
    QelBeatClock* clock = &clock_;
    QelBeatShared* beat = &beat_;
    const std::atomic<float>* gridSource = &params_->gridSource;
    OscTapState* state = tap_->state();
    return [=](AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
               AUAudioFrameCount frameCount, int64_t, AudioBufferList* outputData,
               const AURenderEvent* events, const AURenderPullInputBlock& pull) -> OSStatus {
        // 1. Input.
        if (OSStatus s = input->pullInput(actionFlags, timestamp, frameCount, 0, pull)) return s;
        const AudioBufferList* in = input->mutableAudioBufferList;

        // 2. Output buffers without memory render in place.
        const uint32_t bytes = frameCount * uint32_t(sizeof(float));
        for (uint32_t i = 0; i < outputData->numberBuffers; ++i) {
            if (!outputData->buffers[i].data)
                outputData->buffers[i].data = i < in->numberBuffers ? in->buffers[i].data : nullptr;
            outputData->buffers[i].dataByteSize = bytes;
        }

        // 3. Pass-through.
        kernel->inBufferListPtr = in;
        kernel->outBufferListPtr = outputData;
        kernel->processWithEvents(timestamp, frameCount, events);

        // 4. The cycle's time; every MIDI message of the cycle is stamped with it.
        const double seconds = qel_beat_host_seconds(renderHostTime(timestamp));

        // 5. MIDI clock, as 1.0 bytes or as system messages in Universal MIDI Packets.
        for (const AURenderEvent* e = events; e; e = e->head.next) {
            if (e->head.eventType == AURenderEventMIDI) {
                qel_beat_clock_midi1(clock, beat, e->MIDI.data, e->MIDI.length, seconds);
            } else if (e->head.eventType == AURenderEventMIDIEventList) {
                forEachUmpMessage(e->MIDIEventsList.eventList, [&](const uint32_t* w, uint32_t) {
                    qel_beat_clock_ump(clock, beat, w[0], seconds);
                });
            }
        }

        // 6. The MIDI slot, read back by its sequence protocol (an empty reading when every
        // try fails, which the delegate ignores like a missing one).
        const QelBeatTransport midi = qel_beat_read_slot(&beat->midi);

        // 7. The cycle's position.
        const int source = int(std::lround(gridSource->load(std::memory_order_relaxed)));
        const OscelotPosition pos =
            delegate->position(OscTapLastBeat(state), &midi, seconds, source);

        // 8-9. Left and right (channels beyond the second are not shown) into the tap.
        const float* left = nullptr;
        const float* right = nullptr;
        if (in->numberBuffers > 0 && in->buffers[0].data) {
            left = static_cast<const float*>(in->buffers[0].data);
            if (in->numberBuffers >= 2) right = static_cast<const float*>(in->buffers[1].data);
        }
        OscTapWrite(state, left, right, frameCount, pos.synced ? 1 : 0, pos.firstBeat,
                    pos.beatsPerFrame, pos.beatsPerBar);
        return noErr;
    };
}

}  // namespace ostrel::scope
