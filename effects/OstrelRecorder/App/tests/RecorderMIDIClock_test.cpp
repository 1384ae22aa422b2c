// The MIDI clock follower on the JACK test server, fed by a MIDI source client of the test.
#include "RecorderMIDIClock.h"

#include <gtest/gtest.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

#include "JackFixtures.h"

namespace ostrel::recorder {
namespace {

using namespace testing;
using audio::testing::uniqueName;

// A MIDI source: on request a status message at the start of the next cycle, then clocks on
// every 1000th frame of the server's frame counter (120 beats per minute at 48 kHz), and a stop
// after the last one. It keeps the time JACK gives each clock's frame: a loaded machine runs the
// dummy driver's cycles late, so its frames pass slower than 48000 a second of host time.
class ClockSource {
public:
    ClockSource() {
        client_ = audio::JackClient::open(uniqueName("app-midi-source"));
        if (!client_) return;
        port_ = jack_port_register(client_->get(), "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_->get(), &ClockSource::process, this);
        jack_activate(client_->get());
    }
    ~ClockSource() {
        if (client_) jack_deactivate(client_->get());
    }
    bool ok() const { return client_ && port_; }
    std::string port() const { return jack_port_name(port_); }

    // `status` (with its data bytes) now, then `clocks` clocks, then a stop.
    void send(std::vector<uint8_t> status, int clocks) {
        sent_.store(0);
        for (size_t i = 0; i < 3; ++i) pending_[i].store(i < status.size() ? status[i] : 0);
        pendingSize_.store(int(status.size()));
        remaining_.store(clocks, std::memory_order_release);
        armed_.store(true, std::memory_order_release);
    }
    int sent() const { return sent_.load(); }
    bool done() const { return !armed_.load(); }

    // The tempo of the last `window` clocks sent (96: the follower's own window), in the host's
    // time of their frames.
    double tempoOfLastClocks(int window = 96) const {
        const int last = std::min(sent(), int(kMaxTimes)) - 1;
        if (last < window - 1) return 0.0;
        const double usecs = double(times_[size_t(last)].load() - times_[size_t(last - window + 1)].load());
        return 60.0 / (24.0 * usecs * 1e-6 / double(window - 1));
    }

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<ClockSource*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, n);
        jack_midi_clear_buffer(buffer);
        if (!self->armed_.load(std::memory_order_acquire)) return 0;
        if (const int size = self->pendingSize_.exchange(0); size > 0) {
            jack_midi_data_t bytes[3];
            for (int i = 0; i < 3; ++i) bytes[i] = self->pending_[i].load();
            jack_midi_event_write(buffer, 0, bytes, size_t(size));
        }
        const jack_nframes_t start = jack_last_frame_time(self->client_->get());
        for (jack_nframes_t f = 0; f < n; ++f) {
            if ((start + f) % 1000 != 0) continue;
            const int left = self->remaining_.load();
            if (left <= 0) break;
            const jack_midi_data_t clock = 0xF8;
            jack_midi_event_write(buffer, f, &clock, 1);
            const int index = self->sent_.load();
            if (index < int(kMaxTimes))
                self->times_[size_t(index)].store(jack_frames_to_time(self->client_->get(), start + f));
            self->sent_.fetch_add(1);
            self->remaining_.store(left - 1);
            if (left == 1) {
                const jack_midi_data_t stop = 0xFC;
                jack_midi_event_write(buffer, f, &stop, 1);
                self->armed_.store(false, std::memory_order_release);
            }
        }
        return 0;
    }

