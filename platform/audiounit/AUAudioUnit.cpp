/*
 * Base behaviour of an audio unit: busses and their formats, PCM buffers, the render-resource
 * flag, presets, saved state and change notices. A bus array ties its busses to the unit, so that
 * a bus can refuse a new format while render resources are allocated; allocation in turn checks
 * the formats again. Presets rest on state: saving a user preset stores fullState(), and choosing
 * one loads that dictionary and hands it to setFullState(). Changes to the current preset or to
 * the parameter values end in didChangeValueForKey(), which queues the observers on the main queue
 * instead of calling them at once.
 */
#include "AUAudioUnit.h"

#include <cmath>
#include <cstdio>

#include "AUUserPresetStore.h"
#include "Log.h"
#include "MainQueue.h"

namespace ostrel::au {

namespace {
const ostrel::log::Logger kLog("ostrel.audiounit", "AUAudioUnit");

}  // namespace

std::string unusableSampleRateText(double rate) {
    char text[96];
    // Ten significant digits keep a rate just past a limit from being rounded to look like the
    // limit: 192000.5 prints in full, where plain %g would cut it to six digits.
    std::snprintf(text, sizeof text, "the sample rate (%.10g Hz) is outside %g to %g Hz", rate,
                  kAUMinimumSampleRate, kAUMaximumSampleRate);
    return text;
}

// --- Bus ---

bool AUAudioUnitBus::setFormat(const AUAudioFormat& format, AUError* error) {
    // A bus that no array has taken has no owner and accepts a format at any time. The checks all
    // come before the assignment, so a refused format leaves the old one in place.
    if (owner_ && owner_->renderResourcesAllocated())
        return setError(error, kAudioUnitErr_Initialized,
                        "the format cannot change while render resources are allocated");
    if (!isUsableSampleRate(format.sampleRate))
        return setError(error, kAudioUnitErr_FormatNotSupported, unusableSampleRateText(format.sampleRate));
    if (format.channelCount == 0 || format.channelCount > maximumChannelCount_)
        return setError(error, kAudioUnitErr_FormatNotSupported, "format not supported");
    format_ = format;
    return true;
}

AUBusPair::AUBusPair(AUAudioUnit* owner, const AUAudioFormat& format, uint32_t maxChannels)
    : input(std::make_shared<AUAudioUnitBus>(format)), output(std::make_shared<AUAudioUnitBus>(format)) {
    // The starting format went in through the constructor and is not measured against this limit
    // here; allocateRenderResources() does that.
    input->setMaximumChannelCount(maxChannels);
    output->setMaximumChannelCount(maxChannels);
    // The arrays share the two busses with this pair, and building them is what gives each bus its
    // owner.
    inputArray = std::make_unique<AUAudioUnitBusArray>(owner, AUAudioUnitBusTypeInput, std::vector{input});
    outputArray = std::make_unique<AUAudioUnitBusArray>(owner, AUAudioUnitBusTypeOutput, std::vector{output});
}

AUAudioUnitBusArray::AUAudioUnitBusArray(AUAudioUnit* owner, AUAudioUnitBusType type,
                                         std::vector<std::shared_ptr<AUAudioUnitBus>> busses)
    : owner_(owner), type_(type), busses_(std::move(busses)) {
    // This back pointer is what setFormat() asks about allocation. The busses must not be null.
    for (auto& b : busses_) b->owner_ = owner;
}

// --- PCM buffer ---

AUPcmBuffer::AUPcmBuffer(const AUAudioFormat& format, AUAudioFrameCount frameCapacity)
    : format_(format), capacity_(frameCapacity) {
    // Channels beyond what a buffer list can hold get no storage, while format_ keeps the count
    // asked for: loop over the list's buffers, not over the format's channels.
    uint32_t ch = format.channelCount < kAudioBufferListCapacity ? format.channelCount
                                                                 : kAudioBufferListCapacity;
    // One block holds the channels one after another, starting as silence. With 2 channels and a
    // capacity of 512 it has 1024 floats: channel 1 starts at float 512, and each buffer is 2048
    // bytes.
    storage_.assign(size_t(ch) * frameCapacity, 0.0f);
    original_.numberBuffers = ch;
    for (uint32_t i = 0; i < ch; ++i) {
        original_.buffers[i].numberChannels = 1;
        original_.buffers[i].dataByteSize = frameCapacity * sizeof(float);
        original_.buffers[i].data = storage_.data() + size_t(i) * frameCapacity;
    }
    // Both lists point into the same storage. floatChannelData() reads original_, so replacing a
    // pointer or size in mutable_ does not change what it returns.
    mutable_ = original_;
}

float* AUPcmBuffer::floatChannelData(uint32_t i) {
    return i < original_.numberBuffers ? static_cast<float*>(original_.buffers[i].data) : nullptr;
}

// --- Unit ---

AUAudioUnit::AUAudioUnit(const AudioComponentDescription& description, uint32_t)
    : description_(description),
      emptyInputs_(std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeInput)),
      emptyOutputs_(std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeOutput)),
      presetStore_(std::make_unique<AUUserPresetStore>(description)) {}

