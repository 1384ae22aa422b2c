#pragma once
// ostrel::shaper::Kernel: the shaper's real-time processor. Per sample it places the curve phase
// by one of six triggers (host sync, restart on play, free rate, MIDI clock, MIDI note, MIDI
// gate), reads the curve level from a 1024-entry table and multiplies one or two channels by
// 1 - depth * (1 - level), smoothed, blended by mix and scaled by the output level. It follows
// MIDI clock and held notes, takes a new custom table without locks, and publishes meters and a
// 512-column picture of one cycle.
//
// Threads:
//   render thread  process, setHostTiming, midi*, noteOn/noteOff, setParameter/rampParameter of
//                  the render events. None of them allocates, locks, logs or waits.
//   other threads  setParameter, parameter, setBypass, setCustomTable (one writer at a time),
//                  readMeters (one reader), readDisplay.
//   not rendering  prepare, reset.
// Only the constructor and destructor allocate.
#include <cstdint>

#include "KMShaper.h"

namespace ostrel::shaper {

class Kernel {
public:
    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // Sample rate (<= 0 means 44100) and the 5 ms parameter smoothing; forgets the host tempo,
    // then reset(). Channels and frame limit do not matter: the kernel keeps no block buffers.
    void prepare(double sampleRate, int32_t channels, int32_t maxFrames);

    // Rewinds the running positions, the smoothers, the held notes and the display column. The
    // MIDI clock tempo, host tempo, last note, display and meters stay.
    void reset();

    // Stores a value clamped to its row (addresses above 12 and non-finite values are ignored);
    // for depth, mix and output it also cancels a running ramp.
    void setParameter(uint32_t address, float value);
    // The stored value, 0 above 12.
    float parameter(uint32_t address) const;
    // Stores the value and, for depth, mix and output with frames > 0, glides there linearly over
    // that many frames (in the converted domain) before the 5 ms smoothing.
    void rampParameter(uint32_t address, float value, uint32_t frames);

    void setBypass(bool on);
    bool bypass() const;
    double sampleRate() const;

    // Hands a 1024-entry custom table to the render thread: copied into the slot of a triple
    // buffer that only the writer owns, then swapped in. One writer thread at a time, never the
    // render thread. The render thread takes the latest complete table at its next process().
    void setCustomTable(const float* table);

    // Once per render call before the first process(): the host's beat position (quarter notes),
    // tempo (BPM) and transport. A non-finite or non-positive tempo is ignored; a non-finite beat
    // does not resynchronise.
    void setHostTiming(bool hasTiming, double beatPosition, double tempo, bool playing);

    // MIDI clock (24 ticks per beat) and song position (sixteenths), at the message's time.
    void midiClockTick();
    void midiStart();
    void midiContinue();
    void midiStop();
    void midiSongPosition(int32_t position);

    // Channel 0 ... 15, note 0 ... 127, velocity 0 ... 1. Note-ons are filtered by the MIDI
    // channel and note range parameters; note-offs are not.
    void noteOn(int32_t channel, int32_t note, float velocity);
    void noteOff(int32_t channel, int32_t note);

    // Shapes `frames` samples of 1 or 2 channels. inputs[0] and outputs[0] must be valid; with 2
    // channels a null inputs[1] reads inputs[0] and a null outputs[1] is not written. In place is
    // allowed. frames <= 0 does nothing.
    void process(const float* const* inputs, float* const* outputs, int32_t channels,
                 int32_t frames);

    // Peaks and the block count since the previous read (they restart at 0), RMS and the
    // transport read-out. One reader.
    KMShaperMeters readMeters();

    // Copies the five 512-entry display arrays into the non-null destinations.
    void readDisplay(float* minL, float* maxL, float* minR, float* maxR, float* output) const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace ostrel::shaper
