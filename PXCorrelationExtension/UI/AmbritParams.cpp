/*
 * Keeps a flat array of parameter values in step with a parameter tree, in both directions. bind()
 * fills the array from the tree and installs an observer, whose reports are applied later on the
 * main queue. set() writes the array first and the tree second, and passes the observer's token
 * along so that its own change does not come back. Both directions drop a value equal to the
 * stored one.
 */
#include "AmbritParams.h"

#include <algorithm>
#include <cmath>

#include "MainQueue.h"

namespace ostrel::ambrit {

namespace {

// Walks nested groups depth first. An address beyond the array is skipped, and one without a
// specification keeps its 0.
void collectDefaults(const std::vector<std::shared_ptr<const NodeSpec>>& nodes,
                     std::array<float, AmbritParams::count>& out) {
    for (const auto& node : nodes) {
        if (auto* p = dynamic_cast<const ParameterSpec*>(node.get())) {
            if (p->address < AmbritParams::count) out[p->address] = p->defaultValue;
        } else if (auto* g = dynamic_cast<const ParameterGroupSpec*>(node.get())) {
            collectDefaults(g->children, out);
        }
    }
}

}  // namespace

const std::array<float, AmbritParams::count>& AmbritParams::defaults() {
    // Built once, at the first call; the returned reference stays valid afterwards.
    static const std::array<float, count> d = [] {
        std::array<float, count> out{};
        collectDefaults(PXCorrelationExtensionParameterSpecs().children, out);
        return out;
    }();
    return d;
}

AmbritParams::AmbritParams() : self_(std::make_shared<AmbritParams*>(this)) {}

AmbritParams::~AmbritParams() { unbind(); }

void AmbritParams::unbind() {
    if (token != 0)
        if (auto t = tree.lock()) t->removeParameterObserver(token);
    token = 0;
}

void AmbritParams::bind(au::AUAudioUnit& unit) {
    unbind();
    auto t = unit.parameterTree();
    if (!t) return;
    tree = t;
    for (int a = 0; a < count; ++a) {
        auto p = t->parameterWithAddress(au::AUParameterAddress(a));
        params[size_t(a)] = p;
        values[size_t(a)] = p ? p->value() : 0.0f;
    }
    // The observer captures this weak handle instead of the mirror, because a queued block can run
    // after the mirror is destroyed.
    std::weak_ptr<AmbritParams*> weak = self_;
    token = t->tokenByAddingParameterObserver([weak](au::AUParameterAddress address, float value) {
        platform::mainQueue().async([weak, address, value] {
            auto self = weak.lock();
            if (!self || address >= count) return;
            AmbritParams& mirror = **self;
            // Several queued reports of one value therefore call onChange once.
            if (value == mirror.values[size_t(address)]) return;
            mirror.values[size_t(address)] = value;
            if (mirror.onChange) mirror.onChange();
        });
    });
}

int AmbritParams::intValue(au::AUParameterAddress address) const {
    return int(std::lround(values[size_t(address)]));
}

AmbritParams::Range AmbritParams::range(au::AUParameterAddress address) const {
    if (address < count && !tree.expired())
        if (auto p = params[size_t(address)].lock()) return {p->minValue(), p->maxValue()};
    return {};
}

void AmbritParams::set(au::AUParameterAddress address, float value) {
    if (address >= count) return;
    const Range r = range(address);
    value = std::clamp(value, r.lo, r.hi);
    if (value == values[size_t(address)]) return;
    // Stored before the tree is told, so code that runs inside setValue already reads the new
    // value here.
    values[size_t(address)] = value;
    auto t = tree.lock();  // keeps the tree, and so its parameters' owner, alive for the call
    auto p = params[size_t(address)].lock();
    if (t && p) p->setValue(value, token, 0, au::AUParameterAutomationEventTypeValue);
}

}  // namespace ostrel::ambrit