AUAudioUnit::~AUAudioUnit() {
    // A host may keep the tree; its implementor callbacks hold the unit's state and must not
    // reach it once the unit is gone.
    if (tree_) {
        tree_->setImplementorValueObserver(nullptr);
        tree_->setImplementorValueProvider(nullptr);
    }
}

// With these empty arrays allocateRenderResources() finds no bus to check and succeeds.
AUAudioUnitBusArray* AUAudioUnit::inputBusses() { return emptyInputs_.get(); }
AUAudioUnitBusArray* AUAudioUnit::outputBusses() { return emptyOutputs_.get(); }

bool AUAudioUnit::setMaximumFramesToRender(AUAudioFrameCount frames, AUError* error) {
    // Both refusals leave the earlier limit standing.
    if (allocated_)
        return setError(error, kAudioUnitErr_Initialized,
                        "maximumFramesToRender cannot change while render resources are allocated");
    if (frames == 0) return setError(error, kAudioUnitErr_InvalidPropertyValue, "zero frames");
    maxFrames_ = frames;
    return true;
}

// Allocates no memory itself: it checks the busses and sets the flag that locks formats and the
// frame limit. A failed check clears the flag, even if an earlier call had set it.
bool AUAudioUnit::allocateRenderResources(AUError* error) {
    for (AUAudioUnitBusArray* arr : {inputBusses(), outputBusses()}) {
        if (!arr) continue;
        for (size_t i = 0; i < arr->count(); ++i) {
            const AUAudioUnitBus& b = (*arr)[i];
            const AUAudioFormat& f = b.format();
            if (!isUsableSampleRate(f.sampleRate)) {
                allocated_ = false;
                return setError(error, kAudioUnitErr_FormatNotSupported, unusableSampleRateText(f.sampleRate));
            }
            // The bus's own maximum may be larger than a buffer list, which has room for
            // kAudioBufferListCapacity buffers, so both limits are tested.
            if (f.channelCount == 0 || f.channelCount > b.maximumChannelCount() ||
                f.channelCount > kAudioBufferListCapacity) {
                allocated_ = false;
                return setError(error, kAudioUnitErr_FormatNotSupported, "format not supported");
            }
        }
    }
    allocated_ = true;
    return true;
}

void AUAudioUnit::deallocateRenderResources() { allocated_ = false; }

AUInternalRenderBlock AUAudioUnit::internalRenderBlock() {
    // The default block renders nothing and reports an error; it captures nothing, so it does not
    // depend on the unit's lifetime.
    return [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount, int64_t,
              AudioBufferList*, const AURenderEvent*,
              const AURenderPullInputBlock&) -> OSStatus { return kAudioUnitErr_Uninitialized; };
}

const AUInternalRenderBlock& AUAudioUnit::renderBlock() {
    // The block is made on the first call and kept, so whatever internalRenderBlock() captures is
    // settled then. Later calls return a reference to the same stored block.
    if (!renderBlockMade_) {
        renderBlock_ = internalRenderBlock();
        renderBlockMade_ = true;
    }
    return renderBlock_;
}

// --- Presets ---

std::string parameterStateKey(AUParameterAddress address) {
    // The largest 64-bit address, 18446744073709551615, has 20 digits, so it fits with its
    // terminator.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(address));
    return buf;
}

void AUAudioUnit::storeCurrentPreset(AUPresetRef preset) {
    willChangeValueForKey(kAUKeyCurrentPreset);
    currentPreset_ = std::move(preset);
    didChangeValueForKey(kAUKeyCurrentPreset);
}

