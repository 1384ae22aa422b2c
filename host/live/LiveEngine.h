#pragma once
// The live host's audio side: one Audio Unit rendered on a JACK client, as a DAW renders a
// plug-in on its track. The client has one audio input port per input channel of the unit
// (in_1 ...), one output port per output channel (out_1 ...) and a MIDI input (midi_in); it
// connects what connect() is given (ostrel-host run gives it the physical ports by default). The
// unit's latency is the ports' latency: JACK adds it to what reaches the outputs and to what the
// inputs feed, and hears of each change the unit announces (kAUKeyLatency).
//
// Every process cycle the render block gets:
//  - the input ports, copied into buffers of the engine's own (JACK's input buffers may be
//    shared with other clients and must not be written, and units may render in place);
//  - the cycle's MIDI messages as MIDI render events at their frames (longer messages, such as
//    system exclusive, are not carried and are counted in Stats::midiSkipped);
//  - JACK transport as the host's transport state (moving while rolling) and, when a timebase
//    master publishes bar/beat/tick, as the musical context (tempo and beat positions in
//    quarter notes);
//  - the output ports to render into.
// A cycle longer than the unit's maximumFramesToRender is rendered in slices, each with its own
// time stamp, events and transport position. A failing render leaves silence and is counted.
//
// Threads: start, the destructor and the accessors run on the main thread; the process callback
// runs on JACK's real-time thread, never allocates, locks, logs or does I/O, and talks to the
// main thread only through the atomics behind stats() and serverGone(). JACK's latency callback
// reads the unit's latency from an atomic the main thread keeps.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AUAudioUnit.h"

namespace ostrel::host {

class LiveEngine {
public:
    struct Stats {
        uint64_t cycles = 0;        // process cycles run
        uint64_t renderErrors = 0;  // render calls that failed (their slices were silenced)
        int32_t lastError = 0;      // status of the latest failing render call
        uint64_t midiSkipped = 0;   // MIDI messages not handed to the unit
    };

    // Opens a JACK client named `clientName` (JACK may add a suffix to keep it unique), sets the
    // unit's busses to the server's rate (keeping their channel counts) and its maximum frames
    // to the server's period, registers the ports, gives the unit the host's transport and
    // musical-context blocks, allocates its render resources, tells JACK its latency and
    // activates the client.
    // Null with *error (a plain sentence) when any step fails; the unit is then left as it was
    // found, without host blocks or render resources.
    static std::unique_ptr<LiveEngine> start(au::AUAudioUnit& unit, const std::string& clientName,
                                             std::string* error);

    // Deactivates and closes the client (no callback runs after it), then deallocates the
    // unit's render resources and takes the host blocks back.
    ~LiveEngine();
    LiveEngine(const LiveEngine&) = delete;
    LiveEngine& operator=(const LiveEngine&) = delete;

    std::string clientName() const;
    uint32_t sampleRate() const;  // Hz
    uint32_t bufferSize() const;  // frames per cycle when started
    // Full port names ("client:in_1"), in channel order.
    std::vector<std::string> inputPorts() const;
    std::vector<std::string> outputPorts() const;
    std::string midiInputPort() const;

    // The server's physical audio ports: capture ports (what the machine records: sources for
    // the inputs) and playback ports (destinations for the outputs), in the server's order.
    std::vector<std::string> physicalCapturePorts() const;
    std::vector<std::string> physicalPlaybackPorts() const;
    // Connects in_k to sources[k - 1] and out_k to destinations[k - 1]; ports beyond the names
    // stay unconnected. False with *error, naming the port, at the first name that is no port
    // of the right direction or more names than ports; what was connected before it stays.
    bool connect(const std::vector<std::string>& sources, const std::vector<std::string>& destinations,
                 std::string* error);

    Stats stats() const;
    // True once the server shut the client down (it went away or threw the client out).
    bool serverGone() const;

    struct Impl;

private:
    explicit LiveEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::host
