#pragma once
// What the effect plug-ins' live tests share: ostrel-host running one extension live on the test
// JACK server with a tone at its input and both outputs captured, its window on the test's X
// display (a screenshot through XWindowGrab.h, the pointer through LivePointer.h), and the level
// read-outs of the capture.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostRender.h"
#include "JackTestSupport.h"
#include "LivePointer.h"
#include "LiveTestClients.h"
#include "XWindowGrab.h"

namespace ostrel::effects::testing {

// One live run. The constructor starts the tone and the capture (half a second of both outputs);
// start() starts the host. The test checks each step: tone.running(), host->pid(), firstFrame().
class EffectLiveRun {
public:
    // `prefix` names the JACK clients: <prefix>-tone, <prefix>-rate (a probe for the sample rate)
    // and <prefix> (the host).
    EffectLiveRun(const std::string& prefix, const audio::testing::ToneOptions& tone);
    EffectLiveRun(const EffectLiveRun&) = delete;
    EffectLiveRun& operator=(const EffectLiveRun&) = delete;

    // ostrel-host run <extension> --name <prefix> <options> --in <the tone> --out <the capture>,
    // logging at debug level and, with `signposts`, its signposts too. A one-channel tone feeds
    // both inputs.
    void start(const std::string& extension, const std::vector<std::string>& options,
               bool signposts = false);
    // Waits until the host drew its first frame.
    bool firstFrame(double seconds = 30) const;
    // Everything the host wrote to stderr so far.
    std::string err() const { return host ? host->err() : std::string(); }
    // The frames the host logged so far ("[frame] debug: draw ").
    size_t frames() const;
    // Arms the capture from its start and waits until it is full (10 s at most).
    bool captureAgain();
    // Captures again until `done` holds for what was captured, 10 s at most: the host takes a
    // drag's events when its UI thread gets to them, which a loaded machine's software-rendered
    // frames can delay. False only when a capture did not fill.
    bool captureUntil(const std::function<bool()>& done);

    const std::string prefix;
    audio::testing::ToneProcess tone;
    const size_t rate;
    host::testing::Capture capture;
    std::unique_ptr<ostrel::testing::HostProcess> host;

private:
    int toneChannels_;
};

// How often `what` stands in `text`.
size_t countOf(const std::string& text, const std::string& what);
// Peak of x from sample `from` on, dBFS.
double peakDb(const std::vector<float>& x, size_t from = 0);
// Level of `f` Hz in x, dBFS of a sine's peak (Goertzel over the whole buffer).
double goertzelDb(const std::vector<float>& x, double f, double rate);

}  // namespace ostrel::effects::testing
