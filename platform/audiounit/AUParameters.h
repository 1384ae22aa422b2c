#pragma once
// The parameter tree of a unit: groups and parameters with addresses, ranges, units, flags and
// value strings, the implementor's callbacks (value observer and provider, text both ways) and
// the observers of hosts and views, each identified by a token so that a change can be sent
// to everybody but its originator.
//
// Threads: any non-real-time thread may read and set values; callbacks and observers run on
// the thread that sets the value. The render thread never touches the tree (parameter changes
// reach it as render events). Observer registration takes a lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AUTypes.h"

namespace ostrel::au {

// Parameter unit codes.
enum AudioUnitParameterUnit : uint32_t {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_SampleFrames = 5,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Cents = 9,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_LinearGain = 14,
    kAudioUnitParameterUnit_Milliseconds = 24,
    kAudioUnitParameterUnit_Ratio = 25,
};

// Parameter flags.
enum : uint32_t {
    kAudioUnitParameterFlag_CanRamp = 1u << 6,
    kAudioUnitParameterFlag_OmitFromPresets = 1u << 13,
    kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22,
    kAudioUnitParameterFlag_IsReadable = 1u << 30,
    kAudioUnitParameterFlag_IsWritable = 1u << 31,
};

// Kinds of change sent to automation observers: a gesture opens with Touch, moves with Value and
// closes with Release.
enum AUParameterAutomationEventType : uint32_t {
    AUParameterAutomationEventTypeValue = 0,
    AUParameterAutomationEventTypeTouch = 1,
    AUParameterAutomationEventTypeRelease = 2,
};

// Identifies an observer; 0 is no observer (a change from nobody in particular).
using AUParameterObserverToken = uint64_t;

class AUParameter;
class AUParameterGroup;
class AUParameterTree;

// `value` held to lo ... hi, NaN taken as `ifNaN`: what a unit keeps of a value that a host or a
// saved state sets. Every unit's value observer holds values so (to the parameter's range, or a
// range of its own), so that what it reports and saves is a value of the row: a state's 2e126
// is +infinity as an AUValue, which a saved state would write as JSON null.
constexpr AUValue heldToRange(AUValue value, AUValue lo, AUValue hi, AUValue ifNaN) {
    if (value != value) return ifNaN;
    return value < lo ? lo : value > hi ? hi : value;
}

class AUParameterNode {
public:
    virtual ~AUParameterNode() = default;
    const std::string& identifier() const { return identifier_; }
    const std::string& displayName() const { return displayName_; }
    // Identifiers from the tree's root down, joined by '.', e.g. "output.outputGain".
    const std::string& keyPath() const { return keyPath_; }

protected:
    AUParameterNode(std::string identifier, std::string name)
        : identifier_(std::move(identifier)), displayName_(std::move(name)) {}
    friend class AUParameterTree;
    std::string identifier_, displayName_, keyPath_;
};

class AUParameter final : public AUParameterNode {
public:
    AUParameterAddress address() const { return address_; }
    AUValue minValue() const { return min_; }
    AUValue maxValue() const { return max_; }
    AudioUnitParameterUnit unit() const { return unit_; }
    const std::string& unitName() const { return unitName_; }
    uint32_t flags() const { return flags_; }
    const std::vector<std::string>& valueStrings() const { return valueStrings_; }
    const std::vector<AUParameterAddress>& dependentParameters() const { return dependents_; }

    // The current value: the tree's value provider's answer when one is installed, otherwise
    // the last value set.
    AUValue value() const;
    // Sets the value as a Value event from no particular originator.
    void setValue(AUValue value);
    // Stores the value, calls the implementor's value observer, then every observer except the
    // one whose token is `originator`. Plain observers see Value events only; automation
    // observers see every event type with the host time.
    void setValue(AUValue value, AUParameterObserverToken originator, uint64_t hostTime = 0,
                  AUParameterAutomationEventType eventType = AUParameterAutomationEventTypeValue);

    // Display text of `value` (the current value when null): the tree's string callback when
    // installed, else the value string at the rounded index (clamped) when there are value
    // strings, else "%.2f".
    std::string stringFromValue(const AUValue* value = nullptr) const;
    // Value of a text: the tree's callback when installed, else the index of an equal value
    // string (ignoring case), else the text's leading number (0 when it has none).
    AUValue valueFromString(const std::string& text) const;

