#pragma once
// A minimal LV2 host for the side-by-side benchmark: loads one installed plug-in through lilv,
// connects every port (audio to caller buffers, control inputs to their defaults or to values set
// by symbol, atom ports to empty sequences) and runs it. Benchmark use only: no UI, no worker, no
// state; the plug-in sees urid:map and the block-length options.
#include <lilv/lilv.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::bench {

class Lv2World {
public:
    Lv2World();
    ~Lv2World();
    Lv2World(const Lv2World&) = delete;
    Lv2World& operator=(const Lv2World&) = delete;

    LilvWorld* world() const { return world_; }
    // The plug-in with this URI, or null when it is not installed.
    const LilvPlugin* plugin(const std::string& uri) const;
    uint32_t map(const char* uri);

private:
    LilvWorld* world_;
    std::map<std::string, uint32_t> urids_;
};

class Lv2Peer {
public:
    // Null when the plug-in is missing or does not instantiate; `why` then says which.
    static std::unique_ptr<Lv2Peer> create(Lv2World& world, const std::string& uri, double rate,
                                           int maxFrames, std::string& why);
    ~Lv2Peer();
    Lv2Peer(const Lv2Peer&) = delete;
    Lv2Peer& operator=(const Lv2Peer&) = delete;

    // Sets a control input by symbol; false when there is none.
    bool set(const std::string& symbol, float value);
    // The value of a control output after the last run (a peer's own meters); NaN when there is
    // no such output.
    float output(const std::string& symbol) const;
    // Prints index, symbol, range and default of every port to stdout, and the labelled values
    // of a choice.
    void listPorts() const;
    void activate();
    // Two channels in, two out (a one-output meter gets only the inputs).
    void run(const float* inL, const float* inR, float* outL, float* outR, int frames);

private:
    Lv2Peer() = default;

    struct Port {
        enum Kind { kAudioIn, kAudioOut, kControlIn, kControlOut, kAtomIn, kAtomOut, kOther } kind;
        std::string symbol;
        float value = 0.f, min = 0.f, max = 0.f;
        std::vector<uint64_t> atom;  // 8-byte aligned sequence buffer
    };

    Lv2World* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    std::vector<Port> ports_;
    std::vector<int> audioIn_, audioOut_;
    uint32_t atomSequence_ = 0, atomChunk_ = 0;
    bool active_ = false;
};

}  // namespace ostrel::bench
