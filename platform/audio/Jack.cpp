/*
 * Wraps libjack for the rest of the audio code: it opens and closes clients, turns the server's
 * flat port list into devices with ordered channels, and reads and writes pretty names. The client
 * class and the anonymous namespace share one process-wide count, g_zombies: the shutdown callback
 * raises it, the destructor lowers it, and open() refuses to call libjack while it is above zero.
 * The listing and naming functions keep no state and work on whatever raw handle they are given.
 */
#include "Jack.h"

#include "Log.h"

#include <jack/metadata.h>
#include <jack/uuid.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace ostrel::audio {
namespace {

// Clients of this process whose server went away and that are not closed yet.
std::atomic<int> g_zombies{0};

// The logger is built on first use, and the language makes that initialisation safe when several
// threads get here at once.
const ostrel::log::Logger& jackLog() {
    static const ostrel::log::Logger log("platform.audio", "jack");
    return log;
}

// libjack reports a missing server and similar expected conditions as errors; our callers report
// what matters to the user, so these lines are debug detail.
void jackError(const char* message) { jackLog().debug("%s", message); }
void jackInfo(const char* message) { jackLog().debug("%s", message); }

// A subject without a UUID, a failed lookup and a property that isn't set all give an empty
// string.
std::string readPrettyName(jack_uuid_t subject) {
    if (jack_uuid_empty(subject)) return {};
    char* value = nullptr;
    char* type = nullptr;
    std::string result;
    if (jack_get_property(subject, JACK_METADATA_PRETTY_NAME, &value, &type) == 0 && value)
        result = value;
    // Both strings were allocated by libjack, so they go back through jack_free; result already
    // holds its own copy.
    if (value) jack_free(value);
    if (type) jack_free(type);
    return result;
}

// Compares port names with runs of digits taken as numbers, so "out_2" comes before "out_10".
bool naturalLess(const std::string& a, const std::string& b) {
    // i and j move separately, because equal numbers may be written with different lengths.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Compare as numbers without overflow: strip leading zeros, then length, then digits.
            size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            // Without leading zeros the longer run is the larger number: for "out_2" and "out_10"
            // the lengths are 1 and 2, so "out_2" comes first.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            const int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) return c < 0;
            // Equal values such as "01" and "1" decide nothing, so both runs are skipped whole and
            // the comparison goes on behind them.
            i = ei;
            j = ej;
        } else {
            // A digit against a non-digit lands here too. The casts keep bytes above 127 in the
            // same order whether or not char is signed.
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // One name has run out: the one with less left sorts first. Equal remainders give false, as a
    // strict ordering needs, so the stable sort keeps names like "a1" and "a01" in the server's
    // order.
    return a.size() - i < b.size() - j;
}

}  // namespace

void routeJackMessagesToLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(jackError);
        jack_set_info_function(jackInfo);
    });
}

std::unique_ptr<JackClient> JackClient::open(const std::string& name, int* status) {
    routeJackMessagesToLog();
    if (const int zombies = g_zombies.load(std::memory_order_acquire); zombies > 0) {
        // Debug: the device watcher retries twice a second until the owners close theirs.
        jackLog().debug("not opening \"%s\": %d client(s) of a server that went away are still open",
                       name.c_str(), zombies);
        // Carries the same JackServerFailed bit as a missing server, so callers that test for it
        // need no extra case.
        if (status) *status = int(JackFailure | JackServerFailed);
        return nullptr;
    }
    jack_status_t st = jack_status_t(0);
    jack_client_t* c = jack_client_open(name.c_str(), JackNoStartServer, &st);
    if (!c) {
        // The fallback keeps 0 reserved for success, even if libjack fails without setting a bit.
        if (status) *status = st != 0 ? int(st) : int(JackFailure);
        return nullptr;
    }
    if (status) *status = 0;
    std::unique_ptr<JackClient> client(new JackClient(c));
    // The callback keeps the object's raw address. That holds because the object lives on the heap
    // and can't be copied: moving the unique_ptr leaves it in place.
    jack_on_info_shutdown(c, &JackClient::shutdown, client.get());
    return client;
}

void JackClient::shutdown(jack_status_t, const char*, void* self) {
    auto* client = static_cast<JackClient*>(self);
    // The exchange counts a client once even if the callback runs again, matching the single
    // decrement in the destructor.
    if (!client->gone_.exchange(true, std::memory_order_acq_rel))
        g_zombies.fetch_add(1, std::memory_order_acq_rel);
    if (auto fn = client->goneFn_.load(std::memory_order_acquire))
        fn(client->goneArg_.load(std::memory_order_acquire));
}