    // The tree this parameter belongs to (null before the tree is made).
    AUParameterTree* tree() const { return tree_; }

private:
    friend class AUParameterTree;
    AUParameter() : AUParameterNode("", "") {}
    AUParameterAddress address_ = 0;
    AUValue min_ = 0, max_ = 1;
    AudioUnitParameterUnit unit_ = kAudioUnitParameterUnit_Generic;
    std::string unitName_;
    uint32_t flags_ = 0;
    std::vector<std::string> valueStrings_;
    std::vector<AUParameterAddress> dependents_;
    std::atomic<AUValue> value_{0};
    AUParameterTree* tree_ = nullptr;
};

class AUParameterGroup : public AUParameterNode {
public:
    const std::vector<std::shared_ptr<AUParameterNode>>& children() const { return children_; }
    // Every parameter below this group, depth first in child order.
    std::vector<std::shared_ptr<AUParameter>> allParameters() const;

protected:
    friend class AUParameterTree;
    AUParameterGroup(std::string identifier, std::string name,
                     std::vector<std::shared_ptr<AUParameterNode>> children)
        : AUParameterNode(std::move(identifier), std::move(name)), children_(std::move(children)) {}
    std::vector<std::shared_ptr<AUParameterNode>> children_;
};

class AUParameterTree final : public AUParameterGroup {
public:
    // --- Making a tree ---
    static std::shared_ptr<AUParameter> createParameter(
        std::string identifier, std::string name, AUParameterAddress address, AUValue min,
        AUValue max, AudioUnitParameterUnit unit, std::string unitName, uint32_t flags,
        std::vector<std::string> valueStrings = {},
        std::vector<AUParameterAddress> dependentParameters = {});
    static std::shared_ptr<AUParameterGroup> createGroup(
        std::string identifier, std::string name,
        std::vector<std::shared_ptr<AUParameterNode>> children);
    // A parameter belongs to one tree; a second tree over the same parameter takes it over.
    static std::shared_ptr<AUParameterTree> createTree(
        std::vector<std::shared_ptr<AUParameterNode>> children);

    // The parameter with that address, or null.
    std::shared_ptr<AUParameter> parameterWithAddress(AUParameterAddress address) const;

    // --- The implementor's callbacks (set once while building, before use) ---
    using ValueObserver = std::function<void(AUParameter& param, AUValue value)>;
    using ValueProvider = std::function<AUValue(const AUParameter& param)>;
    using StringFromValue = std::function<std::string(const AUParameter& param, const AUValue* value)>;
    using ValueFromString = std::function<AUValue(const AUParameter& param, const std::string& text)>;
    void setImplementorValueObserver(ValueObserver fn);
    void setImplementorValueProvider(ValueProvider fn);
    void setImplementorStringFromValueCallback(StringFromValue fn);
    void setImplementorValueFromStringCallback(ValueFromString fn);

    // --- Observers of hosts and views ---
    using Observer = std::function<void(AUParameterAddress address, AUValue value)>;
    using AutomationObserver = std::function<void(AUParameterAddress address, AUValue value,
                                                  AUParameterAutomationEventType type,
                                                  uint64_t hostTime)>;
    AUParameterObserverToken tokenByAddingParameterObserver(Observer fn);
    AUParameterObserverToken tokenByAddingParameterAutomationObserver(AutomationObserver fn);
    // After it returns, the observer is not called again (a call already running may finish).
    void removeParameterObserver(AUParameterObserverToken token);

private:
    friend class AUParameter;
    AUParameterTree(std::vector<std::shared_ptr<AUParameterNode>> children)
        : AUParameterGroup("", "", std::move(children)) {}
    void valueSet(AUParameter& param, AUValue value, AUParameterObserverToken originator,
                  uint64_t hostTime, AUParameterAutomationEventType type);
    void index(const std::shared_ptr<AUParameterNode>& node, const std::string& prefix);

    std::map<AUParameterAddress, std::shared_ptr<AUParameter>> byAddress_;

    struct Callbacks {
        ValueObserver observer;
        ValueProvider provider;
        StringFromValue toString;
        ValueFromString fromString;
    };
    struct Entry {
        Observer plain;
        AutomationObserver automation;
    };
    mutable std::mutex mutex_;
    std::shared_ptr<const Callbacks> callbacks_ = std::make_shared<Callbacks>();
    std::map<AUParameterObserverToken, std::shared_ptr<const Entry>> observers_;
    AUParameterObserverToken nextToken_ = 1;

    std::shared_ptr<const Callbacks> callbacks() const;
    void updateCallbacks(const std::function<void(Callbacks&)>& edit);
};

// Helpers for text callbacks.
// Splits "a,b,c" at commas (no trimming); empty text gives no items.
std::vector<std::string> splitValueStrings(const char* commaSeparated);
// Index of the first item equal to text ignoring ASCII case, or -1.
int indexOfValueString(const std::vector<std::string>& items, const std::string& text);
// The leading number of a text (after white space), 0 when it has none.
AUValue leadingNumber(const std::string& text);

}  // namespace ostrel::au
