// The take player's and the MIDI clock's process callbacks on JACK's real-time threads allocate
// nothing and take no lock. This program is linked with --wrap=jack_port_get_buffer, so each
// callback's request for its port's buffer (once a cycle) passes through the wrapper below, and
// with the lock counter (testing/LockCounter.h): between two such calls on its thread,
// everything that thread did (a whole cycle) is counted.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cmath>

#include "AllocationCounter.h"
#include "JackFixtures.h"
#include "LockCounter.h"
#include "RecorderMIDIClock.h"
#include "TakePlayer.h"
#include "TempDir.h"

namespace {

// Indexes into the arrays below. kWatched is their size, so a new watched callback goes before it;
// slot kNone stays unused.
enum Watched { kNone = 0, kPlayer = 1, kClock = 2, kWatched = 3 };

// Set by the test and compared on JACK's threads by identity alone. The handles come from another
// client's lookup; should they differ from the owner's, no cycles would be counted and the test's
// wait would fail, not pass unnoticed.
std::atomic<void*> g_ports[kWatched] = {};
std::atomic<uint64_t> g_cycles[kWatched] = {};
std::atomic<uint64_t> g_allocations[kWatched] = {};
std::atomic<uint64_t> g_locks[kWatched] = {};

// The marks belong to a thread, not to a port. The first watched call on a thread just sets them,
// which leaves out whatever the thread did while starting up.
thread_local bool t_seen = false;
thread_local uint64_t t_allocMark = 0, t_lockMark = 0;

}  // namespace

extern "C" {
// With the linker's --wrap, calls to jack_port_get_buffer in this program land in __wrap_, and
// __real_ reaches the library's function. C linkage keeps both names as the linker expects them.
void* __real_jack_port_get_buffer(jack_port_t* port, jack_nframes_t frames);
void* __wrap_jack_port_get_buffer(jack_port_t* port, jack_nframes_t frames) {
    int which = kNone;
    // The null check matters because slots are null until the test fills them, and a null port
    // would match those.
    for (int w = kPlayer; w < kWatched; ++w)
        if (port && g_ports[w].load(std::memory_order_relaxed) == port) which = w;
    if (which != kNone) {
        const uint64_t allocs = ostrel::testing::threadAllocationCount();
        const uint64_t locks = ostrel::testing::threadLockCount();
        // Adds what happened since the last call: marks of 10 and then 12 allocations add 2, equal
        // marks add 0.
        if (t_seen) {
            g_allocations[which].fetch_add(allocs - t_allocMark, std::memory_order_relaxed);
            g_locks[which].fetch_add(locks - t_lockMark, std::memory_order_relaxed);
            g_cycles[which].fetch_add(1, std::memory_order_relaxed);
        }
        t_seen = true;
        t_allocMark = allocs;
        t_lockMark = locks;
    }
    return __real_jack_port_get_buffer(port, frames);
}
}

