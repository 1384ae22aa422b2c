// The follower's packet walk, without a server.
#include <gtest/gtest.h>

#include <vector>

#include "RecorderMIDIClock.h"

namespace ostrel::recorder {
namespace {

constexpr uint32_t system(uint8_t status, uint8_t d1 = 0, uint8_t d2 = 0) {
    return (1u << 28) | (uint32_t(status) << 16) | (uint32_t(d1) << 8) | d2;
}

struct Follower {
    QelBeatShared shared;
    QelBeatClock clock;
    Follower() { clock.ticks = -1; }
    void packet(const std::vector<uint32_t>& words, double t, uint32_t count = ~0u) {
        RecorderMIDIClock::receivePacket(&clock, &shared, words.data(),
                                         count == ~0u ? uint32_t(words.size()) : count, t);
    }
    QelBeatTransport midi() const { return qel_beat_read_slot(&shared.midi); }
};

TEST(RecorderMIDIClockPacket, MessageSizesFollowTheMessageType) {
    const uint32_t sizes[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    for (uint32_t type = 0; type < 16; ++type) EXPECT_EQ(RecorderMIDIClock::messageWords(type), sizes[type]) << type;
}

TEST(RecorderMIDIClockPacket, AClockAndAStartInOnePacketBothApplyAtItsTime) {
    Follower f;
    f.packet({system(0xF8), system(0xFA)}, 10.0);
    EXPECT_EQ(f.clock.lastTick, 10.0) << "the clock, at the packet's time";
    EXPECT_EQ(f.clock.running, 1) << "then the start";
    EXPECT_EQ(f.clock.ticks, -1);
    EXPECT_EQ(f.midi().updated, 10.0);
}

TEST(RecorderMIDIClockPacket, ChannelMessagesAndLongMessagesAreSkippedByTheirSize) {
    Follower f;
    // A start, a note on (type 2), then a 64-bit data message (type 3) and a 64-bit channel
    // message (type 4) whose second words look like stops: read by size, no stop is seen.
    f.packet({system(0xFA), 0x20903C64u, 0x30160102u, system(0xFC), 0x40903C00u, system(0xFC)}, 1.0);
    EXPECT_EQ(f.clock.running, 1);
    EXPECT_EQ(f.midi().source, 0) << "a start alone gives no tempo";
    Follower g;
    g.packet({0x20903C64u, 0x20803C00u}, 1.0);
    EXPECT_EQ(g.shared.midi.seq.load(), 0u) << "nothing written";
}

TEST(RecorderMIDIClockPacket, APacketIsReadOnlyToItsSixtyFourthWord) {
    std::vector<uint32_t> words(100, 0x00000000u);  // utility no-ops
    words[63] = system(0xFA);
    words[64] = system(0xFC);  // past the cap
    Follower f;
    f.packet(words, 2.0);
    EXPECT_EQ(f.clock.running, 1) << "the 64th word is read, the 65th not";
    // A word count that claims less than the words present reads only that many.
    Follower g;
    g.packet({system(0xFA), system(0xFC)}, 2.0, 1);
    EXPECT_EQ(g.clock.running, 1);
}

TEST(RecorderMIDIClockPacket, ClocksAt120BeatsPerMinuteGiveTheTempoAndTheBar) {
    Follower f;
    const double interval = 60.0 / (120.0 * 24.0);
    f.packet({system(0xFA)}, 100.0);
    for (int i = 0; i < 49; ++i) f.packet({system(0xF8)}, 100.0 + (i + 1) * interval);
    const QelBeatTransport t = f.midi();
    EXPECT_EQ(t.source, 2);
    EXPECT_EQ(t.playing, 1);
    EXPECT_NEAR(t.tempo, 120.0, 1e-6);
    EXPECT_NEAR(t.bar, 48.0 / 96.0, 1e-9) << "the first clock after Start is bar 0";
    // Song position 16 sixteenths (one bar): the next clock lands on bar 1.
    f.packet({system(0xF2, 16, 0), system(0xF8)}, 100.0 + 50 * interval);
    EXPECT_NEAR(f.midi().bar, 1.0, 1e-9);
    f.packet({system(0xFC)}, 100.0 + 51 * interval);
    EXPECT_EQ(f.midi().playing, 0);
}

}  // namespace
}  // namespace ostrel::recorder
