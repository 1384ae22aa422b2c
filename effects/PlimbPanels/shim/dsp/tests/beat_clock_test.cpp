// The MIDI clock parser: tempo estimate, transport messages, phase tracking and what it publishes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "AllocationCounter.h"
#include "QelBeat.h"

namespace {

constexpr uint8_t kSongPosition = 0xF2;
constexpr uint8_t kClock = 0xF8;
constexpr uint8_t kStart = 0xFA;
constexpr uint8_t kContinue = 0xFB;
constexpr uint8_t kStop = 0xFC;

// 1/64 s per clock (160 beats per minute): every clock time is exact in binary, so estimates are
// exact and expectations need no tolerance.
constexpr double kSpacing = 1.0 / 64.0;
constexpr double kTempo = 60.0 / (24.0 * kSpacing);

class BeatClock : public ::testing::Test {
protected:
    void send(uint8_t status, double t, uint8_t data1 = 0, uint8_t data2 = 0) {
        qel_beat_clock_byte(&clock, &shared, status, data1, data2, t);
        now = t;
    }
    // `count` clocks, `spacing` apart, the first one `spacing` after the last message.
    void clocks(int count, double spacing = kSpacing) {
        for (int i = 0; i < count; ++i) send(kClock, now + spacing);
    }
    QelBeatTransport midi() const { return qel_beat_read_slot(&shared.midi); }