namespace ostrel::recorder {
namespace {

using namespace testing;
using audio::testing::uniqueName;

// Sends a clock every 1000 frames.
struct Clocks {
    std::unique_ptr<audio::JackClient> client = audio::JackClient::open(uniqueName("app-rt-midi"));
    jack_port_t* port = client ? jack_port_register(client->get(), "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0)
                               : nullptr;
    bool started = false;
    Clocks() {
        if (!port) return;
        jack_set_process_callback(client->get(), &Clocks::process, this);
        jack_activate(client->get());
    }
    // Stops the callback before the members it uses are destroyed.
    ~Clocks() {
        if (client) jack_deactivate(client->get());
    }
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<Clocks*>(arg);
        void* buffer = jack_port_get_buffer(self->port, n);
        jack_midi_clear_buffer(buffer);
        // Counting from the cycle's first frame time keeps the clocks evenly spaced whatever the
        // period: with start 2048 and n 1024, the event falls at f = 952, frame 3000. At 48000 Hz
        // that makes 48 clocks a second, or 120 beats a minute at 24 clocks a beat.
        const jack_nframes_t start = jack_last_frame_time(self->client->get());
        if (!self->started) {
            const jack_midi_data_t s = 0xFA;
            // JACK wants a buffer's events in time order, so Start goes in at frame 0 before the
            // loop adds clocks.
            jack_midi_event_write(buffer, 0, &s, 1);
            self->started = true;
        }
        for (jack_nframes_t f = 0; f < n; ++f)
            if ((start + f) % 1000 == 0) {
                const jack_midi_data_t c = 0xF8;
                jack_midi_event_write(buffer, f, &c, 1);
            }
        return 0;
    }
};

// The lookup client is static and stays open for the whole process. Returns null when there is no
// client or no such port, which the test asserts against.
void* portHandle(const std::string& name) {
    static auto lookup = audio::JackClient::open(uniqueName("app-rt-lookup"));
    return lookup ? jack_port_by_name(lookup->get(), name.c_str()) : nullptr;
}

TEST(AppRealtime, PlayerAndClockCallbacksNeverAllocateOrLock) {
    OSTREL_REQUIRE_JACK();
    platform::ScopedDrainableMainQueue main;
    ostrel::testing::TempDir dir("ostrel-app-rt");
    // Four seconds, 192000 frames, so that the take outlasts the cycles awaited below: 100 periods
    // of 1024 frames would take about 2.1 s.
    std::vector<std::vector<float>> ch(3, std::vector<float>(48000 * 4));
    for (size_t n = 0; n < ch[0].size(); ++n)
        ch[0][n] = ch[1][n] = ch[2][n] = float(0.2 * std::sin(2 * M_PI * 440.0 * double(n) / 48000));
    const std::string folder = recordTake(dir.path().string(), ch, {{0, 1, "a"}, {1, 2, "b"}});
    ASSERT_FALSE(folder.empty());
    auto take = RecordedTake::open(folder);
    ASSERT_TRUE(take);

    TakePlayer player(main.queue(), TakePlayer::Options{uniqueName("app-rt-player"), true, false});
    RecorderMIDIClock follower(main.queue(), uniqueName("Corvalet"));
    ASSERT_EQ(player.outputPorts().size(), 2u);
    // The player has two output ports but one is watched, which gives one wrapped call, and so one
    // interval, per cycle.
    g_ports[kPlayer] = portHandle(player.outputPorts()[0]);
    g_ports[kClock] = portHandle(follower.portName());
    ASSERT_NE(g_ports[kPlayer].load(), nullptr);
    ASSERT_NE(g_ports[kClock].load(), nullptr);

    Clocks clocks;
    ASSERT_TRUE(clocks.port);
    // The test makes no connection itself; it waits until the follower reports one, as no clocks
    // reach it before.
    ASSERT_TRUE(waitFor(main, [&] { return !follower.connected().empty(); }));
    ASSERT_EQ(player.play(take), std::nullopt);
    // Measure while both work: the player mixes and the follower parses clocks.
    const uint64_t cyclesAtStart = g_cycles[kPlayer].load();
    // The player's callback may have run idle before play(), so its cycles are counted from there.
    ASSERT_TRUE(waitFor(main, [&] { return g_cycles[kPlayer].load() > cyclesAtStart + 100 && g_cycles[kClock].load() > 100; }, 30));
    EXPECT_TRUE(player.isPlaying());
    // Guards against an empty success: a follower that parsed nothing would have nothing to
    // allocate for.
    EXPECT_EQ(qel_beat_read_slot(&follower.shared()->midi).source, 2) << "clocks were parsed";
    player.stop();
    // The totals are never reset, so they also cover the idle cycles since the ports were set.
    EXPECT_EQ(g_allocations[kPlayer].load(), 0u);
    EXPECT_EQ(g_locks[kPlayer].load(), 0u);
    EXPECT_EQ(g_allocations[kClock].load(), 0u);
    EXPECT_EQ(g_locks[kClock].load(), 0u);
}

}  // namespace
}  // namespace ostrel::recorder
