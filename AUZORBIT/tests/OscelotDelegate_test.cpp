// Where a render cycle lies: host context, MIDI clock or seconds, by grid source.
#include "OscelotDelegate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using ostrel::au::AUHostTransportStateMoving;

// A host whose context and transport the test sets directly.
struct FakeHost {
    bool hasContext = true;
    double tempo = 100, numerator = 3, beat = 16;
    bool hasTransport = true;
    uint32_t flags = AUHostTransportStateMoving;

    ostrel::au::AUHostMusicalContextBlock context() {
        return [this](double* t, double* n, int64_t* d, double* b, int64_t* o, double* m) {
            if (!hasContext) return false;
            *t = tempo;
            *n = numerator;
            *d = 4;
            *b = beat;
            *o = 0;
            *m = 0;
            return true;
        };
    }
    ostrel::au::AUHostTransportStateBlock transport() {
        return [this](uint32_t* f, double*, double*, double*) {
            if (!hasTransport) return false;
            *f = flags;
            return true;
        };
    }
};

// A running MIDI clock at 120 BPM: bar 2 at host second 10.
QelBeatTransport runningClock(double updated = 10.0) {
    QelBeatTransport t;
    t.source = 2;
    t.playing = 1;
    t.numerator = t.denominator = 4;
    t.tempo = 120;
    t.bar = 2;
    t.barsPerSecond = 0.5;
    t.seconds = 10;
    t.updated = updated;
    return t;
}

constexpr double kRate = 48000;

struct Rig {
    FakeHost host;
    OscelotDelegate d;
    Rig(bool withHost = true) {
        if (withHost)
            d.prepare(kRate, host.context(), host.transport());
        else
            d.prepare(kRate, nullptr, nullptr);
    }
};

TEST(OscelotDelegate, StartsAt120Bpm4BeatsAnd44100) {
    OscelotDelegate d;
    EXPECT_EQ(d.sampleRate(), 44100);
    EXPECT_EQ(d.tempo(), 120);
    EXPECT_EQ(d.beatsPerBar(), 4);
    EXPECT_FALSE(d.wasHostTimed());
    EXPECT_FALSE(d.hostTempoSeen());
    for (double bad : {0.0, -1.0, double(NAN)}) {
        d.prepare(bad, nullptr, nullptr);
        EXPECT_EQ(d.sampleRate(), 44100) << bad;
    }
}

TEST(OscelotDelegate, PlayingHostGivesItsBeatTempoAndMeter) {
    Rig r;
    const OscelotPosition p = r.d.position(0, nullptr, 10, OscelotDelegate::kAuto);
    EXPECT_TRUE(p.synced);
    EXPECT_EQ(p.firstBeat, 16);
    EXPECT_DOUBLE_EQ(p.beatsPerFrame, 100.0 / 60 / kRate);
    EXPECT_EQ(p.beatsPerBar, 3);
    EXPECT_TRUE(r.d.hostTempoSeen());
}

TEST(OscelotDelegate, SourceRulesBetweenHostAndMidiClock) {
    struct Case {
        const char* name;
        int source;
        bool hostMoving;
        bool midi;
        bool synced;
        double firstBeat;
    };
    const QelBeatTransport clock = runningClock();
    // At host second 10 the clock reads bar 2, beat 8.
    const Case cases[] = {
        {"auto: a playing host wins", OscelotDelegate::kAuto, true, true, true, 16},
        {"auto: stopped host, MIDI clock", OscelotDelegate::kAuto, false, true, true, 8},
        {"auto: stopped host, no clock: continue at the host tempo", OscelotDelegate::kAuto, false,
         false, true, 5},
        {"host: MIDI never used", OscelotDelegate::kHost, false, true, true, 5},
        {"MIDI clock: the host position never used", OscelotDelegate::kMidiClock, true, true, true,
         8},
        {"MIDI clock without a clock: seconds", OscelotDelegate::kMidiClock, true, false, false, 0},
    };
    for (const Case& c : cases) {
        Rig r;
        r.host.flags = c.hostMoving ? uint32_t(AUHostTransportStateMoving) : 0u;
        // A first cycle in beats, so that "continue" has a previous cycle to continue from.
        r.d.position(0, nullptr, 10, OscelotDelegate::kHost);
        const OscelotPosition p = r.d.position(5, c.midi ? &clock : nullptr, 10, c.source);
        EXPECT_EQ(p.synced, c.synced) << c.name;
        EXPECT_DOUBLE_EQ(p.firstBeat, c.firstBeat) << c.name;
        if (c.synced && c.firstBeat == 8) {
            EXPECT_EQ(p.beatsPerBar, 4) << c.name;
            EXPECT_DOUBLE_EQ(p.beatsPerFrame, 120.0 / 60 / kRate) << c.name;
        }
        if (!c.synced) {
            EXPECT_DOUBLE_EQ(p.beatsPerFrame, 1 / kRate) << c.name;
            EXPECT_EQ(p.beatsPerBar, 1) << c.name;
            EXPECT_FALSE(r.d.hostTempoSeen()) << c.name;  // cleared every such cycle
        }
    }
}

