// The sequence-counted slot and the host-time helper.
#include <gtest/gtest.h>

#include <memory>

#include "HostTime.h"
#include "QelBeat.h"

namespace {

// Each field differs from both the zeroed slot and the empty reading, which has a 4/4 meter, so a
// field lost on the way through a slot shows up. `seconds` and `updated` differ too, which exposes
// a swap.
QelBeatTransport sampleReading() {
    QelBeatTransport t;
    t.source = 1;
    t.playing = 1;
    t.numerator = 7;
    t.denominator = 8;
    t.tempo = 133.5;
    t.bar = 17.25;
    t.barsPerSecond = 0.3;
    t.seconds = 1234.5;
    t.updated = 1234.75;
    return t;
}

// Exact equality even for the doubles: a slot hands values over without computing on them, so no
// tolerance is due.
void expectReading(const QelBeatTransport& got, const QelBeatTransport& want) {
    EXPECT_EQ(got.source, want.source);
    EXPECT_EQ(got.playing, want.playing);
    EXPECT_EQ(got.numerator, want.numerator);
    EXPECT_EQ(got.denominator, want.denominator);
    EXPECT_EQ(got.tempo, want.tempo);
    EXPECT_EQ(got.bar, want.bar);
    EXPECT_EQ(got.barsPerSecond, want.barsPerSecond);
    EXPECT_EQ(got.seconds, want.seconds);
    EXPECT_EQ(got.updated, want.updated);
}

TEST(BeatSlot, SharedRecordStartsZeroed) {
    auto shared = std::make_unique<QelBeatShared>();
    for (const QelBeatSlot* slot : {&shared->host, &shared->midi}) {
        EXPECT_EQ(slot->seq.load(), 0u);
        EXPECT_EQ(slot->pad, 0u);
        // A count of 0 is even, so the reader accepts the zeroed storage as a finished write.
        const QelBeatTransport t = qel_beat_read_slot(slot);
        EXPECT_EQ(t.source, 0);
        EXPECT_EQ(t.playing, 0);
        EXPECT_EQ(t.tempo, 0.0);
        EXPECT_EQ(t.updated, 0.0);
    }
}

TEST(BeatSlot, WriteIsReadBackWholeAndAdvancesTheCountByTwo) {
    QelBeatShared shared;
    QelBeatTransport t = sampleReading();
    for (uint32_t write = 1; write <= 3; ++write) {
        // A new bar each round (18.25, 19.25, 20.25) makes a stale copy from the previous write
        // fail.
        t.bar += 1.0;
        qel_beat_write_slot(&shared.host, t);
        EXPECT_EQ(shared.host.seq.load(), 2 * write);
        expectReading(qel_beat_read_slot(&shared.host), t);
    }
    // The other slot is untouched.
    EXPECT_EQ(shared.midi.seq.load(), 0u);
    EXPECT_EQ(qel_beat_read_slot(&shared.midi).source, 0);
}

TEST(BeatSlot, ReaderGivesUpOnAWriterStuckInsideAndReturnsTheEmptyReading) {
    QelBeatShared shared;
    qel_beat_write_slot(&shared.host, sampleReading());
    // The data is still whole from the write above; the odd count alone has to make the reader
    // refuse it.
    shared.host.seq.store(5);  // a writer that never finishes
    const QelBeatTransport t = qel_beat_read_slot(&shared.host);
    expectReading(t, qel_beat_empty_reading());
    EXPECT_EQ(t.source, 0);
    EXPECT_EQ(t.numerator, 4);
    EXPECT_EQ(t.denominator, 4);
    EXPECT_EQ(t.bar, 0.0);
    EXPECT_EQ(shared.host.seq.load(), 5u);  // the reader never writes
}

TEST(BeatHostSeconds, ConvertsHostTicksWithTheTimebase) {
    struct Case {
        uint64_t ticks;
        double seconds;
    };
    // These expectations take one tick as one nanosecond: 1'500'000'000 ticks are 1.5 s, and the
    // last case is a full day.
    for (const Case& c : {Case{0, 0.0}, Case{1'500'000'000ull, 1.5}, Case{250'000'000ull, 0.25},
                          Case{86'400'000'000'000ull, 86'400.0}}) {
        EXPECT_DOUBLE_EQ(qel_beat_host_seconds(c.ticks), c.seconds) << c.ticks;
    }
    // The clock is read once and both helpers convert that value, so time passing between the
    // calls cannot matter.
    const uint64_t now = ostrel::platform::hostTime();
    EXPECT_DOUBLE_EQ(qel_beat_host_seconds(now), ostrel::platform::hostTicksToSeconds(now));
}

}  // namespace
