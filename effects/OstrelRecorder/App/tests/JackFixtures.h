#pragma once
// Test support on the JACK test server: a capture client that records what reaches its inputs,
// and takes written by the real engine from signals the test makes.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sndfile.h>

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
#include "KRRecorder.h"
#include "MainQueue.h"

namespace ostrel::recorder::testing {

// Drains the main queue and sleeps until `done` holds.
inline bool waitFor(platform::ScopedDrainableMainQueue& main, const std::function<bool()>& done, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        main.drain();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Records two inputs into preallocated buffers from the moment it is created.
class Capture {
public:
    explicit Capture(size_t frames) : left_(frames), right_(frames) {
        client_ = audio::JackClient::open(audio::testing::uniqueName("app-capture"));
        if (!client_) return;
        ports_[0] = jack_port_register(client_->get(), "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ports_[1] = jack_port_register(client_->get(), "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_->get(), &Capture::process, this);
        jack_activate(client_->get());
    }
    ~Capture() {
        if (client_) jack_deactivate(client_->get());
    }
    bool ok() const { return client_ && ports_[0] && ports_[1]; }
    jack_client_t* client() const { return client_ ? client_->get() : nullptr; }
    // Connects the two output ports to our inputs.
    void connect(const std::vector<std::string>& outputs) {
        ASSERT_EQ(outputs.size(), 2u);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(jack_connect(client_->get(), outputs[size_t(c)].c_str(), jack_port_name(ports_[c])), 0);
    }
    size_t written() const { return written_.load(std::memory_order_acquire); }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    // Waits until `frames` more frames are in.
    void waitFrames(size_t frames) const {
        const size_t until = written() + frames;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (written() < until && written() < left_.size() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<Capture*>(arg);
        const size_t at = self->written_.load(std::memory_order_relaxed);
        const size_t take = std::min<size_t>(n, self->left_.size() - at);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(self->ports_[0], n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(self->ports_[1], n));
        std::copy(l, l + take, self->left_.begin() + long(at));
        std::copy(r, r + take, self->right_.begin() + long(at));
        self->written_.store(at + take, std::memory_order_release);
        return 0;
    }

    std::unique_ptr<audio::JackClient> client_;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    std::vector<float> left_, right_;
    std::atomic<size_t> written_{0};
};

// A client that, when asked, holds up one of its process cycles: the server's next cycle comes
// late and it reports an xrun to every client (JACK's dummy driver does so for any cycle later
// than its period). Holding up a process callback is what real-time code must never do: here it
// is the point.
class CycleBlocker {
public:
    CycleBlocker() {
        client_ = audio::JackClient::open(audio::testing::uniqueName("app-blocker"));
        if (!client_) return;
        jack_set_process_callback(client_->get(), &CycleBlocker::process, this);
        active_ = jack_activate(client_->get()) == 0;
    }
    ~CycleBlocker() {
        if (active_) jack_deactivate(client_->get());
    }
    bool ok() const { return active_; }
    // The next cycle takes `ms` milliseconds more; returns once it has.
    void holdUpOneCycle(int ms) {
        const uint64_t before = held_.load(std::memory_order_acquire);
        hold_ms_.store(ms, std::memory_order_release);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (held_.load(std::memory_order_acquire) == before &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    static int process(jack_nframes_t, void* arg) {
        auto* self = static_cast<CycleBlocker*>(arg);
        if (const int ms = self->hold_ms_.exchange(0, std::memory_order_acq_rel); ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            self->held_.fetch_add(1, std::memory_order_acq_rel);
        }
        return 0;
    }

    std::unique_ptr<audio::JackClient> client_;
    bool active_ = false;
    std::atomic<int> hold_ms_{0};
    std::atomic<uint64_t> held_{0};
};

// Writes one take through the real engine at `rate`: `channels` signals pushed as the input's
// audio thread would, recorded as `tracks`. Returns the take folder (empty on failure).
inline std::string recordTake(const std::string& directory,
                              const std::vector<std::vector<float>>& channels,
                              const std::vector<KRTrackSpec>& tracks, double rate = 48000) {
    KRRecorder* engine = KRRecorderCreate();
    std::string folder;
    KRRecorderSetTakeFinished(
        engine, [](void* context, const char* f) { *static_cast<std::string*>(context) = f; }, &folder);
    KRRecorderSetParam(engine, KRParamPreroll, 0);
    KRRecorderSetParam(engine, KRParamArmed, 0);
    if (KRRecorderConfigure(engine, rate, int32_t(channels.size()), tracks.data(),
                            int32_t(tracks.size()), directory.c_str(), "test") != 0) {
        KRRecorderDestroy(engine);
        return {};
    }
    KRRecorderManual(engine, 1);
    for (int i = 0; i < 2000 && KRRecorderState(engine) != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const size_t frames = channels[0].size();
    std::vector<const float*> pointers(channels.size());
    for (size_t at = 0; at < frames; at += 1024) {
        const int32_t n = int32_t(std::min<size_t>(1024, frames - at));
        for (size_t c = 0; c < channels.size(); ++c) pointers[c] = channels[c].data() + at;
        KRRecorderPush(engine, pointers.data(), int32_t(pointers.size()), n);
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // at most a ring's worth ahead
    }
    const int64_t overruns = KRRecorderOverruns(engine);
    KRRecorderStop(engine);  // writes out every frame pushed, then keeps the take
    KRRecorderDestroy(engine);
    return overruns == 0 ? folder : std::string();
}

// The float samples of a track file, interleaved.
inline std::vector<float> readFile(const std::string& path, int* channels = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> data(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, data.data(), info.frames);
    sf_close(f);
    if (channels) *channels = info.channels;
    return data;
}

}  // namespace ostrel::recorder::testing