    QelBeatClock clock;
    QelBeatShared shared;
    double now = 10.0;
};

TEST_F(BeatClock, OtherStatusesChangeNothingAndWriteNothing) {
    send(kStart, now);
    clocks(5);
    QelBeatTransport host = qel_beat_empty_reading();
    host.source = 1;
    qel_beat_write_slot(&shared.host, host);

    QelBeatClock before;
    std::memcpy(&before, &clock, sizeof clock);
    const uint32_t midiSeq = shared.midi.seq.load();
    const QelBeatTransport midiBefore = midi();
    // Notes, controllers, SysEx, MTC quarter frame, song select, tune request, end of SysEx, the
    // undefined real-time bytes, active sensing, reset.
    for (int status : {0x90, 0x80, 0xB0, 0xE0, 0xF0, 0xF1, 0xF3, 0xF6, 0xF7, 0xF9, 0xFD, 0xFE, 0xFF,
                       0x00, 0x7F}) {
        send(uint8_t(status), now + 0.001, 0x12, 0x34);
        EXPECT_EQ(std::memcmp(&before, &clock, sizeof clock), 0) << std::hex << status;
        EXPECT_EQ(shared.midi.seq.load(), midiSeq) << std::hex << status;
    }
    EXPECT_EQ(midi().updated, midiBefore.updated);
    EXPECT_EQ(shared.host.seq.load(), 2u);
}

TEST_F(BeatClock, EveryHandledMessageWritesTheMidiSlotOnceAndNeverTheHostSlot) {
    for (uint8_t status : {kSongPosition, kClock, kStart, kContinue, kStop}) {
        const uint32_t seq = shared.midi.seq.load();
        send(status, now + kSpacing, 4, 0);
        EXPECT_EQ(shared.midi.seq.load(), seq + 2) << std::hex << int(status);
        EXPECT_EQ(midi().updated, now);
        EXPECT_EQ(midi().numerator, 4);
        EXPECT_EQ(midi().denominator, 4);
    }
    EXPECT_EQ(shared.host.seq.load(), 0u);
}

TEST_F(BeatClock, TempoIsKnownFromTheThirdClock) {
    send(kClock, 1.0);
    EXPECT_EQ(midi().source, 0);
    EXPECT_EQ(midi().seconds, 1.0);
    send(kClock, 1.02);
    EXPECT_EQ(midi().source, 0);
    EXPECT_EQ(midi().tempo, 0.0);
    send(kClock, 1.05);  // two intervals of 20 and 30 ms: 25 ms per clock, 100 beats per minute
    const QelBeatTransport t = midi();
    EXPECT_EQ(t.source, 2);
    EXPECT_NEAR(t.tempo, 100.0, 1e-9);
    EXPECT_EQ(t.playing, 0);  // stopped: a tempo but no moving position
    EXPECT_EQ(t.barsPerSecond, 0.0);
    EXPECT_EQ(t.updated, 1.05);
}

TEST_F(BeatClock, EstimatesOutsideTwentyToFourHundredBeatsPerMinuteAreRefused) {
    struct Case {
        double spacing;
        int source;
        double tempo;
    };
    const Case cases[] = {
        {0.125, 2, 20.0},  // exactly the slowest accepted
        {0.1251, 0, 0.0},  // every clock is a gap: the estimate restarts each time
        {0.5, 0, 0.0},     // half a second between clocks
        {0.0063, 2, 60.0 / (24.0 * 0.0063)},  // just under 400 beats per minute
        {0.006, 0, 0.0},                      // faster than 400 beats per minute
        {0.0, 0, 0.0},                        // a burst of clocks at one time stamp
    };
    for (const Case& c : cases) {
        QelBeatClock fresh;
        std::memcpy(&clock, &fresh, sizeof clock);
        now = 10.0;
        clocks(20, c.spacing);
        EXPECT_EQ(midi().source, c.source) << c.spacing;
        EXPECT_NEAR(midi().tempo, c.tempo, 1e-6) << c.spacing;
    }
}

TEST_F(BeatClock, SmoothsByHalfUntilTheRingIsFullThenByATenth) {
    clocks(3);
    EXPECT_EQ(clock.interval, kSpacing);
    // A fourth clock 2/64 s late: estimate over the four clocks = (3 + 1) / 64 / 3.
    send(kClock, now + 2 * kSpacing);
    const double estimate4 = 4.0 / 64.0 / 3.0;
    EXPECT_DOUBLE_EQ(clock.interval, kSpacing + (estimate4 - kSpacing) * 0.5);

    // Fill the ring with steady clocks; once full, the estimate spans 95 intervals back to the
    // oldest clock still held.
    clock = QelBeatClock{};
    now = 10.0;
    clocks(96);
    EXPECT_EQ(clock.ringCount, 96);
    const double interval = clock.interval;
    const double oldest = 10.0 + 2 * kSpacing;  // clock 2 of 97 once the 97th is in
    send(kClock, now + 2 * kSpacing);
    const double estimate = (now - oldest) / 95.0;
    EXPECT_DOUBLE_EQ(clock.interval, interval + (estimate - interval) * 0.1);
    EXPECT_EQ(clock.ringCount, 96);
}

TEST_F(BeatClock, AGapForgetsTheTempoUntilThreeClocksAfterIt) {
    send(kStart, now);
    clocks(10);
    ASSERT_EQ(midi().source, 2);
    ASSERT_EQ(midi().playing, 1);

    send(kClock, now + 0.2);  // a pause of 200 ms
    EXPECT_EQ(clock.interval, 0.0);
    EXPECT_EQ(midi().source, 0);
    EXPECT_EQ(midi().playing, 0);
    EXPECT_EQ(midi().tempo, 0.0);
    EXPECT_EQ(midi().seconds, now);
    clocks(1);
    EXPECT_EQ(midi().source, 0);
    clocks(1);
    EXPECT_EQ(midi().source, 2);
    EXPECT_EQ(midi().tempo, kTempo);
    EXPECT_EQ(midi().playing, 1);
    // Clocks went on counting through the gap: 10 + 3.
    EXPECT_EQ(clock.ticks, 12);
}

TEST_F(BeatClock, StartAndOneClockPlayFromBarZero) {
    clocks(5);  // tempo known while stopped
    send(kStart, now);
    EXPECT_EQ(midi().bar, 0.0);
    EXPECT_EQ(midi().playing, 0);
    clocks(1);
    const QelBeatTransport t = midi();
    EXPECT_EQ(t.source, 2);
    EXPECT_EQ(t.playing, 1);
    EXPECT_EQ(t.bar, 0.0);
    EXPECT_EQ(t.seconds, now);
    EXPECT_EQ(t.tempo, kTempo);
    EXPECT_DOUBLE_EQ(t.barsPerSecond, 1.0 / (96.0 * kSpacing));
}

TEST_F(BeatClock, StartBeforeTheTempoIsKnownStillCountsEveryClock) {
    send(kStart, now);
    clocks(2);
    EXPECT_EQ(midi().source, 0);
    clocks(1);
    EXPECT_EQ(midi().playing, 1);
    EXPECT_DOUBLE_EQ(midi().bar, 2.0 / 96.0);
}

TEST_F(BeatClock, SongPositionSetsWhereTheNextClockLands) {
    struct Case {
        uint8_t data1, data2;
        int64_t ticks;  // after Continue and one clock
    };
    const Case cases[] = {
        {8, 0, 48},               // eight sixteenths: half a bar
        {0, 1, 768},              // 128 sixteenths: bar 8
        {0x7F, 0x7F, 16383 * 6},  // the largest position
        {0x88, 0x80, 48},         // the top bits of the data bytes are not data
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        clock = QelBeatClock{};
        now = 10.0;
        clocks(5);
        send(kSongPosition, now + 0.001, c.data1, c.data2);
        EXPECT_EQ(midi().playing, 0);
        send(kContinue, now + 0.001);
        clocks(1);
        EXPECT_EQ(clock.ticks, c.ticks);
        EXPECT_EQ(midi().playing, 1);
        EXPECT_DOUBLE_EQ(midi().bar, double(c.ticks) / 96.0);
    }
}

TEST_F(BeatClock, StopHoldsThePositionWhileClocksKeepTheTempoFresh) {
    send(kStart, now);
    clocks(49);  // ticks 0 ... 48
    send(kStop, now + 0.001);
    QelBeatTransport t = midi();
    EXPECT_EQ(t.source, 2);
    EXPECT_EQ(t.playing, 0);
    EXPECT_EQ(t.barsPerSecond, 0.0);
    EXPECT_EQ(t.bar, 0.5);
    EXPECT_EQ(t.seconds, now);

    clocks(3, 2 * kSpacing);  // slower clocks after Stop
    t = midi();
    EXPECT_EQ(t.bar, 0.5);
    EXPECT_EQ(clock.ticks, 48);
    EXPECT_EQ(t.playing, 0);
    EXPECT_EQ(t.updated, now);
    EXPECT_LT(t.tempo, kTempo);  // moving towards 80 beats per minute

    send(kContinue, now + 0.001);
    clocks(1);
    EXPECT_EQ(midi().playing, 1);
    EXPECT_DOUBLE_EQ(midi().bar, 49.0 / 96.0);
}

// Once locked, a clock whose count disagrees with the predicted phase by more than 1/8 bar snaps
// the phase to the count; a smaller error is taken 15 % per clock.
TEST_F(BeatClock, PhaseSnapsOnALargeErrorAndFollowsASmallOne) {
    struct Case {
        double error;  // bars the tracked phase is ahead of the clock count
        double after;  // how far ahead it is after the next clock
    };
    const Case cases[] = {
        {0.2, 0.0},          {-0.2, 0.0},           {0.13, 0.0},
        {0.12, 0.12 * 0.85}, {-0.05, -0.05 * 0.85}, {0.0, 0.0},
    };
    for (const Case& c : cases) {
        clock = QelBeatClock{};
        now = 10.0;
        clocks(5);
        send(kStart, now);
        clocks(10);
        ASSERT_EQ(clock.locked, 1);
        ASSERT_EQ(clock.interval, kSpacing);
        clock.phaseBar += c.error;
        clocks(1);
        const double tickBar = double(clock.ticks) / 96.0;
        EXPECT_NEAR(midi().bar - tickBar, c.after, 1e-12) << c.error;
        EXPECT_EQ(midi().seconds, now);
    }
}

// A clock stamped NaN (a host handing over a broken time stamp) costs one reading, not the phase
// for the rest of the song.
TEST_F(BeatClock, ANaNTimeStampDoesNotPoisonThePhase) {
    send(kStart, now);
    clocks(10);
    const double resume = now;
    send(kClock, std::nan(""));
    now = resume + kSpacing;
    clocks(2);
    const QelBeatTransport t = midi();
    EXPECT_EQ(t.playing, 1);
    EXPECT_EQ(clock.ticks, 12);
    EXPECT_DOUBLE_EQ(t.bar, 12.0 / 96.0);
    EXPECT_EQ(t.seconds, now);
    EXPECT_EQ(t.tempo, kTempo);
}

// A 120 beats-per-minute clock with a millisecond of jitter: the published position, extrapolated
// to each clock's time, stays close to that clock's count, and the tempo settles.
TEST_F(BeatClock, FollowsAJitteryClock) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-0.001, 0.001);
    const double spacing = 60.0 / (120.0 * 24.0);
    send(kStart, now);
    const double start = now + spacing;
    double worst = 0.0;
    for (int i = 0; i < 2000; ++i) {
        const double t = start + i * spacing + jitter(rng);
        send(kClock, t);
        if (i < 200) continue;  // settling
        const QelBeatTransport r = midi();
        ASSERT_EQ(r.playing, 1);
        const double ideal = i / 96.0;
        const double atIdealTime = r.bar + (start + i * spacing - r.seconds) * r.barsPerSecond;
        worst = std::max(worst, std::fabs(atIdealTime - ideal));
        EXPECT_NEAR(r.tempo, 120.0, 1.0);
    }
    EXPECT_LT(worst, 0.01);  // under a 96th of a bar: one clock
}

