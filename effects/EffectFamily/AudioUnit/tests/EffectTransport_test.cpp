// The effect Audio Unit frame over a spy kernel: the host transport and MIDI clock into the beat
// record, packets of event lists, latency notices.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MainQueue.h"
#include "SpyKernel.h"
#include "UnitRenderHost.h"

using namespace ostrel::au;

TEST(EffectTransport, HostSlotFollowsTheMusicalContext) {
    struct Case {
        const char* what;
        bool hasContext;
        bool answers;
        double tempo, numerator;
        int64_t denominator;
        double beat, downbeat;
        int transport;  // -1 none, 0 answers no, 1 moving, 2 stopped
        QelBeatTransport expect;
    } cases[] = {
        {"no context block", false, false, 0, 0, 0, 0, 0, -1, {0, 0, 4, 4, 0, 0, 0}},
        {"context says no", true, false, 120, 4, 4, 8, 0, -1, {0, 0, 4, 4, 0, 0, 0}},
        {"tempo 0", true, true, 0, 4, 4, 8, 0, -1, {0, 0, 4, 4, 0, 0, 0}},
        {"tempo 1000", true, true, 1000, 4, 4, 8, 0, -1, {0, 0, 4, 4, 0, 0, 0}},
        {"4/4 at 120, no transport block", true, true, 120, 4, 4, 8, 0, -1, {1, 1, 4, 4, 120, 2, 0.5}},
        {"7/8: 3.5 quarter notes a bar", true, true, 140, 7, 8, 7, 0, 1, {1, 1, 7, 8, 140, 2, 140.0 / 60 / 3.5}},
        {"numerator 7.6 rounds, denominator 0 is 4", true, true, 60, 7.6, 0, 16, 0, 1, {1, 1, 8, 4, 60, 2, 0.125}},
        {"stopped", true, true, 120, 3, 4, 6, 0, 2, {1, 0, 3, 4, 120, 2, 0}},
        {"transport answers no: playing", true, true, 120, 4, 4, 4, 0, 0, {1, 1, 4, 4, 120, 1, 0.5}},
        {"downbeat anchors the bar", true, true, 90, 3, 4, 10.5, 9.1, 1, {1, 1, 3, 4, 90, 3 + 1.4 / 3, 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto u = spy::makeUnit<spy::TransportUnit>(false);
        if (c.hasContext)
            u->setMusicalContextBlock([&c](double* t, double* n, int64_t* d, double* b, int64_t*, double* db) {
                *t = c.tempo, *n = c.numerator, *d = c.denominator, *b = c.beat, *db = c.downbeat;
                return c.answers;
            });
        if (c.transport >= 0)
            u->setTransportStateBlock([&c](uint32_t* flags, double*, double*, double*) {
                *flags = c.transport == 1 ? uint32_t(AUHostTransportStateMoving) : 0u;
                return c.transport != 0;
            });
        ASSERT_TRUE(u->allocateRenderResources());
        spy::SpyHost h;
        ASSERT_EQ(h.render(*u, 0, {.hostTime = 5'000'000'000ull}), noErr);  // 0 frames too
        QelBeatTransport r = qel_beat_read_slot(&u->beatShared()->host);
        EXPECT_EQ(r.source, c.expect.source);
        EXPECT_EQ(r.playing, c.expect.playing);
        EXPECT_EQ(r.numerator, c.expect.numerator);
        EXPECT_EQ(r.denominator, c.expect.denominator);
        EXPECT_DOUBLE_EQ(r.tempo, c.expect.tempo);
        EXPECT_NEAR(r.bar, c.expect.bar, 1e-9);
        EXPECT_NEAR(r.barsPerSecond, c.expect.barsPerSecond, 1e-9);
        EXPECT_DOUBLE_EQ(r.seconds, 5.0);
        EXPECT_DOUBLE_EQ(r.updated, 5.0);
    }
}

TEST(EffectTransport, MidiClockFromBytesAndFromPacketsFillsTheMidiSlot) {
    for (bool packets : {false, true}) {
        SCOPED_TRACE(packets ? "packets" : "bytes");
        auto u = spy::makeUnit<spy::TransportUnit>();
        const int frames = 512;
        std::vector<uint8_t> msgs = {0xFA};
        for (int i = 0; i < 48; ++i) msgs.push_back(0xF8);
        // 48 clocks at 120 BPM = 1 s = 44100 frames; spread them over buffers.
        int sent = 0;
        for (int64_t start = 0; sent < int(msgs.size()); start += frames) {
            spy::SpyHost h;
            for (; sent < int(msgs.size()); ++sent) {
                int64_t t = sent == 0 ? 0 : int64_t(std::llround((sent - 1) * 44100.0 / 48));
                if (t >= start + frames) break;
                if (!packets) {
                    h.events.midi(t, {msgs[size_t(sent)]});
                } else {
                    // A channel voice message first: skipped, and it must not upset the walk.
                    h.events.ump(t, {{0x20903C64u, 0x10000000u | (uint32_t(msgs[size_t(sent)]) << 16)}}, 1);
                }
            }
            ASSERT_EQ(h.render(*u, frames, {.sampleTime = double(start),
                                            .hostTime = uint64_t(1e9 + start / 44100.0 * 1e9)}),
                      noErr);
        }
        QelBeatTransport r = qel_beat_read_slot(&u->beatShared()->midi);
        EXPECT_EQ(r.source, 2);
        EXPECT_EQ(r.playing, 1);
        EXPECT_NEAR(r.tempo, 120.0, 1.0);
    }
}

TEST(EffectTransport, MalformedPacketsAreNeverReadPastTheirWordCount) {
    auto u = spy::makeUnit<spy::TransportUnit>();
    // The packet claims one word but its message is a four-word type (5): dropped. The second
    // packet's clock start is read from where the first packet's one word ends.
    spy::SpyHost h;
    h.events.ump(0, {{0x50000000u}, {0x10FA0000u}}, 1);
    ASSERT_EQ(h.render(*u, 64, {.sampleTime = 0}), noErr);
    QelBeatTransport r = qel_beat_read_slot(&u->beatShared()->midi);
    EXPECT_GT(r.updated, 0.0);  // the start in the second packet was seen
    // A word count beyond the packet's capacity is held to the capacity.
    h.events.ump(0, {{0x10F80000u}}, 1, {100000});
    ASSERT_EQ(h.render(*u, 64, {.sampleTime = 0}), noErr);
}

// A packet after one with an even word count sits 4 bytes off its alignment; the frame reads it
// without a misaligned access (this program stops at one) and its clock start arrives.
TEST(EffectTransport, PacketsOffTheirAlignmentAreRead) {
    const std::vector<std::vector<uint32_t>> cases[] = {
        {{0x40903C00u, 0x80000000u}, {0x10FA0000u}},
        {{0x50000000u, 0, 0, 0}, {0x20903C64u}, {0x10FA0000u}},
    };
    for (const auto& packets : cases) {
        auto u = spy::makeUnit<spy::TransportUnit>();
        spy::SpyHost h;
        h.events.ump(0, packets, 1);
        ASSERT_EQ(h.render(*u, 64, {.sampleTime = 0}), noErr);
        EXPECT_GT(qel_beat_read_slot(&u->beatShared()->midi).updated, 0.0) << packets.size();
    }
}

TEST(EffectLatency, FollowsTheKernelOnTheMainQueueAndAtAllocation) {
    ostrel::platform::ScopedDrainableMainQueue queue;
    auto u = spy::makeUnit<spy::TransportUnit>(false);
    int notices = 0;
    u->addChangeObserver(kAUKeyLatency, [&] { ++notices; });
    u->kernel().latency = 441;
    u->parameterTree()->parameterWithAddress(10)->setValue(1);  // not a latency address
    queue.drain();
    EXPECT_EQ(u->latency(), 0.0);
    u->parameterTree()->parameterWithAddress(20)->setValue(50);
    EXPECT_EQ(u->latency(), 0.0);  // checked later, on the main queue
    queue.drain();
    EXPECT_DOUBLE_EQ(u->latency(), 0.01);
    EXPECT_EQ(notices, 1);

    u->kernel().latency = 882;
    ASSERT_TRUE(u->allocateRenderResources());
    queue.drain();
    EXPECT_DOUBLE_EQ(u->latency(), 0.02);
    EXPECT_EQ(notices, 2);

    // A check queued for a unit that is gone does nothing.
    u->parameterTree()->parameterWithAddress(20)->setValue(60);
    u.reset();
    queue.drain();
    EXPECT_EQ(notices, 2);
}
