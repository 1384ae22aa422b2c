#pragma once
// Test support for code that talks to a JACK server: a reachability check for skipping, unique
// client names (tests run in parallel against one server) and ostrel-tone processes as devices.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace ostrel::audio::testing {

// True when JACK_DEFAULT_SERVER names a server and it answers; never starts one.
bool jackServerReachable();

// Skips the calling test when no server answers (scripts/test starts one).
#define OSTREL_REQUIRE_JACK()                                                                   \
    do {                                                                                        \
        if (!::ostrel::audio::testing::jackServerReachable())                                   \
            GTEST_SKIP() << "no test JACK server reachable (scripts/test starts one: jackd " \
                            "-r -d dummy, named by JACK_DEFAULT_SERVER)";                       \
    } while (0)

// base + "-" + process id + "-" + a per-process counter: unique among parallel tests.
std::string uniqueName(const std::string& base);

// Points JACK_DEFAULT_SERVER at a server name nobody runs while it lives, then restores it.
class ScopedNoServer {
public:
    ScopedNoServer();
    ~ScopedNoServer();
    ScopedNoServer(const ScopedNoServer&) = delete;
    ScopedNoServer& operator=(const ScopedNoServer&) = delete;

private:
    bool had_ = false;
    std::string saved_;
};

struct ToneOptions {
    int channels = 2;
    double frequencyHz = 1000.0;
    double levelDb = -12.0;
    uint32_t burstFrames = 0;
    uint32_t periodFrames = 0;
};

// One ostrel-tone process. The constructor returns once the tone's ports exist (or it failed:
// see running()); the destructor stops it with SIGTERM and reaps it.
class ToneProcess {
public:
    ToneProcess(std::string clientName, const ToneOptions& options);
    ~ToneProcess();
    ToneProcess(const ToneProcess&) = delete;
    ToneProcess& operator=(const ToneProcess&) = delete;

    bool running() const { return pid_ > 0; }
    // The client name the server gave it (the one asked for unless that was taken).
    const std::string& name() const { return name_; }

    // Ends the process with `signal` and reaps it: SIGKILL stands in for a device unplugged.
    void stop(int signal);

private:
    std::string name_;
    pid_t pid_ = -1;
};

}  // namespace ostrel::audio::testing