// The number's sign picks the kind: zero and up is an index into factoryPresets(), below zero is a
// user preset. Null clears the choice without touching parameters.
void AUAudioUnit::setCurrentPreset(AUPresetRef preset) {
    if (!preset) {
        storeCurrentPreset(nullptr);
        return;
    }
    if (preset->number >= 0) {
        auto factory = factoryPresets();
        // Only records the choice; no parameter is set here. An index past the end is ignored:
        // with 3 factory presets, 2 is the last that counts and 3 leaves the current preset as it
        // was.
        if (size_t(preset->number) < factory.size()) storeCurrentPreset(factory[size_t(preset->number)]);
        return;
    }
    for (const auto& p : userPresets()) {
        if (p->number != preset->number) continue;
        AUError err;
        // Loads by the name the store lists for this number, not by the name in the caller's
        // preset. If loading fails, both the parameters and the current preset stay as they were.
        auto state = presetState(*p, &err);
        if (!state) {
            kLog.error("user preset %lld \"%s\" could not be loaded: %s",
                       static_cast<long long>(p->number), p->name.c_str(), err.description.c_str());
            return;
        }
        setFullState(*state);
        storeCurrentPreset(preset);
        return;
    }
    kLog.error("no user preset with number %lld", static_cast<long long>(preset->number));
}

bool AUAudioUnit::checkMonoOrStereoInPlace(uint32_t inputChannels, uint32_t outputChannels,
                                           AUError* error) {
    if (inputChannels == outputChannels && (inputChannels == 1 || inputChannels == 2)) return true;
    // Makes the check usable after the base allocation has succeeded: 1 in and 2 out fails here
    // and must not leave the unit marked as allocated.
    setRenderResourcesAllocated(false);
    return setError(error, kAudioUnitErr_FormatNotSupported,
                    "unsupported channel layout: input and output need the same count, 1 or 2");
}

// Sets only which preset is shown as current; it loads no preset state. Without a numeric preset
// number the current preset stays.
void AUAudioUnit::restorePresetFromState(const PlistDictionary& state) {
    auto it = state.find(kAUStatePresetNumber);
    if (it == state.end() || !it->second.isNumber()) return;
    const int64_t number = it->second.toInteger();
    auto nameIt = state.find(kAUStatePresetName);
    const std::string name =
        nameIt != state.end() && nameIt->second.isString() ? nameIt->second.string() : "";
    AUPresetRef chosen;
    if (number < 0) {
        for (const auto& u : userPresets())
            if (u->number == number) {
                chosen = u;
                break;
            }
    } else {
        const std::vector<AUPresetRef> factory = factoryPresets();
        if (uint64_t(number) < factory.size()) chosen = factory[size_t(number)];
    }
    // The preset may be gone since the state was saved. If number -3 is no longer in the store, a
    // new preset with -3 and the saved name stands in for it.
    if (!chosen) chosen = AUAudioUnitPreset::make(number, name);
    storeCurrentPreset(chosen);
}

std::vector<AUPresetRef> AUAudioUnit::userPresets() const {
    std::vector<AUPresetRef> out;
    // Each call makes new objects, so compare user presets by number, not by pointer.
    for (const auto& e : presetStore_->list()) out.push_back(AUAudioUnitPreset::make(e.number, e.name));
    return out;
}

bool AUAudioUnit::saveUserPreset(const AUAudioUnitPreset& preset, AUError* error) {
    if (preset.number >= 0)
        return setError(error, kAudioUnitErr_InvalidPropertyValue,
                        "a user preset needs a negative number");
    std::string why;
    if (!presetStore_->save(preset.number, preset.name, fullState(), &why))
        return setError(error, kAudioUnitErr_InvalidPropertyValue, why);
    return true;
}

bool AUAudioUnit::deleteUserPreset(const AUAudioUnitPreset& preset, AUError* error) {
    std::string why;
    // The store is asked by name alone; the number plays no part, and the current preset is not
    // changed even if it is the one deleted.
    if (!presetStore_->remove(preset.name, &why))
        return setError(error, kAudioUnitErr_InvalidPropertyValue, why);
    return true;
}

std::optional<PlistDictionary> AUAudioUnit::presetState(const AUAudioUnitPreset& preset,
                                                        AUError* error) const {
    std::string why;
    auto s = presetStore_->load(preset.name, &why);
    if (!s) setError(error, kAudioUnitErr_InvalidPropertyValue, why);
    return s;
}

// --- State ---

