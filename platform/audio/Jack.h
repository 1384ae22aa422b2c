#pragma once
// The JACK layer: our stand-in for the platform's audio hardware. A "device" is a JACK client that
// owns audio output ports (the system capture ports, or any other source); its channels are those
// ports. Everything here runs on ordinary threads: none of it may be called from a process
// callback.
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::audio {

// Owns one open jack_client_t. The destructor deactivates and closes it; closing copes with a
// server that has gone away meanwhile.
//
// A client whose server has gone away is a zombie until it is closed. libjack frees every zombie
// of the process as soon as any new client is opened, which leaves their owners with dangling
// handles; so open() refuses while the process holds a zombie. Owners close theirs when
// serverGone() turns true (the device watcher's notice tells the application when).
class JackClient {
public:
    // Opens a client named `name` without ever starting a server (a missing server is an error,
    // not a reason to spawn one). JACK may change the name to keep it unique; name() tells.
    // On failure returns null and stores JACK's status bits (jack_status_t, never 0) in *status;
    // while a zombie is open the status is JackFailure | JackServerFailed.
    static std::unique_ptr<JackClient> open(const std::string& name, int* status = nullptr);

    // True once the server has gone away.
    bool serverGone() const { return gone_.load(std::memory_order_acquire); }

    // Also runs fn(arg) when the server goes away, on a JACK thread and like a signal handler:
    // it may only store. Set it before activating; it replaces jack_on_info_shutdown, which
    // users of this class must not call themselves.
    void onServerGone(void (*fn)(void*), void* arg);

    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    jack_client_t* get() const { return client_; }
    std::string name() const;
    uint32_t sampleRate() const;   // Hz, the server's rate
    uint32_t bufferSize() const;   // frames per process cycle

private:
    explicit JackClient(jack_client_t* client) : client_(client) {}
    static void shutdown(jack_status_t, const char*, void* self);

    jack_client_t* client_;
    std::atomic<bool> gone_{false};
    std::atomic<void (*)(void*)> goneFn_{nullptr};
    std::atomic<void*> goneArg_{nullptr};
};

// One device: a client that owns audio output ports.
struct AudioSource {
    std::string client;              // client name: the device's stable identifier
    std::vector<std::string> ports;  // full port names ("client:port"), in natural name order
                                     // (out_2 before out_10): the server's own order is not
                                     // the device's
    bool physical = false;           // at least one port is a physical (hardware) capture port
};

// Every client owning audio output ports, in the order the server lists their first port.
// Ports of a client are sorted by name with numbers compared as numbers.
std::vector<AudioSource> listAudioSources(jack_client_t* client);

// The source whose client name equals `client` exactly; null when there is none.
const AudioSource* findSource(const std::vector<AudioSource>& sources, const std::string& client);

// The pretty-name metadata of a port ("client:port") or of a client (by name); empty when none is
// set or the subject does not exist.
std::string portPrettyName(jack_client_t* client, const std::string& port);
std::string clientPrettyName(jack_client_t* client, const std::string& clientName);

// Sets the pretty-name metadata of a port (a registered jack_port_t) or of this client.
// Returns 0 or JACK's error result.
int setPortPrettyName(jack_client_t* client, jack_port_t* port, const std::string& name);
int setClientPrettyName(jack_client_t* client, const std::string& name);

// libjack's error and info lines go to our log (category "jack") instead of stderr. Called by
// open(); harmless to call again.
void routeJackMessagesToLog();

}  // namespace ostrel::audio
