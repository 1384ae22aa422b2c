#include "OscelotDelegate.h"

#include <cmath>

void OscelotDelegate::prepare(double sampleRate,
                              ostrel::au::AUHostMusicalContextBlock musicalContext,
                              ostrel::au::AUHostTransportStateBlock transportState) {
    sampleRate_ = sampleRate > 0 ? sampleRate : 44100;  // NaN fails the test too
    hostTempoSeen_ = false;
    musicalContext_ = std::move(musicalContext);
    transportState_ = std::move(transportState);
}

OscelotPosition OscelotDelegate::position(double lastBeat, const QelBeatTransport* midi,
                                          double hostSeconds, int source) {
    // 1. The host's context.
    bool hostBeatValid = false;
    double hostBeat = 0;
    if (musicalContext_) {
        double tempo = 0, numerator = 0, beatPos = 0, downbeat = 0;
        int64_t denominator = 0, offset = 0;
        if (musicalContext_(&tempo, &numerator, &denominator, &beatPos, &offset, &downbeat)) {
            if (std::isfinite(tempo) && tempo > 0) {
                tempo_ = tempo;
                hostTempoSeen_ = true;
            }
            if (numerator >= 1 && numerator <= 64) beatsPerBar_ = float(numerator);
            bool stopped = false;
            if (transportState_) {
                uint32_t flags = 0;
                double samplePos = 0, cycleStart = 0, cycleEnd = 0;
                if (transportState_(&flags, &samplePos, &cycleStart, &cycleEnd) &&
                    !(flags & ostrel::au::AUHostTransportStateMoving))
                    stopped = true;
            }
            if (!stopped) {
                hostBeatValid = std::isfinite(beatPos) && beatPos >= 0;
                hostBeat = beatPos;
            }
        }
    }

    // 2. A MIDI clock candidate: running, fresh, extrapolated by at most a quarter second.
    double midiBar = NAN;
    if (midi && source != kHost && midi->source != 0 && midi->playing != 0 &&
        midi->barsPerSecond > 0 && hostSeconds - midi->updated <= 0.5) {
        double dt = hostSeconds - midi->seconds;
        dt = dt < -0.25 ? -0.25 : (dt > 0.25 ? 0.25 : dt);
        midiBar = midi->bar + dt * midi->barsPerSecond;
    }

    OscelotPosition out;
    // 3. MIDI clock: asked for, or the host has no beat position.
    if (std::isfinite(midiBar) && midi->tempo > 0 && (source == kMidiClock || !hostBeatValid)) {
        tempo_ = midi->tempo;
        out.firstBeat = midiBar * 4;  // the follower counts 4/4 bars
        out.beatsPerFrame = tempo_ / 60 / sampleRate_;
        out.beatsPerBar = 4;
        out.synced = true;
        wasHostTimed_ = true;
        return out;
    }
    // 4. MIDI clock asked for but not usable: seconds.
    if (source == kMidiClock) {
        hostTempoSeen_ = false;
    } else if (hostTempoSeen_) {
        // 5. Host tempo: its position, else continue from the last cycle.
        out.firstBeat = hostBeatValid ? hostBeat : (wasHostTimed_ ? lastBeat : 0);
        out.beatsPerFrame = tempo_ / 60 / sampleRate_;
        out.beatsPerBar = beatsPerBar_;
        out.synced = true;
        wasHostTimed_ = true;
        return out;
    }
    // 6. Seconds; a switch from beats restarts at 0 s.
    out.firstBeat = wasHostTimed_ ? 0 : lastBeat;
    out.beatsPerFrame = 1 / sampleRate_;
    out.beatsPerBar = 1;
    out.synced = false;
    wasHostTimed_ = false;
    return out;
}
