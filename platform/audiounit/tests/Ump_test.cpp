// The Universal MIDI Packet walker and the render-time helpers every plug-in uses on its render thread.
#include <gtest/gtest.h>

#include <vector>

#include "AUTypes.h"
#include "UnitRenderHost.h"

using namespace ostrel::au;

namespace {
// Packets laid out back to back as a host lays them, each taking only its words.
struct List {
    ostrel::testing::RenderEvents events;
    explicit List(const std::vector<std::vector<uint32_t>>& packets, std::vector<uint32_t> claimed = {}) {
        events.ump(0, packets, 1, claimed);
    }
    const MIDIEventList& list() { return events.event(0).MIDIEventsList.eventList; }
    std::vector<std::vector<uint32_t>> walk() {
        std::vector<std::vector<uint32_t>> out;
        const auto* lo = reinterpret_cast<const unsigned char*>(&events.event(0));
        const auto* hi = lo + events.storageBytes(0);
        forEachUmpMessage(list(), [&](const uint32_t* w, uint32_t n) {
            EXPECT_GE(reinterpret_cast<const unsigned char*>(w), lo);
            EXPECT_LE(reinterpret_cast<const unsigned char*>(w + n), hi);
            out.emplace_back(w, w + n);
        });
        return out;
    }
};
}  // namespace

TEST(UmpWalker, MessageSizesFollowTheirType) {
    struct Case {
        uint32_t type, words;
    } cases[] = {{0x0, 1}, {0x1, 1}, {0x2, 1}, {0x3, 2}, {0x4, 2}, {0x5, 4}, {0x6, 1}, {0x7, 1},
                 {0x8, 2}, {0x9, 2}, {0xA, 2}, {0xB, 3}, {0xC, 3}, {0xD, 4}, {0xE, 4}, {0xF, 4}};
    for (const auto& c : cases) EXPECT_EQ(umpMessageWordCount(c.type << 28), c.words) << c.type;
}

TEST(UmpWalker, WalksEveryMessageOfEveryPacketInOrder) {
    List l({{0x10F80000u, 0x40903C00u, 0xFFFF0000u, 0x10FA0000u}, {0x20903C64u}});
    auto msgs = l.walk();
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0], (std::vector<uint32_t>{0x10F80000u}));
    EXPECT_EQ(msgs[1], (std::vector<uint32_t>{0x40903C00u, 0xFFFF0000u}));
    EXPECT_EQ(msgs[2], (std::vector<uint32_t>{0x10FA0000u}));
    EXPECT_EQ(msgs[3], (std::vector<uint32_t>{0x20903C64u}));
}

// A packet after one with an even word count starts 4 bytes off the 8-byte alignment of
// MIDIEventPacket. The walker reads such packets without a misaligned access (this program is
// built with the alignment sanitizer, which stops at one). Rows from fuzzing render-event lists.
TEST(UmpWalker, PacketsOffTheirAlignmentAreReadWordByWord) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint32_t>> packets;
        std::vector<uint32_t> firstWords;
    } cases[] = {
        {"after two words", {{0x40903C00u, 0x80000000u}, {0x10F80000u}}, {0x40903C00u, 0x10F80000u}},
        {"after four words", {{0x50000000u, 1, 2, 3}, {0x10FA0000u}, {0x10FC0000u}},
         {0x50000000u, 0x10FA0000u, 0x10FC0000u}},
        {"after an empty packet", {{}, {0x10F80000u}, {0x20903C64u}}, {0x10F80000u, 0x20903C64u}},
        {"two even packets in a row", {{0x10F80000u, 0x10F80000u}, {0x30000000u, 7}, {0x10FB0000u}},
         {0x10F80000u, 0x10F80000u, 0x30000000u, 0x10FB0000u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        List l(c.packets);
        std::vector<uint32_t> first;
        for (const auto& m : l.walk()) first.push_back(m[0]);
        EXPECT_EQ(first, c.firstWords);
    }
}

TEST(UmpWalker, MalformedPacketsStopAtTheirOwnEnd) {
    // A four-word message in a two-word packet is dropped; the next packet is still read from
    // right after the two words.
    List cut({{0x10F80000u, 0x50000000u}, {0x10FC0000u}});
    auto msgs = cut.walk();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0][0], 0x10F80000u);
    EXPECT_EQ(msgs[1][0], 0x10FC0000u);
    // An empty packet and a word count beyond the packet's capacity.
    List odd({{}, {0x10F80000u}}, {0, 5000});
    msgs = odd.walk();
    ASSERT_GE(msgs.size(), 1u);
    EXPECT_EQ(msgs[0][0], 0x10F80000u);
    List none({});
    EXPECT_TRUE(none.walk().empty());
}

TEST(AUTypes, FourCharacterCodes) {
    EXPECT_EQ(fourCC("aufx"), 0x61756678u);
    EXPECT_EQ(fourCCString(fourCC("OstQ")), "OstQ");
    EXPECT_EQ(fourCCString(0x01020304u), "0x01020304");
    uint32_t c = 0;
    EXPECT_TRUE(parseFourCC("aumf", &c));
    EXPECT_EQ(c, kAudioUnitType_MusicEffect);
    EXPECT_TRUE(parseFourCC("0x61756678", &c));
    EXPECT_EQ(c, kAudioUnitType_Effect);
    EXPECT_FALSE(parseFourCC("toolong", &c));
    EXPECT_STREQ(statusName(kAudioUnitErr_TooManyFramesToProcess), "TooManyFramesToProcess");
}

// A render call's host time: the time stamp's only when it is marked valid and set.
TEST(RenderTime, HostTimeOfTheFirstFrame) {
    ostrel::platform::ManualHostClock clock(777);
    clock.install();
    const struct {
        const char* name;
        uint64_t hostTime;
        uint32_t flags;
        uint64_t want;
    } cases[] = {
        {"valid", 5000, kAudioTimeStampHostTimeValid | kAudioTimeStampSampleTimeValid, 5000},
        {"not marked valid", 5000, kAudioTimeStampSampleTimeValid, 777},
        {"marked valid but 0", 0, kAudioTimeStampHostTimeValid, 777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTimeStamp ts;
        ts.hostTime = c.hostTime;
        ts.flags = c.flags;
        EXPECT_EQ(renderHostTime(&ts), c.want);
    }
    EXPECT_EQ(renderHostTime(nullptr), 777u);
}
