/*
 * Holds a tree of parameters, turns their values to and from text, and passes value changes on to
 * the unit and to observers. createTree links nodes made beforehand to the tree and indexes them
 * by address; a parameter outside a tree works from its own stored number. In a tree, setValue
 * stores the number and then calls valueSet, which tells the unit's callback first and the
 * observers after it. Callbacks and observers share one mutex; callers copy what they need under
 * it and call the functions after releasing it.
 */
#include "AUParameters.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ostrel::au {

// --- AUParameter ---

AUValue AUParameter::value() const {
    if (tree_) {
        // Holding this snapshot keeps the callback set alive during the call, even if another
        // thread installs a new set meanwhile.
        auto cb = tree_->callbacks();
        if (cb->provider) return cb->provider(*this);
    }
    return value_.load(std::memory_order_relaxed);
}

void AUParameter::setValue(AUValue value) { setValue(value, 0); }

void AUParameter::setValue(AUValue value, AUParameterObserverToken originator, uint64_t hostTime,
                           AUParameterAutomationEventType eventType) {
    // Stored before the tree is told, so without a provider the callbacks already read the new
    // value. The number is kept as given, with no clamping to min and max.
    value_.store(value, std::memory_order_relaxed);
    if (tree_) tree_->valueSet(*this, value, originator, hostTime, eventType);
}

std::string AUParameter::stringFromValue(const AUValue* value) const {
    if (tree_) {
        auto cb = tree_->callbacks();
        if (cb->toString) return cb->toString(*this, value);
    }
    AUValue v = value ? *value : this->value();
    if (!valueStrings_.empty()) {
        // Rounds to an index, then clamps it to the list: with three strings, 1.6 and 7 both give
        // index 2, and -1 gives 0.
        long i = std::lrint(v);
        if (i < 0) i = 0;
        if (i >= long(valueStrings_.size())) i = long(valueStrings_.size()) - 1;
        return valueStrings_[size_t(i)];
    }
    // Even the largest float fits: 39 digits, a sign, the point and two decimals make 43
    // characters.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", double(v));
    return buf;
}

AUValue AUParameter::valueFromString(const std::string& text) const {
    if (tree_) {
        auto cb = tree_->callbacks();
        if (cb->fromString) return cb->fromString(*this, text);
    }
    // The value strings are tried before the number, so with the strings 1, 2 and 4 the text "4"
    // gives index 2, not the value 4.
    int i = indexOfValueString(valueStrings_, text);
    if (i >= 0) return AUValue(i);
    return leadingNumber(text);
}

// --- AUParameterGroup ---

std::vector<std::shared_ptr<AUParameter>> AUParameterGroup::allParameters() const {
    std::vector<std::shared_ptr<AUParameter>> out;
    // Walks depth first in child order; a null child fails both casts and is skipped.
    for (const auto& c : children_) {
        if (auto p = std::dynamic_pointer_cast<AUParameter>(c)) {
            out.push_back(p);
        } else if (auto g = std::dynamic_pointer_cast<AUParameterGroup>(c)) {
            auto sub = g->allParameters();
            out.insert(out.end(), sub.begin(), sub.end());
        }
    }
    return out;
}

// --- AUParameterTree ---

std::shared_ptr<AUParameter> AUParameterTree::createParameter(
    std::string identifier, std::string name, AUParameterAddress address, AUValue min, AUValue max,
    AudioUnitParameterUnit unit, std::string unitName, uint32_t flags,
    std::vector<std::string> valueStrings, std::vector<AUParameterAddress> dependentParameters) {
    auto p = std::shared_ptr<AUParameter>(new AUParameter());
    p->identifier_ = std::move(identifier);
    p->displayName_ = std::move(name);
    p->address_ = address;
    p->min_ = min;
    p->max_ = max;
    p->unit_ = unit;
    p->unitName_ = std::move(unitName);
    p->flags_ = flags;
    p->valueStrings_ = std::move(valueStrings);
    p->dependents_ = std::move(dependentParameters);
    // Written directly, so a new parameter starts at its minimum without any notice.
    p->value_.store(min, std::memory_order_relaxed);
    return p;
}

std::shared_ptr<AUParameterGroup> AUParameterTree::createGroup(
    std::string identifier, std::string name, std::vector<std::shared_ptr<AUParameterNode>> children) {
    return std::shared_ptr<AUParameterGroup>(
        new AUParameterGroup(std::move(identifier), std::move(name), std::move(children)));
}

std::shared_ptr<AUParameterTree> AUParameterTree::createTree(
    std::vector<std::shared_ptr<AUParameterNode>> children) {
    auto t = std::shared_ptr<AUParameterTree>(new AUParameterTree(std::move(children)));
    for (const auto& c : t->children_) t->index(c, "");
    return t;
}

void AUParameterTree::index(const std::shared_ptr<AUParameterNode>& node, const std::string& prefix) {
    if (!node) return;
    // Set before the children are visited, as it is their prefix: a parameter "cutoff" in a group
    // "filter" gets "filter.cutoff".
    node->keyPath_ = prefix.empty() ? node->identifier_ : prefix + "." + node->identifier_;
    if (auto p = std::dynamic_pointer_cast<AUParameter>(node)) {
        // From here the parameter's value and text calls go through this tree's callbacks. A
        // parameter whose address is already taken is still linked, but lookup by address does not
        // find it.
        p->tree_ = this;
        byAddress_.emplace(p->address_, p);  // the first parameter of an address wins
    } else if (auto g = std::dynamic_pointer_cast<AUParameterGroup>(node)) {
        for (const auto& c : g->children_) index(c, node->keyPath_);
    }
}

