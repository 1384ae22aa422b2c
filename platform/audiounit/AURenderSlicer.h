#pragma once
// The pieces of a render call every unit shares: the pull buffer its input is pulled into, output
// buffers served in place, and the call's frames cut into slices at its events' times, with the
// host time of each.
//
// A unit's render block, in outline:
//     if (!input.allocated()) ...; if (frames > input.maxFrames()) ...; if (!pull) ...;
//     if (OSStatus s = input.pull(pull, timestamp, frames, &flags)) return s;
//     serveOutputInPlace(output, *input.list(), channels, frames);
//     AURenderSlicer slicer(timestamp, frames, sampleRate);
//     slicer.run(events, applyEvent, processSlice);
// Each unit keeps its own order of the precondition checks and status codes.
//
// Threads: AURenderInput is allocated and released on the main thread while no render call runs;
// everything else is for the render thread and real-time safe (no allocation, lock, log or I/O).
#include <algorithm>
#include <cstdint>
#include <memory>

#include "AUAudioUnit.h"
#include "AUTypes.h"
#include "HostTime.h"

namespace ostrel::au {

// A unit's pull buffer: one buffer per channel of its input bus, with a fixed frame capacity.
class AURenderInput {
public:
    // Main thread, while not rendering: memory for `maxFrames` frames of `format`.
    void allocate(const AUAudioFormat& format, AUAudioFrameCount maxFrames);
    void deallocate();

    bool allocated() const { return buffer_ != nullptr; }
    AUAudioFrameCount maxFrames() const { return buffer_ ? buffer_->frameCapacity() : 0; }
    uint32_t channelCount() const { return buffer_ ? buffer_->format().channelCount : 0; }

    // Render thread, allocated, frames <= maxFrames(): points every buffer of the list back at
    // the unit's own memory, sized for `frames`, and hands the list to the host's pull block,
    // which fills the buffers or points them at memory of its own. `actionFlags` passes through.
    // Returns the pull block's status.
    OSStatus pull(const AURenderPullInputBlock& pullInput, const AudioTimeStamp* timestamp,
                  AUAudioFrameCount frames, AudioUnitRenderActionFlags* actionFlags);

    // The list as the last pull left it; null while not allocated.
    AudioBufferList* list() { return buffer_ ? buffer_->mutableAudioBufferList() : nullptr; }

private:
    std::unique_ptr<AUPcmBuffer> buffer_;
};

// Serves the first `count` buffers of `output` for a call of `frames` frames: a buffer without
// memory gets the input buffer of the same index (the unit renders in place; it stays without
// memory when the input has no such buffer), and each is sized for the call. Returns how many of
// them, from the first, have memory. Real-time safe.
uint32_t serveOutputInPlace(AudioBufferList* output, const AudioBufferList& input, uint32_t count,
                            AUAudioFrameCount frames);

// The channels of a call as a kernel of at most two channels takes them: the first `count`
// buffers of the input list and of the output list (the others null), and the same pointers
// `offset` frames into the call for one slice. Real-time safe.
struct AUKernelChannels {
    uint32_t count = 0;
    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};

    AUKernelChannels() = default;
    AUKernelChannels(const AudioBufferList& input, const AudioBufferList* output, uint32_t n) {
        count = std::min(n, 2u);
        for (uint32_t c = 0; c < count; ++c) {
            in[c] = static_cast<const float*>(input.buffers[c].data);
            out[c] = static_cast<float*>(output->buffers[c].data);
        }
    }
    AUKernelChannels at(uint32_t offset) const {
        AUKernelChannels s = *this;
        for (uint32_t c = 0; c < 2; ++c) {
            if (s.in[c]) s.in[c] += offset;
            if (s.out[c]) s.out[c] += offset;
        }
        return s;
    }
};

// One render call's time axis: its first frame on the event time axis, its host time, and its
// frames cut into slices at the times of its events.
class AURenderSlicer {
public:
    // `sampleRate` turns frames into seconds for hostSecondsAt (a rate below 1 counts as 1).
    AURenderSlicer(const AudioTimeStamp* timestamp, AUAudioFrameCount frames, double sampleRate)
        : frames_(frames),
          start_(renderStartSampleTime(timestamp)),
          hostTime_(renderHostTime(timestamp)),
          hostSeconds_(ostrel::platform::hostTicksToSeconds(hostTime_)),
          rate_(std::max(sampleRate, 1.0)) {}

    // The call's first frame: the sample time cut to a whole frame; 0, the call's own position,
    // for a sample time no frame count holds (NaN, infinite, beyond 2^62) or no time stamp.
    int64_t startSampleTime() const { return start_; }
    // Host time (ticks) and host seconds of the call's first frame (renderHostTime).
    uint64_t hostTime() const { return hostTime_; }
    double hostSeconds() const { return hostSeconds_; }
    // Host seconds of an event at `sampleTime`: the call's, plus the frames it lies after the
    // call's first frame (an event before the call counts as at its first frame).
    double hostSecondsAt(AUEventSampleTime sampleTime) const {
        return hostSeconds_ + std::max(0.0, double(sampleTime) - double(start_)) / rate_;
    }

    // Walks the call from its first frame: every event due at or before the current frame goes
    // to onEvent(const AURenderEvent&), in list order; then onSlice(uint32_t offset,
    // uint32_t frames) gets the frames up to the next event's time or the call's end. The slices
    // cover the call exactly, whatever the event times. Events at or after the call's end are not
    // applied (a host sends them again with the call that holds them); a call of 0 frames applies
    // none.
    template <class OnEvent, class OnSlice>
    void run(const AURenderEvent* event, OnEvent&& onEvent, OnSlice&& onSlice) const {
        int64_t now = start_;
        uint32_t position = 0;
        while (position < frames_) {
            while (event && event->head.eventSampleTime <= now) {
                onEvent(*event);
                event = event->head.next;
            }
            uint32_t slice = frames_ - position;
            // The event lies after `now`: the unsigned distance is exact where the signed one
            // could overflow for an event time far from the call.
            if (event && uint64_t(event->head.eventSampleTime) - uint64_t(now) < slice)
                slice = uint32_t(uint64_t(event->head.eventSampleTime) - uint64_t(now));
            onSlice(position, slice);
            position += slice;
            now += slice;
        }
    }

private:
    AUAudioFrameCount frames_;
    int64_t start_;
    uint64_t hostTime_;
    double hostSeconds_;
    double rate_;
};

}  // namespace ostrel::au
