#include "RecorderMIDIClock.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "HostTime.h"
#include "Jack.h"
#include "MainQueue.h"

namespace ostrel::recorder {

// The JACK side. The callbacks touch only what is set before activation, the clock records and
// the atomics; a graph change or the server's end wakes the notice thread, which hands the work
// to the main queue.
struct RecorderMIDIClock::Client {
    std::unique_ptr<audio::JackClient> jack;
    jack_port_t* port = nullptr;
    QelBeatClock* clock = nullptr;
    QelBeatShared* shared = nullptr;

    sem_t wake;
    std::atomic<bool> stop{false};
    std::thread notices;
};

namespace {

// A MIDI 1.0 message of one to three bytes as the first word of a Universal MIDI Packet (group
// 0): system common and real time as type 1, channel voice as type 2. Anything else (system
// exclusive, a stray data byte) has no one-word form: 0.
uint32_t umpWord(const jack_midi_data_t* bytes, size_t size) {
    if (size == 0 || size > 3) return 0;
    const uint32_t status = bytes[0];
    const uint32_t d1 = size >= 2 ? bytes[1] & 0x7F : 0;
    const uint32_t d2 = size >= 3 ? bytes[2] & 0x7F : 0;
    if (status >= 0xF1 && status != 0xF7) return (1u << 28) | (status << 16) | (d1 << 8) | d2;
    if (status >= 0x80 && status < 0xF0) return (2u << 28) | (status << 16) | (d1 << 8) | d2;
    return 0;
}

// JACK's real-time thread, once per cycle: no allocation, no lock, no log.
int processClock(jack_nframes_t frames, void* arg) {
    auto* c = static_cast<RecorderMIDIClock::Client*>(arg);
    void* buffer = jack_port_get_buffer(c->port, frames);
    const uint32_t events = buffer ? jack_midi_get_event_count(buffer) : 0;
    if (events == 0) return 0;

    // Host time of a frame of this cycle, from the cycle's times in JACK's clock and the
    // distance between that clock and ours now. Without cycle times a packet is stamped "now".
    jack_nframes_t cycleFrame = 0;
    jack_time_t cycleUsecs = 0, nextUsecs = 0;
    float periodUsecs = 0;
    const bool timed =
        jack_get_cycle_times(c->jack->get(), &cycleFrame, &cycleUsecs, &nextUsecs, &periodUsecs) == 0;
    const int64_t hostNow = int64_t(platform::hostTime());
    const int64_t jackNow = int64_t(jack_get_time());
    auto secondsAt = [&](uint32_t frame) {
        if (!timed) return qel_beat_host_seconds(platform::hostTime());
        const int64_t usecs =
            int64_t(cycleUsecs) + int64_t(double(nextUsecs - cycleUsecs) * double(frame) / double(frames));
        const int64_t host = hostNow + (usecs - jackNow) * 1000;
        return qel_beat_host_seconds(uint64_t(std::max<int64_t>(host, 0)));
    };

    // Messages at one frame make one packet.
    uint32_t words[RecorderMIDIClock::kMaxPacketWords];
    uint32_t count = 0;
    uint32_t packetFrame = 0;
    auto flush = [&] {
        if (count) RecorderMIDIClock::receivePacket(c->clock, c->shared, words, count, secondsAt(packetFrame));
        count = 0;
    };
    for (uint32_t i = 0; i < events; ++i) {
        jack_midi_event_t e;
        if (jack_midi_event_get(&e, buffer, i) != 0) continue;
        const uint32_t word = umpWord(e.buffer, e.size);
        if (word == 0) continue;
        const uint32_t frame = std::min<uint32_t>(e.time, frames - 1);
        if (count && (frame != packetFrame || count == RecorderMIDIClock::kMaxPacketWords)) flush();
        packetFrame = frame;
        words[count++] = word;
    }
    flush();
    return 0;
}

// JACK's notification threads: only a wake-up of the notice thread (sem_post takes no lock).
void onPortRegistration(jack_port_id_t, int, void* arg) {
    sem_post(&static_cast<RecorderMIDIClock::Client*>(arg)->wake);
}
void onServerGone(void* arg) { sem_post(&static_cast<RecorderMIDIClock::Client*>(arg)->wake); }

}  // namespace

uint32_t RecorderMIDIClock::messageWords(uint32_t messageType) {
    switch (messageType & 0xF) {
        case 0x0: case 0x1: case 0x2: case 0x6: case 0x7: return 1;
        case 0x3: case 0x4: case 0x8: case 0x9: case 0xA: return 2;
        case 0xB: case 0xC: return 3;
        default: return 4;  // 0x5, 0xD, 0xE, 0xF
    }
}

void RecorderMIDIClock::receivePacket(QelBeatClock* clock, QelBeatShared* shared, const uint32_t* words,
                                      uint32_t wordCount, double seconds) {
    const uint32_t limit = std::min(wordCount, kMaxPacketWords);
    for (uint32_t i = 0; i < limit;) {
        const uint32_t word = words[i];
        if ((word >> 28) == 1) qel_beat_clock_ump(clock, shared, word, seconds);
        i += messageWords(word >> 28);
    }
}

RecorderMIDIClock::RecorderMIDIClock(platform::MainQueue& queue, std::string clientName)
    : queue_(queue),
      clientName_(std::move(clientName)),
      shared_(std::make_unique<QelBeatShared>()),
      clock_(std::make_unique<QelBeatClock>()),
      self_(std::make_shared<RecorderMIDIClock*>(this)) {
    // A Continue and a clock before any Start count from bar 0, as after a Start.
    clock_->ticks = -1;
    connectSources();
}

RecorderMIDIClock::~RecorderMIDIClock() { close(); }

void RecorderMIDIClock::open() {
    auto c = std::make_unique<Client>();
    c->jack = audio::JackClient::open(clientName_);
    if (!c->jack) return;
    c->clock = clock_.get();
    c->shared = shared_.get();
    sem_init(&c->wake, 0, 0);
    Client* raw = c.get();
    std::weak_ptr<RecorderMIDIClock*> weak = self_;
    platform::MainQueue* queue = &queue_;
    c->notices = std::thread([raw, weak, queue] {
        for (;;) {
            while (sem_wait(&raw->wake) != 0 && errno == EINTR) {
            }
            if (raw->stop.load(std::memory_order_acquire)) return;
            // A burst of registrations wakes us once per port: one connection pass per wake-up
            // is cheap, and the main queue runs them in order.
            queue->async([weak] {
                if (auto self = weak.lock()) (*self)->connectSources();
            });
        }
    });
    jack_client_t* j = c->jack->get();
    c->port = jack_port_register(j, "Clock", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_port_registration_callback(j, onPortRegistration, raw);
    c->jack->onServerGone(onServerGone, raw);
    if (c->port) jack_set_process_callback(j, processClock, raw);
    if (jack_activate(j) != 0) c->port = nullptr;  // silent: no input
    connected_.clear();
    client_ = std::move(c);
}

void RecorderMIDIClock::close() {
    if (!client_) return;
    // Closing ends the callbacks; only then the notice thread.
    client_->jack.reset();
    client_->stop.store(true, std::memory_order_release);
    sem_post(&client_->wake);
    client_->notices.join();
    sem_destroy(&client_->wake);
    client_.reset();
    connected_.clear();
}

void RecorderMIDIClock::connectSources() {
    // A client of a server that went away must be closed before any client can be opened again.
    if (client_ && client_->jack->serverGone()) close();
    if (!client_) open();
    if (!client_ || !client_->port) return;
    jack_client_t* j = client_->jack->get();
    const std::string ours = jack_port_name(client_->port);
    std::set<std::string> present;
    if (const char** ports = jack_get_ports(j, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
        for (const char** p = ports; *p; ++p) {
            present.insert(*p);
            if (connected_.count(*p)) continue;
            const int result = jack_connect(j, *p, ours.c_str());
            if (result == 0 || result == EEXIST) connected_.insert(*p);
        }
        jack_free(ports);
    }
    std::erase_if(connected_, [&](const std::string& name) { return !present.count(name); });
}

bool RecorderMIDIClock::hasPort() const { return client_ && client_->port; }

std::string RecorderMIDIClock::portName() const {
    return hasPort() ? std::string(jack_port_name(client_->port)) : std::string();
}

}  // namespace ostrel::recorder