void JackClient::onServerGone(void (*fn)(void*), void* arg) {
    // The argument goes first: shutdown() loads the function first, so once it sees the function
    // it also sees this argument.
    goneArg_.store(arg, std::memory_order_release);
    goneFn_.store(fn, std::memory_order_release);
}

JackClient::~JackClient() {
    // jack_client_close deactivates first; on a dead server it returns at once with an error.
    jack_client_close(client_);
    // The count drops only after the close, so open() keeps refusing until the old handle is
    // released.
    if (gone_.load(std::memory_order_acquire)) g_zombies.fetch_sub(1, std::memory_order_acq_rel);
}

std::string JackClient::name() const {
    const char* n = jack_get_client_name(client_);
    return n ? n : "";
}

uint32_t JackClient::sampleRate() const { return jack_get_sample_rate(client_); }
uint32_t JackClient::bufferSize() const { return jack_get_buffer_size(client_); }

std::vector<AudioSource> listAudioSources(jack_client_t* client) {
    std::vector<AudioSource> sources;
    if (!client) return sources;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (!ports) return sources;
    for (const char** p = ports; *p; ++p) {
        const char* colon = std::strchr(*p, ':');
        if (!colon) continue;
        // The owner is the text before the first colon: "system:capture_1" belongs to "system".
        std::string owner(*p, size_t(colon - *p));
        AudioSource* source = nullptr;
        for (AudioSource& s : sources)
            if (s.client == owner) source = &s;
        if (!source) {
            sources.push_back(AudioSource{owner, {}, false});
            // Valid only until the next push_back, which may move the elements; hence the fresh
            // search for each port.
            source = &sources.back();
        }
        source->ports.emplace_back(*p);
        jack_port_t* port = jack_port_by_name(client, *p);
        // A port may vanish between the listing and this lookup. It then stays in the list and
        // just doesn't count towards physical.
        if (port && (jack_port_flags(port) & JackPortIsPhysical)) source->physical = true;
    }
    jack_free(ports);
    // The server lists ports by their slot in its port table, which reuses freed slots: a
    // device's own order is its port names' (capture_1, capture_2, … capture_10).
    for (AudioSource& s : sources) std::stable_sort(s.ports.begin(), s.ports.end(), naturalLess);
    return sources;
}

// The result points into `sources`, so it must not outlive the vector or be used after the vector
// changes.
const AudioSource* findSource(const std::vector<AudioSource>& sources, const std::string& client) {
    for (const AudioSource& s : sources)
        if (s.client == client) return &s;
    return nullptr;
}

std::string portPrettyName(jack_client_t* client, const std::string& port) {
    if (!client) return {};
    jack_port_t* p = jack_port_by_name(client, port.c_str());
    return p ? readPrettyName(jack_port_uuid(p)) : std::string();
}

std::string clientPrettyName(jack_client_t* client, const std::string& clientName) {
    if (!client) return {};
    // The server hands out the client's UUID as text; it has to be parsed before it can serve as a
    // metadata subject.
    char* text = jack_get_uuid_for_client_name(client, clientName.c_str());
    if (!text) return {};
    jack_uuid_t uuid = JACK_UUID_EMPTY_INITIALIZER;
    const bool parsed = jack_uuid_parse(text, &uuid) == 0;
    jack_free(text);
    return parsed ? readPrettyName(uuid) : std::string();
}

int setPortPrettyName(jack_client_t* client, jack_port_t* port, const std::string& name) {
    return jack_set_property(client, jack_port_uuid(port), JACK_METADATA_PRETTY_NAME, name.c_str(),
                             "text/plain");
}

int setClientPrettyName(jack_client_t* client, const std::string& name) {
    // Asks libjack for the client's actual name, since JACK may have changed the requested one to
    // keep it unique.
    char* text = jack_get_uuid_for_client_name(client, jack_get_client_name(client));
    if (!text) return -1;
    jack_uuid_t uuid = JACK_UUID_EMPTY_INITIALIZER;
    int result = jack_uuid_parse(text, &uuid);
    jack_free(text);
    if (result != 0) return result;
    return jack_set_property(client, uuid, JACK_METADATA_PRETTY_NAME, name.c_str(), "text/plain");
}

}  // namespace ostrel::audio
