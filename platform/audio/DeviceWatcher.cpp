#include "DeviceWatcher.h"

#include "Jack.h"

#include <chrono>
#include <memory>
#include <vector>

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;

// Flags only: JACK calls these on its own threads, the shutdown one possibly like a signal
// handler, so they do nothing but store.
using Flags = DeviceWatcher::Flags;

void onClientRegistration(const char*, int, void* arg) {
    static_cast<Flags*>(arg)->dirty.store(true, std::memory_order_release);
}
void onPortRegistration(jack_port_id_t, int, void* arg) {
    static_cast<Flags*>(arg)->dirty.store(true, std::memory_order_release);
}
int onSampleRate(jack_nframes_t, void* arg) {
    static_cast<Flags*>(arg)->dirty.store(true, std::memory_order_release);
    return 0;
}
void onShutdown(void* arg) {
    static_cast<Flags*>(arg)->serverGone.store(true, std::memory_order_release);
}

struct Snapshot {
    std::vector<AudioSource> sources;
    uint32_t rate = 0;
    bool operator==(const Snapshot& o) const {
        if (rate != o.rate || sources.size() != o.sources.size()) return false;
        for (size_t i = 0; i < sources.size(); ++i)
            if (sources[i].client != o.sources[i].client || sources[i].ports != o.sources[i].ports)
                return false;
        return true;
    }
};

Snapshot snapshot(const JackClient& c) { return {listAudioSources(c.get()), c.sampleRate()}; }

}  // namespace

DeviceWatcher::DeviceWatcher(std::function<void()> changed, std::string clientName)
    : changed_(std::move(changed)), clientName_(std::move(clientName)) {
    thread_ = std::thread([this] { run(); });
}

DeviceWatcher::~DeviceWatcher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DeviceWatcher::run() {
    std::unique_ptr<JackClient> client;
    Snapshot last;
    bool firstAttempt = true;  // a server present from the start is no change
    // Flags are polled: JACK's callbacks may not take our lock. 50 ms keeps a change's notice
    // prompt; a missing server is retried every 500 ms.
    auto waitFor = [this](std::chrono::milliseconds d) {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, d, [this] { return stop_; });
    };
    while (true) {
        if (!client) {
            client = JackClient::open(clientName_);
            bool ok = client != nullptr;
            if (ok) {
                jack_client_t* c = client->get();
                flags_.serverGone.store(false, std::memory_order_relaxed);
                jack_set_client_registration_callback(c, onClientRegistration, &flags_);
                jack_set_port_registration_callback(c, onPortRegistration, &flags_);
                jack_set_sample_rate_callback(c, onSampleRate, &flags_);
                client->onServerGone(onShutdown, &flags_);
                ok = jack_activate(c) == 0;
            }
            if (!ok) {
                client.reset();
                firstAttempt = false;
                if (!waitFor(500ms)) return;
                continue;
            }
            flags_.dirty.store(false, std::memory_order_relaxed);
            last = snapshot(*client);
            connected_.store(true, std::memory_order_release);
            // A server that came up after we started (or came back) is a change.
            if (!firstAttempt) changed_();
            firstAttempt = false;
        }
        if (!waitFor(50ms)) return;
        if (flags_.serverGone.load(std::memory_order_acquire)) {
            client.reset();
            connected_.store(false, std::memory_order_release);
            last = {};
            firstAttempt = false;
            changed_();
            continue;
        }
        if (flags_.dirty.exchange(false, std::memory_order_acq_rel)) {
            // A client registers its ports one by one: let a burst of notices settle.
            do {
                if (!waitFor(20ms)) return;
            } while (flags_.dirty.exchange(false, std::memory_order_acq_rel));
            Snapshot now = snapshot(*client);
            if (!(now == last)) {
                last = std::move(now);
                changed_();
            }
        }
    }
}

}  // namespace ostrel::audio