    std::unique_ptr<audio::JackClient> client_;
    jack_port_t* port_ = nullptr;
    std::atomic<uint8_t> pending_[3] = {};
    std::atomic<int> pendingSize_{0};
    std::atomic<int> remaining_{0};
    std::atomic<int> sent_{0};
    std::atomic<bool> armed_{false};
    static constexpr size_t kMaxTimes = 512;
    std::array<std::atomic<jack_time_t>, kMaxTimes> times_{};
};

class MIDIClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        OSTREL_REQUIRE_JACK();
        follower = std::make_unique<RecorderMIDIClock>(main.queue(), uniqueName("Corvalet"));
        ASSERT_TRUE(follower->hasPort());
    }
    QelBeatTransport midi() const { return qel_beat_read_slot(&follower->shared()->midi); }

    // A source that appears after the follower, connected on the graph change.
    std::unique_ptr<ClockSource> plugIn() {
        auto source = std::make_unique<ClockSource>();
        EXPECT_TRUE(source->ok());
        const std::string port = source->port();
        EXPECT_TRUE(waitFor(main, [&] { return follower->connected().count(port) == 1; }))
            << "connected after the setup change";
        return source;
    }

    // Plays and, given a bar, waits until the follower's slot reads it, stopped. The follower's
    // thread runs after the source's in the cycle, and on a loaded machine it can be scheduled
    // well after the source is done: no fixed pause is long enough, so the wait is for the
    // reading itself. (Without a bar the next play's events still reach the follower after these.)
    bool play(ClockSource& source, std::vector<uint8_t> status, int clocks,
              std::optional<double> bar = std::nullopt) {
        source.send(std::move(status), clocks);
        return waitFor(main, [&] { return source.done(); }, 20) && (!bar || settlesAt(*bar));
    }
    bool settlesAt(double bar) {
        return waitFor(main, [&] { const QelBeatTransport t = midi(); return t.playing == 0 && t.bar == bar; }, 20);
    }

    platform::ScopedDrainableMainQueue main;
    std::unique_ptr<RecorderMIDIClock> follower;
};

TEST_F(MIDIClockTest, WithoutASourceTheSlotStaysEmpty) {
    EXPECT_EQ(follower->portName().substr(follower->portName().find(':')), ":Clock");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(midi().source, 0);
    EXPECT_EQ(qel_beat_read_slot(&follower->shared()->host).source, 0) << "the host slot is never written";
}

TEST_F(MIDIClockTest, ClockAt120BeatsPerMinuteGivesTheTempoAndTheBeat) {
    auto source = plugIn();
    source->send({0xFA}, 240);  // Start, then two and a half bars of clock
    ASSERT_TRUE(waitFor(main, [&] { return source->sent() >= 150; }, 20));
    const QelBeatTransport running = midi();
    const double sentTempo = source->tempoOfLastClocks();
    EXPECT_EQ(running.source, 2);
    EXPECT_EQ(running.playing, 1);
    // The tempo is measured in host time from JACK's cycle times. The dummy driver's cycles follow
    // the wall clock, and a loaded machine runs some of them late: the clocks then come slower
    // than 120 beats a minute of host time (114.4 was seen with the load average near 100), as
    // the source's own times show. The follower smooths over its window, hence the tolerance; the
    // bar count below checks the counting exactly.
    constexpr double kTempoTolerance = 2.0;
    EXPECT_NEAR(sentTempo, 120.0, 12.0) << "the server keeps roughly to its rate";
    EXPECT_NEAR(running.tempo, sentTempo, kTempoTolerance);
    EXPECT_NEAR(running.barsPerSecond, running.tempo / 240.0, 1e-12);
    ASSERT_TRUE(waitFor(main, [&] { return source->done(); }, 20));
    EXPECT_TRUE(settlesAt(239.0 / 96.0)) << "the first clock after Start is bar 0";
    const QelBeatTransport stopped = midi();
    EXPECT_EQ(stopped.playing, 0);
    EXPECT_NEAR(stopped.tempo, source->tempoOfLastClocks(), kTempoTolerance);
    EXPECT_DOUBLE_EQ(stopped.bar, 239.0 / 96.0) << "the first clock after Start is bar 0";
}

TEST_F(MIDIClockTest, SongPositionThenContinueCountsFromThePosition) {
    auto source = plugIn();
    ASSERT_TRUE(play(*source, {0xF2, 32, 0}, 0 + 1));  // two bars in, one clock (tempo unknown yet)
    ASSERT_TRUE(play(*source, {0xFB}, 48, (32.0 * 6 + 47) / 96.0)) << "bar " << midi().bar;
    const QelBeatTransport t = midi();
    EXPECT_EQ(t.source, 2);
    EXPECT_EQ(t.playing, 0);
    // The song position's clock did not move it (stopped); Continue's clocks count on from it.
    EXPECT_DOUBLE_EQ(t.bar, (32.0 * 6 + 47) / 96.0);
}

TEST_F(MIDIClockTest, ASourceThatComesBackIsConnectedAgain) {
    auto source = plugIn();
    const std::string first = source->port();
    source.reset();
    ASSERT_TRUE(waitFor(main, [&] { return follower->connected().count(first) == 0; }));
    source = plugIn();
    ASSERT_TRUE(play(*source, {0xFA}, 12, 11.0 / 96.0)) << "bar " << midi().bar;
    EXPECT_EQ(midi().source, 2);
    EXPECT_DOUBLE_EQ(midi().bar, 11.0 / 96.0);
}

}  // namespace
}  // namespace ostrel::recorder
