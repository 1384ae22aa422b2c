// ostrel-tone: a JACK client that stands in for an input device. It owns `--channels` audio output
// ports (out_1 …) and plays a tone on them until SIGINT or SIGTERM, or until the server goes away.
//
//   ostrel-tone --name CLIENT [--channels N] [--frequency HZ] [--level DB]
//               [--burst FRAMES --period FRAMES]
//
// Channel c plays the frequency × c (so channels tell apart in a recording). With a period, the
// tone sounds only during the first burst frames of each period of the server's frame counter.
// Prints "ready CLIENT" on stdout once its ports exist and it runs. It also ends when the program
// that started it ends (a test that crashed leaves no tone behind); started from a shell, that
// is the shell.
#include "Jack.h"
#include "ToneSignal.h"

#include <jack/jack.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

using ostrel::audio::ToneSpec;

constexpr int kMaxChannels = 256;

struct Tone {
    ToneSpec spec;
    double rate = 48000.0;
    double amplitude = 0.25;
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> ports;
};

std::atomic<bool> g_serverGone{false};

int process(jack_nframes_t frames, void* arg) {
    auto* tone = static_cast<Tone*>(arg);
    const uint64_t start = jack_last_frame_time(tone->client);
    for (size_t c = 0; c < tone->ports.size(); ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(tone->ports[c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = ostrel::audio::toneSample(tone->spec, tone->amplitude, tone->rate, int(c), start + i);
    }
    return 0;
}

void onShutdown(void*) {
    g_serverGone.store(true);
    // Wakes the main thread's sigwait.
    kill(getpid(), SIGTERM);
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "ostrel-tone: %s\nusage: ostrel-tone --name CLIENT [--channels N] [--frequency HZ]"
                 " [--level DB] [--burst FRAMES --period FRAMES]\n"
                 "Plays until SIGINT or SIGTERM, until the JACK server goes away, or until the program"
                 " that started it ends\n(a shell's `ostrel-tone ... &` ends with the shell).\n",
                 why);
    return 2;
}

bool parseNumber(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(*out);
}

}  // namespace

int main(int argc, char** argv) {
    Tone tone;
    std::string name;
    for (int i = 1; i < argc; ++i) {
        const char* key = argv[i];
        if (i + 1 >= argc) return usage("missing value");
        const char* value = argv[++i];
        double number = 0;
        if (std::strcmp(key, "--name") == 0) {
            name = value;
        } else if (!parseNumber(value, &number)) {
            return usage("not a number");
        } else if (std::strcmp(key, "--channels") == 0) {
            if (number < 1 || number > kMaxChannels) return usage("channels must be 1 to 256");
            tone.spec.channels = int(number);
        } else if (std::strcmp(key, "--frequency") == 0) {
            if (number <= 0) return usage("frequency must be above 0");
            tone.spec.frequencyHz = number;
        } else if (std::strcmp(key, "--level") == 0) {
            tone.spec.levelDb = number;
        } else if (std::strcmp(key, "--burst") == 0) {
            if (number < 0) return usage("burst must not be negative");
            tone.spec.burstFrames = uint32_t(number);
        } else if (std::strcmp(key, "--period") == 0) {
            if (number < 0) return usage("period must not be negative");
            tone.spec.periodFrames = uint32_t(number);
        } else {
            return usage("unknown option");
        }
    }
    if (name.empty()) return usage("--name is required");

    // A tone outlives no test that started it, even one that crashed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    // Block the stop signals before JACK starts its threads, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int status = 0;
    auto client = ostrel::audio::JackClient::open(name, &status);
    if (!client) {
        std::fprintf(stderr, "ostrel-tone: cannot reach the JACK server (status 0x%x)\n", status);
        return 1;
    }
    tone.client = client->get();
    tone.rate = client->sampleRate();
    tone.amplitude = ostrel::audio::toneAmplitude(tone.spec);
    for (int c = 0; c < tone.spec.channels; ++c) {
        std::string port = "out_" + std::to_string(c + 1);
        jack_port_t* p = jack_port_register(tone.client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput, 0);
        if (!p) {
            std::fprintf(stderr, "ostrel-tone: cannot register %s\n", port.c_str());
            return 1;
        }
        tone.ports.push_back(p);
    }
    jack_set_process_callback(tone.client, process, &tone);
    client->onServerGone(onShutdown, nullptr);
    if (jack_activate(tone.client) != 0) {
        std::fprintf(stderr, "ostrel-tone: cannot activate\n");
        return 1;
    }
    std::printf("ready %s\n", client->name().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (g_serverGone.load()) return 1;
    return 0;
}
