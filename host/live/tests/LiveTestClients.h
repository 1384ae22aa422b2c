/*
 * Gives the live host's tests a view of JACK from the outside: polling with a time limit, a client
 * that records audio, a level measurement, and ways to make and list connections. A Capture is
 * built with its channels and length, connected by port name, armed by the test and polled with
 * full() before its data is read. Its two atomics are all that the test's thread and JACK's
 * process thread share while it records.
 */
#pragma once
// JACK clients of a test's own (a capture, raw ports) and small helpers, for the live host's
// tests against the test JACK server.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Jack.h"
#include "JackTestSupport.h"

namespace ostrel::host::testing {

using ostrel::audio::testing::uniqueName;

// Checks `done` before looking at the clock, so it runs at least once. It is called about every 5
// ms on the caller's thread, and a slow `done` can overrun the limit.
inline bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A JACK client of the test's own with raw callbacks (capture ports, a MIDI source, a timebase
// master).
struct TestClient {
    std::unique_ptr<ostrel::audio::JackClient> client;
    explicit TestClient(const std::string& base)
        : client(ostrel::audio::JackClient::open(uniqueName(base))) {}
    jack_client_t* get() const { return client->get(); }
    jack_port_t* port(const char* name, const char* type, unsigned long flags) {
        return jack_port_register(get(), name, type, flags, 0);
    }
    // The full name, "client:port", as the host's --in and --out take it.
    std::string name(jack_port_t* p) const { return jack_port_name(p); }
};

// Records its inputs once armed.
struct Capture : TestClient {
    std::vector<jack_port_t*> ports;
    std::vector<std::vector<float>> data;
    // Frames stored so far in each channel. Only process() changes it, so its own read there can
    // be relaxed.
    std::atomic<size_t> written{0};
    std::atomic<bool> armed{false};
    Capture(int channels, size_t frames) : TestClient("live-capture") {
        for (int c = 0; c < channels; ++c) {
            ports.push_back(port(("in_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                 JackPortIsInput));
            data.emplace_back(frames, 0.0f);
        }
        // Ports, buffers and callback must all be in place before jack_activate, because process()
        // may run on JACK's thread from then on.
        jack_set_process_callback(get(), &Capture::process, this);
        jack_activate(get());
    }
    // The vectors here are destroyed before the base's client, so the callback must be stopped
    // first or it could write into freed memory.
    ~Capture() { jack_deactivate(get()); }
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<Capture*>(arg);
        if (!self->armed.load()) return 0;
        const size_t at = self->written.load(std::memory_order_relaxed);
        // Cuts the last block to the space left. For 48000 frames in blocks of 1024, 46 blocks
        // make 47104 and the next gives only 896; after that `take` is 0 and nothing changes.
        const size_t take = std::min<size_t>(n, self->data[0].size() - at);
        for (size_t c = 0; c < self->ports.size(); ++c) {
            auto* in = static_cast<const float*>(jack_port_get_buffer(self->ports[c], n));
            std::copy(in, in + take, self->data[c].begin() + long(at));
        }
        // Release here and acquire in full() make sure that a reader who sees the final count also
        // sees the samples.
        self->written.store(at + take, std::memory_order_release);
        return 0;
    }
    bool full() const { return written.load(std::memory_order_acquire) == data[0].size(); }
};

// Mean power of the frames from `from` up to but not including `to`, in dB; `to` must be the
// larger. The 1e-30 keeps the logarithm finite, so silence gives -300 dB.
inline double rmsDb(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return 10 * std::log10(s / double(to - from) + 1e-30);
}

inline void connect(jack_client_t* c, const std::string& from, const std::string& to) {
    ASSERT_EQ(jack_connect(c, from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

// Full names of the ports `port` is connected to, as a client of the test's own sees them.
inline std::vector<std::string> connections(const std::string& port) {
    auto c = ostrel::audio::JackClient::open(uniqueName("live-look"));
    std::vector<std::string> out;
    if (!c) return out;
    // JACK returns null for a port with no connections, otherwise a list ending in null. The names
    // are copied before the list is freed.
    const char** names = jack_port_get_all_connections(c->get(), jack_port_by_name(c->get(), port.c_str()));
    for (const char** n = names; n && *n; ++n) out.emplace_back(*n);
    jack_free(names);
    return out;
}

}  // namespace ostrel::host::testing
