// The shaper's Audio Unit over its real kernel: MIDI bytes and UMP lists (notes, clock, song
// position) and the host transport into the kernel and the beat record.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ShaperTestSupport.h"

using namespace ostrel::au;
using namespace ostrel::shaper::testing;
using ostrel::shaper::ShaperAudioUnit;

TEST(ShaperAudioUnit, MidiNotesFromBytesAndUmp) {
    auto u = makeUnit();
    ShaperHost h(*u);
    ASSERT_TRUE(h.allocate());
    setParam(*u, KMShaperParamTrigger, 4);  // MIDI Note
    setParam(*u, KMShaperParamVelocity, 100);
    setParam(*u, KMShaperParamSmooth, 0);
    u->setCustomCurve(silentCurve());
    std::vector<float> out;

    h.events.midi(int64_t(h.sampleTime), {0x91, 64, 127});
    h.render(*u, 64, {.output0 = &out});
    KMShaperMeters m = u->readMeters();
    EXPECT_EQ(m.lastNote, 64);
    EXPECT_EQ(m.gateOpen, 1);
    h.events.midi(int64_t(h.sampleTime), {0x91, 64, 0});
    h.render(*u, 64, {.output0 = &out});
    EXPECT_EQ(u->readMeters().gateOpen, 0);

    // MIDI 2.0 note-on with velocity 0 plays at 1/127: velocity 100 % scales the depth by it.
    h.events.ump(int64_t(h.sampleTime), {{0x40923C00u, 0x00000000u}});
    h.render(*u, 4096, {.output0 = &out});
    m = u->readMeters();
    EXPECT_EQ(m.lastNote, 0x3C);
    EXPECT_EQ(m.gateOpen, 1);
    EXPECT_NEAR(out.back(), 1.0f - 1.0f / 127.0f, 1e-4f);
    h.events.ump(int64_t(h.sampleTime), {{0x40823C00u, 0x80000000u}});
    h.render(*u, 64, {.output0 = &out});
    EXPECT_EQ(u->readMeters().gateOpen, 0);
    // MIDI 1.0 in UMP: a channel voice note-on.
    h.events.ump(int64_t(h.sampleTime), {{0x20904840u}});
    h.render(*u, 64, {.output0 = &out});
    EXPECT_EQ(u->readMeters().lastNote, 0x48);
    // A two-word message cut off by its packet is dropped.
    h.events.ump(int64_t(h.sampleTime), {{0x40923000u}});
    h.render(*u, 64, {.output0 = &out});
    EXPECT_EQ(u->readMeters().lastNote, 0x48);
}

TEST(ShaperAudioUnit, MidiClockDrivesTheKernelAndTheBeatRecord) {
    for (bool ump : {false, true}) {
        auto u = makeUnit();
        ShaperHost h(*u);
        ASSERT_TRUE(h.allocate());
        setParam(*u, KMShaperParamTrigger, 3);
        std::vector<float> out;
        // 0.02 s per clock at 48 kHz is 960 frames: 125 BPM.
        for (int block = 0; block < 60; ++block) {
            const int64_t t = int64_t(h.sampleTime);
            if (ump) {
                h.events.ump(t + 100, {{block == 0 ? 0x10FA0000u : 0x10F80000u}});
                h.render(*u, 960, {.output0 = &out});
            } else {
                h.events.midi(t + 100, {uint8_t(block == 0 ? 0xFA : 0xF8)});
                h.render(*u, 960, {.output0 = &out});
            }
        }
        const KMShaperMeters m = u->readMeters();
        EXPECT_EQ(m.clockRunning, 1) << ump;
        EXPECT_NEAR(m.tempo, 125.0f, 1e-3f) << ump;
        const QelBeatTransport midi = qel_beat_read_slot(&u->beatShared()->midi);
        EXPECT_EQ(midi.source, 2) << ump;
        EXPECT_EQ(midi.playing, 1) << ump;
        EXPECT_NEAR(midi.tempo, 125.0, 1e-6) << ump;
        EXPECT_NEAR(midi.updated, h.hostSecondsAt(h.sampleTime - 860), 1e-6) << ump;
    }
}

