#pragma once
// MIDI input over JACK MIDI. A MIDI source is any JACK MIDI output port; a program reads it
// through a MIDI input port of its own client, one process cycle at a time.
#include <cstdint>

namespace ostrel::midi {

// One MIDI 1.0 message of one to three bytes (channel voice, system common, real time).
struct MidiMessage {
    uint32_t frame;  // offset in the cycle: 0 .. frames - 1
    uint8_t size;    // bytes used, 1..3
    uint8_t bytes[3];
};

struct MidiCycleRead {
    uint32_t count;    // messages stored
    uint32_t skipped;  // not stored: longer than three bytes (system exclusive), empty, or past
                       // the capacity
};

// Reads the messages of one cycle from a MIDI input port's buffer (jack_port_get_buffer of this
// cycle, `frames` long) into out[0 .. capacity), in time order. A frame at or past `frames`
// (a misbehaving source) is clamped to the cycle's last frame.
// Process thread only: never allocates, locks or blocks.
MidiCycleRead readMidiCycle(void* portBuffer, uint32_t frames, MidiMessage* out, uint32_t capacity);

}  // namespace ostrel::midi
