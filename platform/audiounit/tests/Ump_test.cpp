// The Universal MIDI Packet walker and the render-time helpers every plug-in uses on its render thread.
#include <gtest/gtest.h>

#include <vector>

#include "AUTypes.h"

using namespace ostrel::au;

namespace {
// Packets laid out back to back, each taking only its words, with poison words after the list.
struct List {
    std::vector<uint32_t> storage = std::vector<uint32_t>(1024, 0xDEADBEEFu);
    MIDIEventList* list() { return reinterpret_cast<MIDIEventList*>(storage.data()); }
    explicit List(const std::vector<std::vector<uint32_t>>& packets, std::vector<uint32_t> claimed = {}) {
        list()->protocol = 1;
        list()->numPackets = uint32_t(packets.size());
        auto* p = &list()->packet[0];
        for (size_t i = 0; i < packets.size(); ++i) {
            p->timeStamp = 0;
            p->wordCount = i < claimed.size() ? claimed[i] : uint32_t(packets[i].size());
            std::copy(packets[i].begin(), packets[i].end(), p->words);
            p = const_cast<MIDIEventPacket*>(MIDIEventPacketNext(p));
        }
    }
    std::vector<std::vector<uint32_t>> walk() {
        std::vector<std::vector<uint32_t>> out;
        const uint32_t* lo = storage.data();
        const uint32_t* hi = storage.data() + storage.size();
        forEachUmpMessage(*list(), [&](const uint32_t* w, uint32_t n) {
            EXPECT_GE(w, lo);
            EXPECT_LE(w + n, hi);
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
