#pragma once
// Watches the server for device changes: our stand-in for the platform's audio configuration-change
// notification. A change is a device (a client owning audio output ports) appearing, vanishing or
// changing its ports, the server's sample rate changing, or the server going away or coming back.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel::audio {

class DeviceWatcher {
public:
    // `changed` runs on the watcher's own thread (never a JACK thread, never under a lock of
    // ours), once per settled change; a caller that updates a user interface hops to its main
    // queue from there. The watcher connects as a JACK client named `clientName` and reconnects
    // by itself when a server comes up later.
    explicit DeviceWatcher(std::function<void()> changed,
                           std::string clientName = "ostrel.watch");
    // Stops the thread; `changed` is not called once this returns.
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    // True while the watcher is connected to a server.
    bool connected() const { return connected_.load(std::memory_order_acquire); }

    // What JACK's notification callbacks may touch: they only store these.
    struct Flags {
        std::atomic<bool> dirty{false};
        std::atomic<bool> serverGone{false};
    };

private:
    void run();

    Flags flags_;
    std::function<void()> changed_;
    std::string clientName_;
    std::atomic<bool> connected_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace ostrel::audio
