#pragma once
// The plug-in under test for the unit targets: the extension linked into the fuzz program (one
// extension per program, as a host loads one per process), its units made through its factory
// the way a host makes them.
#include <memory>
#include <string>
#include <vector>

#include "AUExtension.h"
#include "PlistCompare.h"

namespace ostrel::fuzz {

// The extension's components, in the factory's order.
const std::vector<au::AUComponentInfo>& components();

// A new unit of component `index % components().size()`; fails the run when the factory refuses.
std::shared_ptr<au::AUAudioUnit> makeUnit(size_t index);

// Runs the work the units posted to the main queue (change notices).
void drainMainQueue();

// A host's side of render calls: input through the pull block (noise in −1…1, so a unit's
// output must stay finite), output in the host's buffers or in place.
class RenderHost {
public:
    explicit RenderHost(uint32_t seed = 1) : seed_(seed) {}

    // Sets both busses to `channels` at `rate`; false when the unit refuses the format.
    static bool setFormat(au::AUAudioUnit& unit, double rate, uint32_t channels);

    // One render call of `frames` frames. `inPlace`: output buffers with null data (the unit
    // renders into the input); otherwise the host's. `pullStatus` is what the pull block returns.
    au::OSStatus render(au::AUAudioUnit& unit, uint32_t channels, uint32_t frames,
                        const au::AudioTimeStamp& timestamp, const au::AURenderEvent* events,
                        bool inPlace, au::OSStatus pullStatus = au::noErr);

    // After a render that returned noErr: the first output sample that is NaN or infinite, as
    // "channel c frame f value v"; empty when every one is finite.
    std::string nonFiniteOutput() const;

private:
    uint32_t seed_;
    std::vector<float> input_[au::kAudioBufferListCapacity];
    std::vector<float> output_[au::kAudioBufferListCapacity];
    au::AudioBufferList list_{};
    uint32_t frames_ = 0;
};

}  // namespace ostrel::fuzz
