/*
 * Implements an effect that copies its input to its output and records the same input in a tap
 * ring. Creation checks the component and then builds the busses, the tap and the parameter tree.
 * Allocation must succeed before rendering, as it sizes the input buffer and gives the host's
 * blocks to the delegate. In each cycle the render block pulls input, copies it, feeds MIDI clock
 * to the beat slot, asks the delegate for a position and writes the tap. The grid source reaches
 * the render thread as a relaxed atomic.
 */
#include "OscelotExtensionAudioUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>


namespace ostrel::scope {

using namespace ostrel::au;

const AudioComponentDescription OscelotExtensionAudioUnit::kComponent = {
    kAudioUnitType_Effect, fourCC("Oscl"), fourCC("Ostl"), 0, 0};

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
    // The private constructor rules out make_shared and cannot report an error, so the steps that
    // can fail are in init. When init fails, the shared pointer releases the half-built unit.
    std::shared_ptr<OscelotExtensionAudioUnit> unit(
        new OscelotExtensionAudioUnit(description, options));
    if (!unit->init(error)) return nullptr;
    unit->setComponentName(kComponentName);
    return unit;
}

bool OscelotExtensionAudioUnit::init(AUError* error) {
    const AUAudioFormat format = AUAudioFormat::standard(44100, 2);
    channelCount_ = int32_t(format.channelCount);
    busses_ = AUBusPair(this, format, 8);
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
    // These values are set before the observer below is installed, so they do not pass through it.
    // ViewParams starts at 0 as well, so the two agree.
    for (auto* p : {&split, &grid, &source}) (*p)->setValue(0);
    clock_ = QelBeatClock{};
    clock_.ticks = -1;
    auto tree = AUParameterTree::createTree({split, grid, source});
    // The tree's callbacks hold the values weakly. If a tree outlives its unit, writes are ignored
    // and reads give 0, where a captured this would dangle.
    std::weak_ptr<ViewParams> weak = params_;
    tree->setImplementorValueObserver([weak](AUParameter& p, AUValue value) {
        auto v = weak.lock();
        if (!v) return;
        switch (p.address()) {
            case kSplit:
                // The stored value is exactly 0 or 1: 0.5 gives 1, 0.49 gives 0, and NaN fails the
                // comparison and gives 0.
                v->split.store(value >= 0.5f ? 1.0f : 0.0f, std::memory_order_relaxed);
                break;
            // Held to their rows: the view indexes its choices with them, and a state's
            // unbounded value would be saved as null.
            case kGrid:
                v->grid.store(heldToRange(value, p.minValue(), p.maxValue(), 0.0f), std::memory_order_relaxed);
                break;
            case kGridSource:
                v->gridSource.store(heldToRange(value, p.minValue(), p.maxValue(), 0.0f),
                                    std::memory_order_relaxed);
                break;
            default:
                break;
        }
    });
    // Answers with the stored values, not the ones passed in, so a split written as 0.7 is
    // reported as 1.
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
    const AUAudioFormat out = busses_.output->format();
    // The pass-through pairs input channel i with output channel i, so both sides need the same
    // count. The base class has already allocated successfully at this point, so its flag is taken
    // back before the failure is reported.
    if (out.channelCount != busses_.input->format().channelCount) {
        setError(error, kAudioUnitErr_FailedInitialization,
                 "input and output channel counts differ");
        setRenderResourcesAllocated(false);
        return false;
    }
    // This size is the limit that the render block checks each cycle against.
    input_.allocate(busses_.input->format(), maximumFramesToRender());
    channelCount_ = int32_t(out.channelCount);
    tap_->setSampleRate(out.sampleRate);
    sampleRate_ = out.sampleRate;
    delegate_.prepare(out.sampleRate, musicalContextBlock(), transportStateBlock());
    return true;
}

void OscelotExtensionAudioUnit::deallocateRenderResources() {
    input_.deallocate();
    // Empty blocks release the host's callbacks, and prepare also forgets the host tempo. The last
    // rate is handed in again so that it does not fall back to the default.
    delegate_.prepare(tap_->sampleRate(), nullptr, nullptr);
    AUAudioUnit::deallocateRenderResources();
}