TEST(ShaperAudioUnit, SongPositionContinueAndStopReachTheKernel) {
    auto u = makeUnit();
    ShaperHost h(*u);
    ASSERT_TRUE(h.allocate());
    setParam(*u, KMShaperParamTrigger, 3);
    setParam(*u, KMShaperParamSpan, 6);  // 16 beats
    std::vector<float> out;
    // Song position 16 sixteenths = beat 4: a quarter of the cycle. Data bytes are LSB, MSB.
    h.events.midi(int64_t(h.sampleTime), {0xF2, 16, 0});
    h.render(*u, 1, {.output0 = &out});
    EXPECT_NEAR(u->readMeters().phase, 0.25f, 1e-6f);
    // The same from a UMP system message, with the MSB: (1 << 7 | 0) sixteenths = 32 beats.
    h.events.ump(int64_t(h.sampleTime), {{0x10F20001u}});
    h.render(*u, 1, {.output0 = &out});
    EXPECT_NEAR(u->readMeters().phase, 0.0f, 1e-6f);
    h.events.midi(int64_t(h.sampleTime), {0xFB});
    h.render(*u, 64, {.output0 = &out});
    EXPECT_EQ(u->readMeters().clockRunning, 1);
    h.events.midi(int64_t(h.sampleTime), {0xFC}).midi(int64_t(h.sampleTime), {0xF0, 1, 2});
    h.render(*u, 64, {.output0 = &out});
    EXPECT_EQ(u->readMeters().clockRunning, 0);
}

TEST(ShaperAudioUnit, HostTransportIntoKernelAndHostSlot) {
    auto u = makeUnit();
    bool playing = true;
    double beat = 6.5;
    u->setMusicalContextBlock([&](double* tempo, double* num, int64_t* den, double* pos,
                                  int64_t* toNext, double* downbeat) {
        *tempo = 90;
        *num = 3;
        *den = 4;
        *pos = beat;
        *toNext = 0;
        *downbeat = 6;
        return true;
    });
    u->setTransportStateBlock([&](uint32_t* flags, double*, double*, double*) {
        *flags = playing ? uint32_t(AUHostTransportStateMoving) : 0u;
        return true;
    });
    ShaperHost h(*u);
    ASSERT_TRUE(h.allocate());
    std::vector<float> out;
    h.render(*u, 64, {.output0 = &out});
    QelBeatTransport t = qel_beat_read_slot(&u->beatShared()->host);
    EXPECT_EQ(t.source, 1);
    EXPECT_EQ(t.playing, 1);
    EXPECT_EQ(t.numerator, 3);
    EXPECT_EQ(t.tempo, 90.0);
    EXPECT_NEAR(t.bar, 0.5 / 3 + 2, 1e-12);  // from the downbeat at 6 = bar 2
    EXPECT_NEAR(t.barsPerSecond, 90.0 / 60 / 3, 1e-12);
    const KMShaperMeters m = u->readMeters();
    EXPECT_EQ(m.hostTimed, 1);
    EXPECT_EQ(m.tempo, 90.0f);

    playing = false;  // stopped: tempo and bar stay, the motion goes
    h.render(*u, 64, {.output0 = &out});
    t = qel_beat_read_slot(&u->beatShared()->host);
    EXPECT_EQ(t.playing, 0);
    EXPECT_EQ(t.barsPerSecond, 0.0);
    EXPECT_EQ(t.tempo, 90.0);
    EXPECT_NEAR(t.bar, 0.5 / 3 + 2, 1e-12);
    EXPECT_NEAR(t.seconds, h.hostSecondsAt(64), 1e-6);
}
