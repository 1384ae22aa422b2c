#pragma once
// The recorder application's MIDI clock follower. It owns a JACK client "Corvalet" with one MIDI
// input port "Clock", connects every MIDI source of the server to it (again whenever ports come
// and go), and feeds each system message it receives to the kit's beat-clock rules, which write
// the `midi` slot of its QelBeatShared. The panel's beat grid reads that record; nothing else of
// the application writes it, and its `host` slot stays empty.
//
// Threads: construction, connectSources and destruction on the main thread. The process
// callback on JACK's thread is the only writer of the clock state and of shared()->midi; it
// never allocates, locks, logs or does I/O. Readers use qel_beat_read_slot.
//
// A failed client or port leaves the follower silent; connectSources tries to make the client
// again, so a server that starts (or comes back) later is followed from the next call.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "QelBeat.h"

namespace ostrel::platform {
class MainQueue;
}

namespace ostrel::recorder {

class RecorderMIDIClock {
public:
    // The most words of one packet that are read; the rest is skipped.
    static constexpr uint32_t kMaxPacketWords = 64;

    // `queue` runs connectSources after a graph change; it must outlive the follower.
    explicit RecorderMIDIClock(platform::MainQueue& queue, std::string clientName = "Corvalet");
    ~RecorderMIDIClock();
    RecorderMIDIClock(const RecorderMIDIClock&) = delete;
    RecorderMIDIClock& operator=(const RecorderMIDIClock&) = delete;

    // The transport record, at a fixed address for the follower's life.
    const QelBeatShared* shared() const { return shared_.get(); }

    // Connects every MIDI source not yet connected (without a client, first tries to make it).
    void connectSources();

    bool hasPort() const;
    // "<client>:Clock"; empty without a port.
    std::string portName() const;
    // Full names of the source ports connected so far (those that went away are forgotten, so
    // that a device plugged in again is connected again).
    const std::set<std::string>& connected() const { return connected_; }

    // Walks one packet of Universal MIDI Packet words received at host time `seconds`: at most
    // the first kMaxPacketWords of `wordCount`, each message advancing by its type's size;
    // system messages (type 1) go to the beat-clock rules, everything else is skipped.
    // Real-time safe.
    static void receivePacket(QelBeatClock* clock, QelBeatShared* shared, const uint32_t* words,
                              uint32_t wordCount, double seconds);

    // Words of a UMP message of the given message type (the first word's top four bits).
    static uint32_t messageWords(uint32_t messageType);

    struct Client;

private:
    void open();
    void close();

    platform::MainQueue& queue_;
    std::string clientName_;
    std::unique_ptr<QelBeatShared> shared_;
    std::unique_ptr<QelBeatClock> clock_;
    std::unique_ptr<Client> client_;
    std::set<std::string> connected_;
    // Closures posted to the main queue hold this weakly.
    std::shared_ptr<RecorderMIDIClock*> self_;
};

}  // namespace ostrel::recorder