std::shared_ptr<AUParameter> AUParameterTree::parameterWithAddress(AUParameterAddress address) const {
    auto it = byAddress_.find(address);
    return it == byAddress_.end() ? nullptr : it->second;
}

std::shared_ptr<const AUParameterTree::Callbacks> AUParameterTree::callbacks() const {
    std::lock_guard lock(mutex_);
    return callbacks_;
}

void AUParameterTree::updateCallbacks(const std::function<void(Callbacks&)>& edit) {
    std::lock_guard lock(mutex_);
    // Edits a copy and swaps it in, so snapshots handed out earlier stay unchanged while they are
    // in use.
    auto next = std::make_shared<Callbacks>(*callbacks_);
    edit(*next);
    callbacks_ = std::move(next);
}

void AUParameterTree::setImplementorValueObserver(ValueObserver fn) {
    // Capturing fn by reference works because updateCallbacks runs the edit before it returns.
    updateCallbacks([&](Callbacks& c) { c.observer = std::move(fn); });
}
void AUParameterTree::setImplementorValueProvider(ValueProvider fn) {
    updateCallbacks([&](Callbacks& c) { c.provider = std::move(fn); });
}
void AUParameterTree::setImplementorStringFromValueCallback(StringFromValue fn) {
    updateCallbacks([&](Callbacks& c) { c.toString = std::move(fn); });
}
void AUParameterTree::setImplementorValueFromStringCallback(ValueFromString fn) {
    updateCallbacks([&](Callbacks& c) { c.fromString = std::move(fn); });
}

AUParameterObserverToken AUParameterTree::tokenByAddingParameterObserver(Observer fn) {
    std::lock_guard lock(mutex_);
    auto token = nextToken_++;
    // Just one of the two slots is filled; valueSet tells the kinds of observer apart by it.
    observers_[token] = std::make_shared<const Entry>(Entry{std::move(fn), nullptr});
    return token;
}

AUParameterObserverToken AUParameterTree::tokenByAddingParameterAutomationObserver(
    AutomationObserver fn) {
    std::lock_guard lock(mutex_);
    auto token = nextToken_++;
    observers_[token] = std::make_shared<const Entry>(Entry{nullptr, std::move(fn)});
    return token;
}

void AUParameterTree::removeParameterObserver(AUParameterObserverToken token) {
    std::lock_guard lock(mutex_);
    // A notification already under way works from its own list, so the removed observer can still
    // be called once after this.
    observers_.erase(token);
}

void AUParameterTree::valueSet(AUParameter& param, AUValue value, AUParameterObserverToken originator,
                               uint64_t hostTime, AUParameterAutomationEventType type) {
    std::shared_ptr<const Callbacks> cb;
    std::vector<std::shared_ptr<const Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        cb = callbacks_;
        targets.reserve(observers_.size());
        // The originator is left out, so whoever sets a value with its own token does not hear the
        // change back.
        for (const auto& [token, e] : observers_)
            if (token != originator) targets.push_back(e);
    }
    // The unit must take the value before the provider is asked: if it limits 150 to 100,
    // observers hear 100.
    if (cb->observer) cb->observer(param, value);
    // Observers hear the value as the unit holds it (clamped by the provider when there is one).
    AUValue heard = cb->provider ? cb->provider(param) : value;
    for (const auto& e : targets) {
        // Automation observers get every event type with its host time; plain ones hear value
        // events only.
        if (e->automation)
            e->automation(param.address(), heard, type, hostTime);
        else if (e->plain && type == AUParameterAutomationEventTypeValue)
            e->plain(param.address(), heard);
    }
}

// --- helpers ---

std::vector<std::string> splitValueStrings(const char* s) {
    std::vector<std::string> out;
    // Null or empty text gives no items, rather than one empty item.
    if (!s || !*s) return out;
    std::string cur;
    // The terminator is handled like a comma, which adds the last item: "A,,B" gives three items,
    // the middle one empty.
    for (const char* p = s;; ++p) {
        if (*p == ',' || *p == 0) {
            out.push_back(cur);
            cur.clear();
            if (*p == 0) break;
        } else {
            cur += *p;
        }
    }
    return out;
}

int indexOfValueString(const std::vector<std::string>& items, const std::string& text) {
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& a = items[i];
        // Equal lengths keep k inside both strings below.
        if (a.size() != text.size()) continue;
        bool eq = true;
        // std::tolower needs the unsigned cast, as a negative char is outside its range.
        for (size_t k = 0; k < a.size() && eq; ++k)
            eq = std::tolower(static_cast<unsigned char>(a[k])) ==
                 std::tolower(static_cast<unsigned char>(text[k]));
        if (eq) return int(i);
    }
    return -1;
}

AUValue leadingNumber(const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    float v = std::strtof(s, &end);
    // strtof leaves end at the start when it finds no number, so "abc" gives 0, while "12.5 Hz"
    // gives 12.5.
    if (end == s) return 0;
    return v;
}

}  // namespace ostrel::au
