#include "KRMacInput.h"

#include "Jack.h"
#include "KRRecorder.h"
#include "MacInputInternal.h"

#include <jack/jack.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using ostrel::audio::AudioSource;
using ostrel::audio::JackClient;

namespace ostrel::recorder {

const char* const kInputClientPrefix = "org.ostrel.recorder.inputs";

namespace {

// The platform's own aggregate devices never stand for a device of the user.
constexpr const char* kDefaultAggregatePrefix = "CADefaultDeviceAggregate";
// The description's name of an input made of several devices.
constexpr const char* kAggregateName = "Corvalet Inputs";

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool listable(const std::string& uid, const std::string& name) {
    return !startsWith(uid, KR_OWN_CLIENT_PREFIX) && !startsWith(name, kDefaultAggregatePrefix);
}

// The devices of the server, in its order, with their names and the default marked.
std::vector<DeviceRecord> deviceRecords(const JackClient& client,
                                        const std::vector<AudioSource>& sources) {
    std::vector<DeviceRecord> records;
    const double rate = client.sampleRate();
    bool defaultTaken = false;
    for (const AudioSource& s : sources) {
        DeviceRecord r;
        r.uid = s.client;
        r.name = ostrel::audio::clientPrettyName(client.get(), s.client);
        if (r.name.empty()) r.name = s.client;
        r.channels = int32_t(s.ports.size());
        r.sampleRate = rate;
        // The system input is the first device with physical capture ports.
        r.isDefault = s.physical && !defaultTaken;
        defaultTaken = defaultTaken || s.physical;
        records.push_back(std::move(r));
    }
    return records;
}

// The listing functions' connection, kept between calls: opening a client costs tens of
// milliseconds, and the application names every channel of every device one call at a time.
// Dropped when the server goes away, so that nothing is read from a dead server's tables, and
// when JACK_DEFAULT_SERVER names another server than the one it was opened on.
struct QueryConnection {
    std::mutex mutex;
    std::unique_ptr<JackClient> client;
    std::string server;  // JACK_DEFAULT_SERVER when the client was opened
};

QueryConnection& queryConnection() {
    static QueryConnection* connection = new QueryConnection;  // lives to the end of the process
    return *connection;
}

// Runs f with the connection's client (null when no server answers), under its lock.
template <class F>
auto withQueryClient(F f) {
    QueryConnection& q = queryConnection();
    std::lock_guard lock(q.mutex);
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = env ? env : "";
    if (q.client && (q.client->serverGone() || q.server != server)) q.client.reset();
    if (!q.client) {
        q.server = server;
        q.client = JackClient::open(std::string(kInputClientPrefix) + ".query." + std::to_string(getpid()));
    }
    return f(q.client.get());
}

}  // namespace

void copyDeviceText(const std::string& text, char* out, int size) {
    if (!out || size <= 0) return;
    if (text.size() > 511) {
        out[0] = '\0';
        return;
    }
    size_t n = std::min(text.size(), size_t(size - 1));
    // Never end inside a multi-byte character: back up over continuation bytes.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void copyErrorText(const std::string& text, char* out, int size) {
    if (!out || size <= 0) return;
    size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

int fillDevices(const std::vector<DeviceRecord>& devices, KRMacDevice* out, int max) {
    int count = 0;
    for (const DeviceRecord& d : devices) {
        if (d.channels <= 0 || !listable(d.uid, d.name)) continue;
        if (out && count < max) {
            KRMacDevice& e = out[count];
            std::memset(&e, 0, sizeof e);
            copyDeviceText(d.uid, e.uid, sizeof e.uid);
            copyDeviceText(d.name, e.name, sizeof e.name);
            e.channels = d.channels;
            e.sampleRate = d.sampleRate;
            e.isDefault = d.isDefault ? 1 : 0;
        }
        ++count;
    }
    return count;
}

}  // namespace ostrel::recorder

using namespace ostrel::recorder;

struct MacInput {
    KRRecorder* engine = nullptr;
    std::unique_ptr<JackClient> unit;  // our client; none while closed
    std::vector<std::string> devices;  // client names of the devices in use; empty while closed
    bool aggregate = false;            // made of several devices
    int32_t channels = 0;              // 0..64
    std::vector<jack_port_t*> ports;   // our input ports, one per channel
    std::vector<std::string> sources;  // the device port each input port connects to
    // One pointer per channel, handed to KRRecorderPush. Sized at open; the process callback only
    // repoints them at the cycle's port buffers (JACK hands us float buffers, nothing to render).
    std::vector<float*> channelPointers;
    bool running = false;
    // Set by the process callback once every input port is connected. Connections made at Start
    // reach the server's graph over several cycles; pushing before all are in would start the
    // recording with some devices silent, out of step with the others.
    std::atomic<bool> live{false};
    // Set by the process callback when a connection went after it was live: a device port went
    // away (its client stopped, or someone disconnected it). Nothing is pushed from then on, so
    // a running take ends with what the device played, not with the silence of a dead port.
    std::atomic<bool> lost{false};
    std::atomic<uint64_t> framesPushed{0};
    // Xruns the server reported to our client, counted by its notice; the process callback marks
    // each new one as a gap in the engine's stream before its next push.
    std::atomic<int64_t> xruns{0};
    int64_t xrunsMarked = 0;  // the process callback's own
};

namespace {

// JACK's real-time thread, once per cycle: no allocation, no lock, no log.
int processInput(jack_nframes_t frames, void* arg) {
    auto* in = static_cast<MacInput*>(arg);
    const int32_t channels = in->channels;
    if (in->lost.load(std::memory_order_relaxed)) return 0;
    // jack_port_connected reads this cycle's graph: no lock, no allocation.
    bool connected = true;
    for (int32_t c = 0; c < channels && connected; ++c)
        connected = jack_port_connected(in->ports[size_t(c)]) != 0;
    if (!in->live.load(std::memory_order_relaxed)) {
        if (!connected) return 0;
        in->live.store(true, std::memory_order_relaxed);
    } else if (!connected) {
        in->lost.store(true, std::memory_order_release);
        return 0;
    }
    for (int32_t c = 0; c < channels; ++c)
        in->channelPointers[size_t(c)] =
            static_cast<float*>(jack_port_get_buffer(in->ports[size_t(c)], frames));
    // Each xrun noticed since the last cycle is a gap before this block.
    if (const int64_t xruns = in->xruns.load(std::memory_order_relaxed); xruns != in->xrunsMarked) {
        for (; in->xrunsMarked < xruns; ++in->xrunsMarked) KRRecorderMarkGap(in->engine);
    }
    KRRecorderPush(in->engine, in->channelPointers.data(), channels, int32_t(frames));
    in->framesPushed.fetch_add(frames, std::memory_order_relaxed);
    return 0;
}

// JACK's notice of an xrun, on its notification thread: it only counts.
int countXrun(void* arg) {
    static_cast<MacInput*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int openInput(MacInput* in, const std::vector<std::string>& uids, double* rate, std::string* error) {
    // The server is the hardware: without it there is no device to open.
    int status = 0;
    const std::string clientName = std::string(kInputClientPrefix) + "." + std::to_string(getpid());
    in->unit = JackClient::open(clientName, &status);
    if (!in->unit) {
        if (uids.size() >= 2)
            *error = "Cannot combine the devices (error " + std::to_string(status) + ")";
        else if (status & JackServerFailed)
            *error = "The input device is not connected";
        else
            *error = "No input unit";
        return 0;
    }
    jack_client_t* client = in->unit->get();

    std::vector<AudioSource> sources;
    for (AudioSource& s : ostrel::audio::listAudioSources(client))
        if (listable(s.client, s.client)) sources.push_back(std::move(s));

    // Choose the device(s): none named = the system input; one = that device; several = all of
    // them side by side, first device first (a UID not found adds no channel).
    std::vector<std::string> ports;
    if (uids.empty()) {
        for (const AudioSource& s : sources)
            if (s.physical) {
                in->devices.push_back(s.client);
                ports = s.ports;
                break;
            }
    } else if (uids.size() == 1) {
        if (const AudioSource* s = ostrel::audio::findSource(sources, uids[0])) {
            in->devices.push_back(s->client);
            ports = s->ports;
        }
    } else {
        in->aggregate = true;
        in->devices = uids;
        for (const std::string& uid : uids)
            if (const AudioSource* s = ostrel::audio::findSource(sources, uid))
                ports.insert(ports.end(), s->ports.begin(), s->ports.end());
        ostrel::audio::setClientPrettyName(client, kAggregateName);
    }
    if (in->devices.empty()) {
        *error = "The input device is not connected";
        return 0;
    }

    const int32_t channels = int32_t(std::min<size_t>(ports.size(), KR_MAC_INPUT_MAX_CHANNELS));
    const double sampleRate = in->unit->sampleRate();
    if (channels == 0 || !(sampleRate > 0)) {
        *error = "The input device has no input channels";
        return 0;
    }

    for (int32_t c = 0; c < channels; ++c) {
        const std::string name = "in_" + std::to_string(c + 1);
        jack_port_t* port = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsInput | JackPortIsTerminal, 0);
        if (!port) {
            // JACK gives no code for a refused port.
            *error = "Cannot open the input device (error -1)";
            return 0;
        }
        in->ports.push_back(port);
        in->sources.push_back(ports[size_t(c)]);
    }
    in->channelPointers.assign(size_t(channels), nullptr);
    in->channels = channels;

    int result = jack_set_process_callback(client, processInput, in);
    if (result == 0) result = jack_set_xrun_callback(client, countXrun, in);
    if (result != 0) {
        in->channels = 0;
        *error = "The input does not start (error " + std::to_string(result) + ")";
        return 0;
    }
    if (rate) *rate = sampleRate;
    return channels;
}

}  // namespace

extern "C" {

int KRMacInputDevices(KRMacDevice* out, int max) {
    return withQueryClient([&](const JackClient* client) {
        if (!client) return 0;
        return fillDevices(deviceRecords(*client, ostrel::audio::listAudioSources(client->get())),
                           out, max);
    });
}

void KRMacInputChannelName(const char* uid, int channel, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = '\0';
    if (channel < 0) return;
    withQueryClient([&](const JackClient* client) {
        if (!client) return;
        const auto sources = ostrel::audio::listAudioSources(client->get());
        const AudioSource* s = ostrel::audio::findSource(sources, uid ? uid : "");
        if (!s || size_t(channel) >= s->ports.size()) return;
        copyDeviceText(ostrel::audio::portPrettyName(client->get(), s->ports[size_t(channel)]), out,
                       size);
    });
}

MacInput* KRMacInputCreate(KRRecorder* engine) {
    auto* in = new MacInput;
    in->engine = engine;
    return in;
}

void KRMacInputDestroy(MacInput* input) {
    if (!input) return;
    KRMacInputClose(input);
    delete input;
}

int KRMacInputOpen(MacInput* input, const char** uids, int count, double* sampleRate, char* error,
                   int errorSize) {
    if (!input) {
        copyErrorText("No input unit", error, errorSize);
        return 0;
    }
    std::vector<std::string> names;
    for (int i = 0; uids && i < count; ++i)
        if (uids[i]) names.emplace_back(uids[i]);
    KRMacInputClose(input);
    std::string text;
    const int channels = openInput(input, names, sampleRate, &text);
    copyErrorText(channels > 0 ? std::string() : text, error, errorSize);
    return channels;
}

int KRMacInputStart(MacInput* input) {
    if (!input || !input->unit || input->channels == 0) return -1;
    if (input->running) return 0;
    jack_client_t* client = input->unit->get();
    input->live.store(false, std::memory_order_relaxed);  // the callback does not run yet
    input->lost.store(false, std::memory_order_relaxed);
    input->xrunsMarked = input->xruns.load(std::memory_order_relaxed);  // xruns before are no gaps
    int status = jack_activate(client);
    // Connections can only be made once the client is active.
    for (size_t c = 0; status == 0 && c < input->ports.size(); ++c) {
        const int result = jack_connect(client, input->sources[c].c_str(),
                                        jack_port_name(input->ports[c]));
        if (result != 0 && result != EEXIST) status = result;
    }
    if (status != 0) jack_deactivate(client);
    input->running = status == 0;
    return status;
}

int KRMacInputIntact(MacInput* input) {
    if (!input || !input->unit || !input->running) return 0;
    if (input->unit->serverGone() || input->lost.load(std::memory_order_acquire)) return 0;
    // A port that went between two cycles, before the callback noticed.
    for (jack_port_t* port : input->ports)
        if (jack_port_connected(port) == 0 && input->live.load(std::memory_order_relaxed)) return 0;
    return 1;
}

void KRMacInputStop(MacInput* input) {
    if (!input) return;
    // After deactivation returns the process callback no longer runs; it drops our connections.
    // A server that went away runs nothing any more.
    if (input->unit && input->running && !input->unit->serverGone())
        jack_deactivate(input->unit->get());
    input->running = false;
}

void KRMacInputClose(MacInput* input) {
    if (!input) return;
    KRMacInputStop(input);
    // Closing the client unregisters its ports (and their connections) and, for several devices,
    // its description: the combined input lives exactly until here.
    input->unit.reset();
    input->ports.clear();
    input->sources.clear();
    input->channelPointers.clear();
    input->devices.clear();
    input->aggregate = false;
    input->channels = 0;
}

int64_t KRMacInputXruns(MacInput* input) {
    return input ? input->xruns.load(std::memory_order_relaxed) : 0;
}

}  // extern "C"

uint64_t ostrel::recorder::framesPushed(const MacInput* input) {
    return input ? input->framesPushed.load(std::memory_order_relaxed) : 0;
}
