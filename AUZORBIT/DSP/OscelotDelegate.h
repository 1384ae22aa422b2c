#pragma once
// Where each render cycle's first frame lies and how far a frame advances: in beats from the
// host's musical context or from MIDI clock, else in seconds. Chosen once per cycle on the render
// thread by the Grid Source parameter (0 Auto, 1 Host, 2 MIDI Clock).
#include "AUTypes.h"
#include "QelBeat.h"

struct OscelotPosition {
    double firstBeat = 0;      // position of the cycle's first frame
    double beatsPerFrame = 0;  // step per frame
    float beatsPerBar = 1;
    bool synced = false;  // true: beats; false: seconds
};

class OscelotDelegate {
public:
    enum Source { kAuto = 0, kHost = 1, kMidiClock = 2 };

    // Render resources allocated (with the host's blocks) or deallocated (with none). Forgets the
    // host tempo but keeps the mode. Never on the render thread.
    void prepare(double sampleRate, ostrel::au::AUHostMusicalContextBlock musicalContext,
                 ostrel::au::AUHostTransportStateBlock transportState);

    // Render thread. lastBeat: the tap's position after the previous cycle; midi: the MIDI
    // slot's reading or null; hostSeconds: the cycle's start on the host clock.
    OscelotPosition position(double lastBeat, const QelBeatTransport* midi, double hostSeconds,
                             int source);

    double sampleRate() const { return sampleRate_; }
    double tempo() const { return tempo_; }
    float beatsPerBar() const { return beatsPerBar_; }
    bool wasHostTimed() const { return wasHostTimed_; }
    bool hostTempoSeen() const { return hostTempoSeen_; }

private:
    double sampleRate_ = 44100;
    double tempo_ = 120;
    float beatsPerBar_ = 4;
    bool wasHostTimed_ = false;
    bool hostTempoSeen_ = false;
    ostrel::au::AUHostMusicalContextBlock musicalContext_;
    ostrel::au::AUHostTransportStateBlock transportState_;
};