TEST_F(BeatClock, NeverAllocates) {
    const uint8_t statuses[] = {kClock,    kClock, kClock, kStart, kClock, kSongPosition,
                                kContinue, kClock, kStop,  0xFE,   0x90};
    ostrel::testing::ScopedAllocationCount allocations;
    for (int i = 0; i < 20000; ++i) {
        send(statuses[i % std::size(statuses)], now + kSpacing, uint8_t(i & 0x7F), 0);
        (void)midi();
    }
    EXPECT_EQ(allocations.count(), 0u);
}

}  // namespace

// MIDI 1.0 bytes and UMP system words reach the parser as the same message; an empty MIDI 1.0
// message and other UMP message types write nothing.
TEST(BeatClockFeeds, BytesAndUmpWordsAreTheSameMessages) {
    struct Message {
        uint8_t bytes[3];
        size_t length;
    };
    // Song position to bar 1 (sixteenth 16 = 0x10 0x00), start is replaced by continue, then
    // clocks; the data bytes only matter for the song position.
    const Message messages[] = {{{kSongPosition, 0x10, 0x00}, 3}, {{kContinue, 0, 0}, 1},
                                {{kClock, 0, 0}, 1},              {{kClock, 0, 0}, 1},
                                {{kClock, 0, 0}, 1},              {{kClock, 0, 0}, 1}};
    QelBeatClock byByte{}, byMidi1{}, byUmp{};
    QelBeatShared sharedByte, sharedMidi1, sharedUmp;
    double t = 1.0;
    for (const Message& m : messages) {
        t += kSpacing;
        qel_beat_clock_byte(&byByte, &sharedByte, m.bytes[0], m.bytes[1], m.bytes[2], t);
        qel_beat_clock_midi1(&byMidi1, &sharedMidi1, m.bytes, m.length, t);
        // Group 3 in bits 24..27 must not matter; data bytes carry a stray top bit to be masked.
        const uint32_t word = 0x13000000u | uint32_t(m.bytes[0]) << 16 |
                              uint32_t(m.bytes[1] | (m.length > 1 ? 0x80 : 0)) << 8 |
                              uint32_t(m.bytes[2]);
        qel_beat_clock_ump(&byUmp, &sharedUmp, word, t);
    }
    const QelBeatTransport want = qel_beat_read_slot(&sharedByte.midi);
    ASSERT_EQ(want.source, 2);
    EXPECT_EQ(want.playing, 1);
    for (const QelBeatShared* s : {&sharedMidi1, &sharedUmp}) {
        const QelBeatTransport got = qel_beat_read_slot(&s->midi);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        EXPECT_EQ(s->midi.seq.load(), sharedByte.midi.seq.load());
    }

    const uint32_t seq = sharedUmp.midi.seq.load();
    const uint8_t clockByte = kClock;
    qel_beat_clock_midi1(&byMidi1, &sharedMidi1, &clockByte, 0, t + kSpacing);
    qel_beat_clock_ump(&byUmp, &sharedUmp, 0x20F80000u, t + kSpacing);  // MIDI 1.0 channel voice
    qel_beat_clock_ump(&byUmp, &sharedUmp, 0x00F80000u, t + kSpacing);  // utility
    EXPECT_EQ(sharedMidi1.midi.seq.load(), seq);
    EXPECT_EQ(sharedUmp.midi.seq.load(), seq);
    EXPECT_EQ(byUmp.lastTick, t);
}