AUInternalRenderBlock OscelotExtensionAudioUnit::internalRenderBlock() {
    // The block captures plain pointers to members, so it touches no reference counts while
    // rendering and sees the values that a later allocation writes. In return it must not be used
    // after the unit is destroyed, and it needs the tap that init has made.
    AURenderInput* input = &input_;
    const int32_t* channelCount = &channelCount_;
    OscelotDelegate* delegate = &delegate_;
    QelBeatClock* clock = &clock_;
    QelBeatShared* beat = &beat_;
    const std::atomic<float>* gridSource = &params_->gridSource;
    OscTapState* state = tap_->state();
    const double* sampleRate = &sampleRate_;
    return [=](AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
               AUAudioFrameCount frameCount, int64_t, AudioBufferList* outputData,
               const AURenderEvent* events, const AURenderPullInputBlock& pull) -> OSStatus {
        // 1. Input.
        if (!pull) return kAudioUnitErr_NoConnection;
        // Tested before the pull, so that a cycle longer than the buffer is refused before
        // anything is written to it.
        if (!input->allocated() || frameCount > input->maxFrames())
            return kAudioUnitErr_TooManyFramesToProcess;
        // A failed pull ends the cycle here, so the tap gets no frames, its position stays where
        // it was, and the MIDI events of the cycle are not read.
        if (OSStatus s = input->pull(pull, timestamp, frameCount, actionFlags)) return s;
        const AudioBufferList* in = input->list();

        // 2. Output buffers without memory render in place.
        serveOutputInPlace(outputData, *in, outputData->numberBuffers, frameCount);

        // 3. Pass-through, slice by slice (in-place pairs are skipped; channels beyond the bus's
        // are not copied).
        const AURenderSlicer slicer(timestamp, frameCount, *sampleRate);
        // The smallest count limits the copy: 2 input buffers, 1 output buffer and a channel count
        // of 2 give 1 pair. A negative channel count is raised to 0 first, as it would turn into a
        // huge number when made unsigned.
        const uint32_t pairs = std::min({in->numberBuffers, outputData->numberBuffers,
                                         uint32_t(std::max<int32_t>(*channelCount, 0))});
        slicer.run(
            events, [](const AURenderEvent&) {},
            [&](uint32_t offset, uint32_t frames) {
                for (uint32_t i = 0; i < pairs; ++i) {
                    const float* src = static_cast<const float*>(in->buffers[i].data);
                    float* dst = static_cast<float*>(outputData->buffers[i].data);
                    if (!src || !dst || src == dst) continue;
                    // Both buffers start at the cycle's first frame, so a slice of 64 frames at
                    // offset 128 copies frames 128 to 191.
                    std::memcpy(dst + offset, src + offset, sizeof(float) * frames);
                }
            });

        // 4. The cycle's time; every MIDI message of the cycle is stamped with it.
        const double seconds = slicer.hostSeconds();

        // 5. MIDI clock, as 1.0 bytes or as system messages in Universal MIDI Packets.
        for (const AURenderEvent* e = events; e; e = e->head.next) {
            // The events are handled before the slot is read, so a clock message of this cycle
            // already counts in this cycle's position.
            if (e->head.eventType == AURenderEventMIDI) {
                qel_beat_clock_midi1(clock, beat, e->MIDI.data, e->MIDI.length, seconds);
            } else if (e->head.eventType == AURenderEventMIDIEventList) {
                // The first word is enough, because a system message in a Universal MIDI Packet is
                // a single 32-bit word.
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
        // Must come before OscTapWrite: the tap's last position is still the end of the previous
        // cycle, which is where the delegate continues when it has no newer position. After the
        // write it would be one cycle too far.
        const OscelotPosition pos =
            delegate->position(OscTapLastBeat(state), &midi, seconds, source);

        // 8-9. Left and right (channels beyond the second are not shown) into the tap.
        const float* left = nullptr;
        const float* right = nullptr;
        // The right buffer is looked at only when the left one has memory. With neither, the tap
        // records silence, and its position still advances by frameCount.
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
