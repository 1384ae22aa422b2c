#pragma once
// AmbritParams: the user interface's mirror of the analyzer's sixteen parameter values. The scene,
// its panels and the drawing read values here instead of the parameter tree, and change
// parameters through set(). Changes made elsewhere (host automation, presets, a restored state)
// reach the mirror through a parameter observer that hops to the main queue.
//
// Main thread only, except the observer, which runs on whatever thread changed a parameter and
// only posts to the main queue. The mirror holds the tree and its parameters weakly: a tree that
// is gone is never touched.
#include <array>
#include <functional>
#include <memory>

#include "AUAudioUnit.h"
#include "AmbritParameters.h"

namespace ostrel::ambrit {

class AmbritParams {
public:
    static constexpr int count = kAmbritParameterCount;
    // The defaults of the parameter specification, by address.
    static const std::array<float, count>& defaults();

    struct Range {
        float lo = 0, hi = 1;
    };

    AmbritParams();
    ~AmbritParams();  // removes the observer from a tree that still exists
    AmbritParams(const AmbritParams&) = delete;
    AmbritParams& operator=(const AmbritParams&) = delete;

    // Attaches the mirror to the unit's parameter tree: the old observer goes, every value is
    // read, and a new observer follows the tree. A unit without a tree leaves the values, the
    // parameters and the tree as they were (the old observer is still removed).
    void bind(au::AUAudioUnit& unit);

    // The value of `address` (0..15) rounded to the nearest integer.
    int intValue(au::AUParameterAddress address) const;
    // Changes a parameter from the user interface: clamped to its range, then stored and sent to
    // the tree with the mirror as originator (so neither its observer nor onChange runs). A value
    // equal to the stored one sends nothing; an address without a parameter is stored only.
    void set(au::AUParameterAddress address, float value);
    // The parameter's minimum and maximum; 0..1 while the address has no parameter.
    Range range(au::AUParameterAddress address) const;

    std::array<float, count> values{};
    std::array<std::weak_ptr<au::AUParameter>, count> params;
    std::weak_ptr<au::AUParameterTree> tree;
    au::AUParameterObserverToken token = 0;
    // Called on the main thread after a change made elsewhere was stored.
    std::function<void()> onChange;

private:
    void unbind();
    // Lets a queued observation find out whether the mirror still exists.
    std::shared_ptr<AmbritParams*> self_;
};

}  // namespace ostrel::ambrit
