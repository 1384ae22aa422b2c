/*
 * Copies short events out of a JACK port buffer into caller-owned storage, counting those it
 * leaves out.
 */
#include "JackMidi.h"

#include <jack/midiport.h>

#include <cstring>

namespace ostrel::midi {

MidiCycleRead readMidiCycle(void* portBuffer, uint32_t frames, MidiMessage* out,
                            uint32_t capacity) {
    MidiCycleRead r{0, 0};
    if (!portBuffer || frames == 0) return r;
    const uint32_t n = jack_midi_get_event_count(portBuffer);
    for (uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t e;
        // A full output does not end the loop, so skipped still counts every remaining event.
        if (jack_midi_event_get(&e, portBuffer, i) != 0 || e.size == 0 || e.size > 3 ||
            r.count == capacity) {
            ++r.skipped;
            continue;
        }
        MidiMessage& m = out[r.count++];
        // With 256 frames, a time of 300 becomes 255; zero frames returned earlier, so the
        // subtraction cannot wrap.
        m.frame = e.time < frames ? e.time : frames - 1;
        m.size = uint8_t(e.size);
        std::memset(m.bytes, 0, sizeof m.bytes);
        std::memcpy(m.bytes, e.buffer, e.size);
    }
    return r;
}

}  // namespace ostrel::midi