TEST(OscelotDelegate, BadHostValuesAreIgnored) {
    struct Case {
        double tempo, numerator, beat;
        bool tempoSeen;
        float beatsPerBar;
        bool hostBeat;
    };
    const Case cases[] = {
        {0, 3, 16, false, 3, true},   {-5, 3, 16, false, 3, true},
        {NAN, 3, 16, false, 3, true}, {90, 0, 16, true, 4, true},
        {90, 65, 16, true, 4, true},  {90, 64, -1, true, 64, false},
        {90, 1, NAN, true, 1, false}, {90, 7, INFINITY, true, 7, false},
    };
    for (const Case& c : cases) {
        Rig r;
        r.host.tempo = c.tempo;
        r.host.numerator = c.numerator;
        r.host.beat = c.beat;
        const OscelotPosition p = r.d.position(2, nullptr, 10, OscelotDelegate::kAuto);
        SCOPED_TRACE(testing::Message() << c.tempo << " " << c.numerator << " " << c.beat);
        EXPECT_EQ(r.d.hostTempoSeen(), c.tempoSeen);
        EXPECT_EQ(r.d.tempo(), c.tempoSeen ? c.tempo : 120);
        EXPECT_EQ(r.d.beatsPerBar(), c.beatsPerBar);
        if (!c.tempoSeen) {
            EXPECT_FALSE(p.synced);  // no tempo ever: seconds
        } else {
            EXPECT_TRUE(p.synced);
            // Without a host beat and no earlier beat cycle, the position restarts at beat 0.
            EXPECT_EQ(p.firstBeat, c.hostBeat ? c.beat : 0);
        }
    }
}

TEST(OscelotDelegate, StaleMidiClockIsIgnoredAndFreshOneExtrapolatedAtMostAQuarterSecond) {
    Rig r(false);
    QelBeatTransport stale = runningClock(10.0);
    EXPECT_FALSE(r.d.position(0, &stale, 10.6, OscelotDelegate::kAuto).synced);

    Rig r2(false);
    QelBeatTransport fresh = runningClock(10.0);
    OscelotPosition p = r2.d.position(0, &fresh, 10.4, OscelotDelegate::kAuto);
    EXPECT_TRUE(p.synced);
    EXPECT_DOUBLE_EQ(p.firstBeat, (2 + 0.25 * 0.5) * 4);  // 0.4 s limited to 0.25 s
    fresh.seconds = 10.3;
    p = r2.d.position(0, &fresh, 10.2, OscelotDelegate::kAuto);
    EXPECT_DOUBLE_EQ(p.firstBeat, (2 - 0.1 * 0.5) * 4);  // backwards too

    // A clock that is not playing, or has no speed, is no candidate.
    QelBeatTransport stopped = runningClock();
    stopped.playing = 0;
    EXPECT_FALSE(r2.d.position(0, &stopped, 10, OscelotDelegate::kMidiClock).synced);
    QelBeatTransport noTempo = runningClock();
    noTempo.tempo = 0;
    EXPECT_FALSE(r2.d.position(0, &noTempo, 10, OscelotDelegate::kMidiClock).synced);
}

TEST(OscelotDelegate, ModeSwitchesRestartThePosition) {
    Rig r;
    r.d.position(0, nullptr, 10, OscelotDelegate::kAuto);  // beats
    // Beats to seconds: restart at 0 s, then continue from the tap's position.
    OscelotPosition p = r.d.position(40, nullptr, 10, OscelotDelegate::kMidiClock);
    EXPECT_FALSE(p.synced);
    EXPECT_EQ(p.firstBeat, 0);
    p = r.d.position(0.5, nullptr, 10, OscelotDelegate::kMidiClock);
    EXPECT_EQ(p.firstBeat, 0.5);
    // Seconds to host tempo without a host beat: restart at beat 0.
    r.host.flags = 0;
    p = r.d.position(0.75, nullptr, 10, OscelotDelegate::kAuto);
    EXPECT_TRUE(p.synced);
    EXPECT_EQ(p.firstBeat, 0);
    // And then continue from where the last cycle ended.
    p = r.d.position(3.25, nullptr, 10, OscelotDelegate::kAuto);
    EXPECT_EQ(p.firstBeat, 3.25);
}

TEST(OscelotDelegate, PrepareForgetsTheHostTempoButNotTheMode) {
    Rig r;
    r.d.position(0, nullptr, 10, OscelotDelegate::kAuto);
    r.d.prepare(kRate, nullptr, nullptr);
    EXPECT_FALSE(r.d.hostTempoSeen());
    EXPECT_TRUE(r.d.wasHostTimed());
    EXPECT_EQ(r.d.tempo(), 100);
    // No host now and no tempo seen: seconds, restarting at 0 after beats.
    const OscelotPosition p = r.d.position(12, nullptr, 10, OscelotDelegate::kAuto);
    EXPECT_FALSE(p.synced);
    EXPECT_EQ(p.firstBeat, 0);
}

}  // namespace
