#pragma once
// Test support for code that talks to a JACK server: a reachability check for skipping, unique
// client names (tests run in parallel against one server) and ostrel-tone processes as devices.
#include <jack/jack.h>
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

// Removes, when it goes, the metadata a test set on a port and on its client. The server keeps
// metadata after its port is gone and hands the port's number to the next port registered: a name
// left behind would show on another test's port.
class ForgetPrettyNames {
public:
    ForgetPrettyNames(jack_client_t* client, jack_port_t* port) : client_(client), port_(port) {}
    ~ForgetPrettyNames();
    ForgetPrettyNames(const ForgetPrettyNames&) = delete;
    ForgetPrettyNames& operator=(const ForgetPrettyNames&) = delete;

private:
    jack_client_t* client_;
    jack_port_t* port_;
};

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

// A dummy-driver server of our own, started by the test and stopped (never killed: a killed server
// keeps its entry in JACK's small machine-wide table of servers) when it ends. While it lives,
// JACK_DEFAULT_SERVER names it; the previous value comes back at the end. Its name is the run's
// test server's (JACK_DEFAULT_SERVER, else the test server's default) and the role, fixed for the
// same reason as the test server's; its output goes to $TMPDIR/<name>.log. Construct it before the clients of the
// test, so that they are closed when it goes and it can remove what they left in /dev/shm.
// libjack serves one server per process: keep tests that use one in programs of their own.
class PrivateServer {
public:
    // `role` names it: one per test, since CTest runs tests side by side.
    explicit PrivateServer(const std::string& role);
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    static bool available();  // jackd is installed
    bool up() const { return pid_ > 0; }  // started and answering
    // Starts it again after stop(); returns up(). Fails, saying why on stderr, when a server of
    // the name answers already or ours exits at start.
    bool start();
    // Stops it with SIGTERM and reaps it.
    void stop();

private:
    std::string name_;
    std::string log_;
    pid_t pid_ = -1;
    bool owned_ = false;  // a server of ours answered under the name once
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