PlistDictionary AUAudioUnit::fullState() const {
    PlistDictionary d;
    d["type"] = int64_t(description_.componentType);
    d["subtype"] = int64_t(description_.componentSubType);
    d["manufacturer"] = int64_t(description_.componentManufacturer);
    d["version"] = int64_t(componentVersion_);
    PlistDictionary params;
    if (auto tree = parameterTree()) {
        for (const auto& p : tree->allParameters()) {
            // setFullState() skips the same parameters, so a state that does carry such an entry
            // cannot change one.
            if (p->flags() & kAudioUnitParameterFlag_OmitFromPresets) continue;
            params[parameterStateKey(p->address())] = double(p->value());
        }
    }
    d["parameters"] = std::move(params);
    return d;
}

bool isStateOfAnotherComponent(const PlistDictionary& state, const AudioComponentDescription& component) {
    const std::pair<const char*, uint32_t> ids[] = {{"type", component.componentType},
                                                    {"subtype", component.componentSubType},
                                                    {"manufacturer", component.componentManufacturer}};
    for (const auto& [key, mine] : ids) {
        auto it = state.find(key);
        // One differing number is enough. An identifier that is absent or not a number proves
        // nothing, so a state without any of them counts as this component's own. Widening to 64
        // bits matches how fullState() writes the codes.
        if (it != state.end() && it->second.isNumber() && it->second.toInteger() != int64_t(mine)) return true;
    }
    return false;
}

void AUAudioUnit::setFullState(const PlistDictionary& state) {
    auto field = [&](const char* key) -> const PlistValue* {
        auto it = state.find(key);
        return it == state.end() ? nullptr : &it->second;
    };
    const bool foreign = isStateOfAnotherComponent(state, description_);
    // The notices go out even when the state is refused or has no parameters, so observers must
    // not take one as proof that a value changed.
    willChangeValueForKey(kAUKeyAllParameterValues);
    if (foreign) {
        kLog.error("state of another component: its base entries are not applied");
    } else if (const PlistValue* params = field("parameters"); params && params->isDictionary()) {
        if (auto tree = parameterTree()) {
            for (const auto& p : tree->allParameters()) {
                if (p->flags() & kAudioUnitParameterFlag_OmitFromPresets) continue;
                const PlistValue& v = (*params)[parameterStateKey(p->address())];
                // An entry that is not a number leaves its parameter at the present value.
                if (v.isNumber()) p->setValue(AUValue(v.toDouble()));
            }
        }
    }
    didChangeValueForKey(kAUKeyAllParameterValues);
}

std::vector<size_t> AUAudioUnit::supportedViewConfigurations(
    const std::vector<AUAudioUnitViewConfiguration>& available) const {
    // The result holds indexes into `available`, not configurations: three offered give 0, 1, 2,
    // and none give an empty list.
    std::vector<size_t> all(available.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
}

// --- Notices ---

AUAudioUnit::ChangeObserverToken AUAudioUnit::addChangeObserver(const std::string& key,
                                                                std::function<void()> fn) {
    std::lock_guard lock(observers_->mutex);
    auto token = observers_->next++;
    // A key may have several observers. The function sits behind a shared pointer so that a notice
    // can hold on to it after the lock is released.
    observers_->byKey.emplace(key, std::make_pair(token, std::make_shared<std::function<void()>>(std::move(fn))));
    return token;
}

void AUAudioUnit::removeChangeObserver(ChangeObserverToken token) {
    std::lock_guard lock(observers_->mutex);
    // The map is ordered by key, not token, hence the full scan. An unknown token removes nothing,
    // and a callback that a running notice has already collected may still be called.
    for (auto it = observers_->byKey.begin(); it != observers_->byKey.end();) {
        if (it->second.first == token)
            it = observers_->byKey.erase(it);
        else
            ++it;
    }
}

void AUAudioUnit::willChangeValueForKey(const std::string&) {}

void AUAudioUnit::didChangeValueForKey(const std::string& key) {
    // The queued block holds the observers weakly, so a waiting notice does not keep them alive
    // after the unit.
    std::weak_ptr<Observers> weak = observers_;
    ostrel::platform::mainQueue().async([weak, key] {
        auto obs = weak.lock();
        if (!obs) return;  // the unit is gone
        std::vector<std::shared_ptr<std::function<void()>>> fns;
        {
            std::lock_guard lock(obs->mutex);
            // Observers are looked up when the block runs, so one added after the change but
            // before that is told as well.
            auto [a, b] = obs->byKey.equal_range(key);
            for (auto it = a; it != b; ++it) fns.push_back(it->second.second);
        }
        // Called with the lock released, since a callback may itself add or remove observers,
        // which takes the same mutex.
        for (auto& f : fns) (*f)();
    });
}

}  // namespace ostrel::au
