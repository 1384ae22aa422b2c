/*
 * Readies the buffers of a render call: input is pulled into memory the unit owns, then output
 * buffers that lack memory borrow the input list's pointers, so the pull has to come first.
 */
#include "AURenderSlicer.h"

namespace ostrel::au {

void AURenderInput::allocate(const AUAudioFormat& format, AUAudioFrameCount maxFrames) {
    buffer_ = std::make_unique<AUPcmBuffer>(format, maxFrames);
}

void AURenderInput::deallocate() { buffer_.reset(); }

OSStatus AURenderInput::pull(const AURenderPullInputBlock& pullInput, const AudioTimeStamp* timestamp,
                             AUAudioFrameCount frames, AudioUnitRenderActionFlags* actionFlags) {
    const AudioBufferList* own = buffer_->audioBufferList();
    AudioBufferList* list = buffer_->mutableAudioBufferList();
    list->numberBuffers = own->numberBuffers;
    // The last pull may have left the host's pointers in the list; without this reset they would
    // be offered again as the unit's own memory.
    for (uint32_t i = 0; i < own->numberBuffers; ++i) {
        list->buffers[i].numberChannels = own->buffers[i].numberChannels;
        list->buffers[i].data = own->buffers[i].data;
        list->buffers[i].dataByteSize = frames * uint32_t(sizeof(float));
    }
    return pullInput(actionFlags, timestamp, frames, 0, list);
}

uint32_t serveOutputInPlace(AudioBufferList* output, const AudioBufferList& input, uint32_t count,
                            AUAudioFrameCount frames) {
    if (!output) return 0;
    count = std::min({count, output->numberBuffers, kAudioBufferListCapacity});
    uint32_t served = 0;
    bool leading = true;
    for (uint32_t i = 0; i < count; ++i) {
        AudioBuffer& b = output->buffers[i];
        if (!b.data && i < input.numberBuffers) b.data = input.buffers[i].data;
        b.dataByteSize = frames * uint32_t(sizeof(float));
        // The first unfilled gap ends the count: memory, null, memory yields 1, though the third
        // buffer is still sized.
        leading = leading && b.data;
        if (leading) served = i + 1;
    }
    return served;
}

}  // namespace ostrel::au
