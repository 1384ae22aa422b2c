// The shaper's Audio Unit. See ShaperAudioUnit.h for the thread rules.
#include "ShaperAudioUnit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "MainQueue.h"
#include "ShaperCurve.h"
#include "ShaperText.h"

namespace ostrel::shaper {

// The two descriptions differ only in their type. The constructor compares that type with the
// music effect's to decide whether the unit takes MIDI, so subtype and maker can stay the same in
// both.
const au::AudioComponentDescription ShaperAudioUnit::kEffectComponent{
    au::kAudioUnitType_Effect, au::fourCC("OstS"), au::fourCC("Ostl"), 0, 0};
const au::AudioComponentDescription ShaperAudioUnit::kMusicEffectComponent{
    au::kAudioUnitType_MusicEffect, au::fourCC("OstS"), au::fourCC("Ostl"), 0, 0};

namespace {

// Round to nearest with ties to even, without undefined conversions (NaN gives 0).
long roundEven(double v) {
    // Written as a negated range test because NaN fails both comparisons and so lands here too.
    // Anything at or beyond one billion in either direction also gives 0, which keeps the
    // conversion below within a 32-bit long.
    if (!(v > -1e9 && v < 1e9)) return 0;
    // nearbyint follows the current rounding mode, which by default sends ties to the even side:
    // 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2.
    return long(std::nearbyint(v));
}

// True for the addresses whose values live in atomics of the render state instead of the kernel.
// buildParameterTree uses it to keep them out of the initial kernel writes.
bool isViewOption(uint64_t a) {
    return a == kSplitLR || a == kViewBeatGrid || a == kViewBeatSource;
}

}  // namespace

// Each entry lists only what differs from the parameter defaults, because setCurrentPreset resets
// every table parameter first. The position in the table is the preset's number, so reordering
// entries changes what a stored number selects. Presets with a MIDI trigger have to stay at the
// end, since the constructor cuts a plain effect's list at the first of them.
const std::vector<FactoryPreset>& ShaperAudioUnit::factoryPresetTable() {
    static const std::vector<FactoryPreset> table = {
        {"Sidechain 1/4", {{KMShaperParamCurve, 1}, {KMShaperParamSpan, 2}}},
        {"Sidechain 1/8",
         {{KMShaperParamCurve, 1}, {KMShaperParamSpan, 1}, {KMShaperParamSmooth, 1.5f}}},
        {"Pump Soft",
         {{KMShaperParamCurve, 2}, {KMShaperParamSpan, 2}, {KMShaperParamDepth, 75},
          {KMShaperParamSmooth, 6}}},
        {"Gate 1/16", {{KMShaperParamCurve, 3}, {KMShaperParamSpan, 0}, {KMShaperParamSmooth, 1}}},
        {"Tremolo 1/8",
         {{KMShaperParamCurve, 4}, {KMShaperParamSpan, 1}, {KMShaperParamDepth, 70}}},
        {"Swell 1 bar",
         {{KMShaperParamCurve, 5}, {KMShaperParamSpan, 4}, {KMShaperParamSmooth, 5}}},
        {"Reverse Swell",
         {{KMShaperParamCurve, 6}, {KMShaperParamSpan, 4}, {KMShaperParamSmooth, 3}}},
        {"Stutter 1/32",
         {{KMShaperParamCurve, 7}, {KMShaperParamSpan, 1}, {KMShaperParamSmooth, 0.8f}}},
        {"MIDI Trigger Pump",
         {{KMShaperParamCurve, 1}, {KMShaperParamSpan, 2}, {KMShaperParamTrigger, 4},
          {KMShaperParamVelocity, 50}}},
        {"MIDI Gate",
         {{KMShaperParamCurve, 4}, {KMShaperParamSpan, 0}, {KMShaperParamTrigger, 5},
          {KMShaperParamSmooth, 12}}},
    };
    return table;
}

// This and the two wrappers below need the namespace-qualified call. An unqualified name would
// find the static member itself first and recurse without end.
std::string ShaperAudioUnit::stringForAddress(uint64_t address, float value) {
    return ostrel::shaper::stringForAddress(address, value);
}
std::string ShaperAudioUnit::noteName(int32_t note) { return ostrel::shaper::noteName(note); }
int32_t ShaperAudioUnit::noteFromName(std::string_view text) {
    return ostrel::shaper::noteFromName(text);
}

ShaperAudioUnit::ShaperAudioUnit(const au::AudioComponentDescription& description, uint32_t options)
    : AUAudioUnit(description, options), alive_(std::make_shared<Alive>()) {
    // Set before the parameter tree is built: its callbacks reach the unit through this pointer,
    // and with null they drop writes and answer 0 to reads.
    alive_->unit.store(this);
    receivesMIDI_ = description.componentType == au::kAudioUnitType_MusicEffect;

    // Stereo at 44100 Hz with 4096 frames is only a starting point. allocateRenderResources takes
    // the real format and frame limit and prepares the kernel again.
    busses_ = au::AUBusPair(this, au::AUAudioFormat::standard(44100, 2), 2);
    rs_.maxFrames = 4096;
    setMaximumFramesToRender(4096);
    rs_.channels = 2;

    {
        std::lock_guard lock(curveMutex_);
        customCurve_ = shapeCurve(1);  // Duck
    }
    pushCustomCurveToKernel();
    buildParameterTree();
    rs_.kernel.prepare(44100, 2, int32_t(rs_.maxFrames));

    // A plain effect takes no notes: its list ends before the first preset of a MIDI trigger.
    const auto& table = factoryPresetTable();
    // With the present table a plain effect stops at index 8, "MIDI Trigger Pump", whose trigger
    // value is 4, and so offers presets 0 to 7. Leaving the loop, not skipping single entries,
    // keeps each position in factoryPresets_ equal to the position in the table, and
    // setCurrentPreset indexes both with one number.
    for (size_t i = 0; i < table.size(); ++i) {
        if (!receivesMIDI_) {
            const bool midi = std::any_of(
                table[i].values.begin(), table[i].values.end(), [](const PresetValue& v) {
                    return v.address == KMShaperParamTrigger && v.value >= 3;
                });
            if (midi) break;
        }
        factoryPresets_.push_back(au::AUAudioUnitPreset::make(int64_t(i), table[i].name));
    }
    if (!factoryPresets_.empty()) storeCurrentPreset(factoryPresets_.front());
}

// The Alive record itself lives on for as long as a tree callback holds its shared pointer.
// Callbacks that load the pointer after this store see null and return early.
ShaperAudioUnit::~ShaperAudioUnit() { alive_->unit.store(nullptr); }

// --- Parameter tree ---------------------------------------------------------------------------

void ShaperAudioUnit::buildParameterTree() {
    using au::AUParameterTree;
    std::vector<std::shared_ptr<au::AUParameterNode>> root;
    const uint32_t rw =
        au::kAudioUnitParameterFlag_IsReadable | au::kAudioUnitParameterFlag_IsWritable;
    for (uint32_t i = 0; i < uint32_t(KMShaperParamCountGet()); ++i) {
        const KMParamInfo* row = KMShaperParamInfoAt(i);
        // Both the count and the string pointer must be present. A row with only one of them
        // becomes a plain numeric parameter without value names.
        const bool hasStrings = row->valueCount > 0 && row->valueStrings;
        uint32_t flags = rw;
        // Only depth, mix and output are announced as rampable, and only while they are
        // continuous. A parameter that picks from named choices has no meaningful value between
        // two of them.
        if (!hasStrings &&
            (row->address == KMShaperParamDepth || row->address == KMShaperParamMix ||
             row->address == KMShaperParamOutput))
            flags |= au::kAudioUnitParameterFlag_CanRamp;
        if (row->logarithmic) flags |= au::kAudioUnitParameterFlag_DisplayLogarithmic;
        auto p = AUParameterTree::createParameter(
            row->identifier, row->name, row->address, row->minValue, row->maxValue,
            au::AudioUnitParameterUnit(row->unit), "", flags,
            hasStrings ? au::splitValueStrings(row->valueStrings) : std::vector<std::string>{});
        // No tree and no observer exist at this point, so this default does not reach the kernel
        // from here. The loop at the end of the function writes the kernel's values.
        p->setValue(row->defaultValue);
        root.push_back(p);
    }
    // View options come from no table row. They all start at 0, run from 0 to the given maximum
    // and are readable and writable but not rampable.
    auto viewOption = [&](const char* id, const char* name, uint64_t address, float max,
                          au::AudioUnitParameterUnit unit, std::vector<std::string> strings) {
        auto p = AUParameterTree::createParameter(id, name, address, 0, max, unit, "", rw,
                                                  std::move(strings));
        p->setValue(0);
        root.push_back(p);
    };
    viewOption("splitLR", "Split L / R", kSplitLR, 1, au::kAudioUnitParameterUnit_Boolean, {});
    viewOption("viewBeatGrid", "Grid", kViewBeatGrid, 3, au::kAudioUnitParameterUnit_Indexed,
               {"Auto", "Bars", "Beats", "Off"});
    viewOption("viewBeatSource", "Grid Source", kViewBeatSource, 2,
               au::kAudioUnitParameterUnit_Indexed, {"Auto", "Host", "MIDI Clock"});
    auto tree = AUParameterTree::createTree(std::move(root));

    rs_.gridOptions[0].store(0.0f, std::memory_order_relaxed);
    rs_.gridOptions[1].store(0.0f, std::memory_order_relaxed);
    rs_.clock = QelBeatClock{};
    rs_.clock.ticks = -1;

    // The tree may outlive the unit (a host keeps it): the callbacks reach the unit only while
    // it exists.
    std::shared_ptr<Alive> alive = alive_;
    // Runs on the thread of whoever sets the parameter and sends the value to its storage: split
    // view and grid options to atomics, the rest to the kernel. Split view is reduced to exactly 0
    // or 1 with the threshold at 0.5. The grid index comes from the address, so 911 uses slot 0
    // and 912 uses slot 1, which requires the two addresses to stay adjacent.
    tree->setImplementorValueObserver([alive](au::AUParameter& p, au::AUValue value) {
        ShaperAudioUnit* self = alive->unit.load();
        if (!self) return;
        const uint64_t a = p.address();
        if (a == kSplitLR) {
            self->rs_.splitView.store(value >= 0.5f ? 1.0f : 0.0f, std::memory_order_relaxed);
        } else if (a == kViewBeatGrid || a == kViewBeatSource) {
            // Held to its row, as every value is: the panel indexes its choices with it, and a
            // state's unbounded value would be saved as null.
            self->rs_.gridOptions[a - kViewBeatGrid].store(
                au::heldToRange(value, p.minValue(), p.maxValue(), 0.0f), std::memory_order_relaxed);
        } else {
            // The old value has to be read before it is overwritten. The comparison uses rounded
            // values, so moving from 2.0 to 2.3 keeps curve 2 and skips the rasterising and the
            // notification, while moving from 2 to 3 triggers both.
            const float old = self->rs_.kernel.parameter(uint32_t(a));
            self->rs_.kernel.setParameter(uint32_t(a), value);
            if (a == KMShaperParamCurve && roundEven(old) != roundEven(value))
                self->curveParameterChanged(value);
        }
    });
    // Reads the same storage that render events write in applyEvent, so automation applied on the
    // render thread shows up here. Once the unit is gone the answer is 0.
    tree->setImplementorValueProvider([alive](const au::AUParameter& p) -> au::AUValue {
        ShaperAudioUnit* self = alive->unit.load();
        if (!self) return 0;
        const uint64_t a = p.address();
        if (a == kSplitLR) return self->rs_.splitView.load(std::memory_order_relaxed);
        if (a == kViewBeatGrid || a == kViewBeatSource)
            return self->rs_.gridOptions[a - kViewBeatGrid].load(std::memory_order_relaxed);
        return self->rs_.kernel.parameter(uint32_t(a));
    });
    // The two text callbacks capture nothing and depend only on the address and the value, so they
    // keep working after the unit is gone. A null value pointer means the parameter's present
    // value.
    tree->setImplementorStringFromValueCallback(
        [](const au::AUParameter& p, const au::AUValue* value) {
            return valueToString(p.address(), value ? *value : p.value());
        });
    tree->setImplementorValueFromStringCallback(
        [](const au::AUParameter& p, const std::string& text) {
            return valueFromString(p.address(), text);
        });
    setParameterTree(tree);
    for (const auto& p : tree->allParameters())
        if (!isViewOption(p->address()))
            rs_.kernel.setParameter(uint32_t(p->address()), p->value());
}

// --- Custom curve ------------------------------------------------------------------------------

KMShaperCurve ShaperAudioUnit::currentCurve() const {
    // The parameter is a float, so it is rounded just as in the observer: 0.5 gives 0 and
    // therefore the custom curve, 1.5 gives built-in curve 2. Values above 11 also fall back to
    // the custom curve.
    const long curve = roundEven(rs_.kernel.parameter(uint32_t(KMShaperParamCurve)));
    if (curve >= 1 && curve <= 11) return shapeCurve(int32_t(curve));
    std::lock_guard lock(curveMutex_);
    return customCurve_;
}

void ShaperAudioUnit::setCustomCurve(KMShaperCurve curve) {
    // Normalised before it is stored, so that the kernel's table, the saved state and later calls
    // of currentCurve all start from the same curve.
    normalize(curve);
    {
        std::lock_guard lock(curveMutex_);
        customCurve_ = curve;
    }
    // The new table goes out before the parameter turns to 0. In the other order the kernel could
    // switch to the custom curve while it still held the previous table.
    pushCustomCurveToKernel();
    // Turning the parameter to 0 runs the observer and so curveParameterChanged, which leaves the
    // stored curve alone because 0 is not a built-in number.
    if (auto tree = parameterTree())
        if (auto p = tree->parameterWithAddress(KMShaperParamCurve))
            if (roundEven(p->value()) != 0) p->setValue(0);
    // Needed when the parameter was already 0, as the observer then has nothing to report. When
    // the parameter did change, a second notification is queued, so a listener has to cope with
    // repeated calls.
    notifyCurveChanged();
}

void ShaperAudioUnit::curveParameterChanged(float value) {
    const long curve = roundEven(value);
    // Choosing a built-in curve also copies it into the custom slot. Picking 5 and then 0
    // therefore leaves shape 5 as the custom curve to edit, while going to 0 alone keeps the
    // stored curve.
    if (curve >= 1 && curve <= 11) {
        {
            std::lock_guard lock(curveMutex_);
            customCurve_ = shapeCurve(int32_t(curve));
        }
        pushCustomCurveToKernel();
    }
    notifyCurveChanged();
}

void ShaperAudioUnit::pushCustomCurveToKernel() {
    // The hand-over lock spans copy, rasterising and hand-over: the kernel takes one writer at a
    // time, and hand-overs land in the order the copies were taken, so the latest curve wins.
    std::lock_guard handover(handoverMutex_);
    // The curve lock is taken inside the hand-over lock, and callers release the curve lock before
    // they get here. Taking the two in the opposite order elsewhere could deadlock. The copy keeps
    // the curve lock short, so currentCurve does not wait for the rasterising.
    KMShaperCurve copy;
    {
        std::lock_guard lock(curveMutex_);
        copy = customCurve_;
    }
    float table[KMShaperTableSize];
    rasterize(copy, table);
    rs_.kernel.setCustomTable(table);
}

void ShaperAudioUnit::setCurveChanged(std::function<void()> fn) {
    std::lock_guard lock(callbackMutex_);
    curveChanged_ = std::move(fn);
}

void ShaperAudioUnit::notifyCurveChanged() {
    // The queued block holds only a weak reference, so a pending notification does not prolong the
    // unit's life. If the unit has gone by the time the block runs, nothing is called.
    std::weak_ptr<au::AUAudioUnit> weak = weak_from_this();
    if (weak.expired()) return;  // not owned by a shared pointer (yet): nobody can listen
    ostrel::platform::mainQueue().async([weak] {
        auto unit = weak.lock();
        if (!unit) return;
        auto* self = static_cast<ShaperAudioUnit*>(unit.get());
        // The callback is copied under the lock and called after its release. The mutex is not
        // recursive, so a callback that itself called setCurveChanged would otherwise deadlock.
        std::function<void()> fn;
        {
            std::lock_guard lock(self->callbackMutex_);
            fn = self->curveChanged_;
        }
        if (fn) fn();
    });
}

float ShaperAudioUnit::gridOption(int64_t index) const {
    if (index == 0 || index == 1) return rs_.gridOptions[index].load(std::memory_order_relaxed);
    return 0.0f;
}

void ShaperAudioUnit::selectViewConfiguration(const au::AUAudioUnitViewConfiguration& c) {
    AUAudioUnit::selectViewConfiguration(c);
    // This hook runs directly on the caller's thread, after the base class has handled the
    // selection, and not through the main queue as curveChanged does.
    if (viewConfigurationSelected_) viewConfigurationSelected_();
}

// --- Presets -------------------------------------------------------------------------------------

void ShaperAudioUnit::setCurrentPreset(au::AUPresetRef preset) {
    if (!preset) return;
    auto tree = parameterTree();
    // Negative numbers denote user presets, as is usual for Audio Units. If the number is not in
    // the list or its state cannot be read, no parameter changes, but the preset is still recorded
    // as current below.
    if (preset->number < 0) {
        for (const auto& u : userPresets()) {
            if (u->number != preset->number) continue;
            if (auto state = presetState(*u)) {
                // The flag makes setFullState skip restoring the preset named inside the loaded
                // state. The preset the host asked for is stored afterwards instead.
                applyingUserPreset_ = true;
                setFullState(*state);
                applyingUserPreset_ = false;
            }
            break;
        }
        storeCurrentPreset(preset);
        return;
    }
    const auto& table = factoryPresetTable();
    const size_t number = size_t(preset->number);
    // The second bound matters for a plain effect: numbers 8 and 9 exist in the table but not in
    // its shorter list, so they are refused.
    if (number >= table.size() || number >= factoryPresets_.size()) return;
    // The loop index serves both as parameter address and as table row, so the rows must be
    // ordered by address, starting at 0. Resetting first means that nothing of the previous preset
    // survives in a parameter the new one does not list.
    for (uint32_t a = 0; a < uint32_t(KMShaperParamCountGet()); ++a)
        if (auto p = tree->parameterWithAddress(a))
            p->setValue(KMShaperParamInfoAt(a)->defaultValue);
    for (const PresetValue& v : table[number].values)
        if (auto p = tree->parameterWithAddress(v.address)) p->setValue(v.value);
    // Stores the unit's own entry for that number, not the caller's object, so the recorded name
    // comes from the factory table.
    storeCurrentPreset(factoryPresets_[number]);
}

// --- State ---------------------------------------------------------------------------------------

au::PlistDictionary ShaperAudioUnit::fullState() const {
    au::PlistDictionary state = AUAudioUnit::fullState();
    au::PlistDictionary params;
    // Covers the view options as well, because they are part of the tree. The key is derived from
    // the address, so changing an address orphans the values in saved states.
    for (const auto& p : parameterTree()->allParameters())
        params[au::parameterStateKey(p->address())] = double(p->value());
    state[kStateParameters] = std::move(params);

    KMShaperCurve curve;
    {
        std::lock_guard lock(curveMutex_);
        curve = customCurve_;
    }
    const std::vector<double> numbers = encodeCurve(curve);
    au::PlistArray array;
    array.reserve(numbers.size());
    // The curve is a flat list of triples. Positions 2, 5, 8 and so on hold the shape and are
    // written as integers, the two numbers before each of them as floats.
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i % 3 == 2)
            array.emplace_back(int64_t(numbers[i]));  // the shape, an integer
        else
            array.emplace_back(float(numbers[i]));
    }
    state[kStateCurve] = std::move(array);

    if (auto preset = currentPreset()) {
        state[kStatePresetNumber] = preset->number;
        state[kStatePresetName] = preset->name;
    }
    return state;
}

// Values are applied first and the preset is restored last. While a user preset is loading that
// second step is left to setCurrentPreset.
void ShaperAudioUnit::setFullState(const au::PlistDictionary& state) {
    applyFullState(state);
    if (!applyingUserPreset_) restorePresetFromState(state);
}

void ShaperAudioUnit::applyFullState(const au::PlistDictionary& state) {
    AUAudioUnit::setFullState(state);
    auto params = state.find(kStateParameters);
    if (params != state.end() && params->second.isDictionary()) {
        // Walks the tree and not the dictionary, so unknown keys in the state are ignored. A
        // parameter whose entry is not a number keeps its present value.
        for (const auto& p : parameterTree()->allParameters()) {
            const au::PlistValue& v = params->second[au::parameterStateKey(p->address())];
            if (v.isNumber()) p->setValue(au::AUValue(v.toDouble()));
        }
    }
    // The curve must be read after the parameters. Setting the curve parameter to a built-in
    // number makes the observer overwrite the custom curve, and the saved one has to replace that
    // copy.
    auto curve = state.find(kStateCurve);
    // Fewer than three numbers cannot hold even one triple, so such a list is ignored and the
    // custom curve stays as it is.
    if (curve != state.end() && curve->second.isArray() && curve->second.array().size() > 2) {
        const au::PlistArray& array = curve->second.array();
        std::vector<std::optional<double>> numbers;
        numbers.reserve(array.size());
        // An element that is not a number becomes an empty optional and is not dropped. Dropping
        // it would shift each later number by one place and mix up positions and shapes.
        for (size_t i = 0; i < array.size(); ++i)
            numbers.push_back(array[i].isNumber() ? std::optional<double>(array[i].toDouble())
                                                  : std::nullopt);
        const KMShaperCurve read = decodeCurve(numbers);
        {
            std::lock_guard lock(curveMutex_);
            customCurve_ = read;
        }
        pushCustomCurveToKernel();
        notifyCurveChanged();
    }
}

// --- Render resources
// ------------------------------------------------------------------------------

bool ShaperAudioUnit::allocateRenderResources(au::AUError* error) {
    const uint32_t in = busses_.input->format().channelCount;
    const uint32_t out = busses_.output->format().channelCount;
    // Checked before the base class allocates, so a refused format leaves nothing to undo.
    if (!checkMonoOrStereoInPlace(in, out, error)) return false;
    if (!AUAudioUnit::allocateRenderResources(error)) return false;
    // These fields are written while render still turns calls away because the pull buffer is not
    // allocated. Whatever the render block reads has to be in place before the buffer is.
    rs_.maxFrames = maximumFramesToRender();
    rs_.channels = int32_t(in);
    rs_.musicalContext = musicalContextBlock();
    rs_.transportState = transportStateBlock();
    rs_.kernel.prepare(busses_.output->format().sampleRate, rs_.channels, int32_t(rs_.maxFrames));
    rs_.input.allocate(busses_.input->format(), rs_.maxFrames);  // last: the render block may run now
    return true;
}

void ShaperAudioUnit::deallocateRenderResources() {
    // Mirrors the allocation: removing the pull buffer comes first, so that new render calls
    // return kAudioUnitErr_Uninitialized before the host blocks are cleared.
    rs_.input.deallocate();
    rs_.musicalContext = nullptr;
    rs_.transportState = nullptr;
    AUAudioUnit::deallocateRenderResources();
}

void ShaperAudioUnit::reset() {
    AUAudioUnit::reset();
    rs_.kernel.reset();
}

// --- Render -------------------------------------------------------------------------------------

au::AUInternalRenderBlock ShaperAudioUnit::internalRenderBlock() {
    // The block captures a plain pointer to the render state, not a reference that keeps the unit
    // alive. The unit therefore has to outlive the block, and rs_ must stay at one address.
    RenderState* rs = &rs_;
    return [rs](au::AudioUnitRenderActionFlags*, const au::AudioTimeStamp* timestamp,
                au::AUAudioFrameCount frames, int64_t, au::AudioBufferList* outputData,
                const au::AURenderEvent* events, const au::AURenderPullInputBlock& pullInput) {
        return render(*rs, timestamp, frames, outputData, events, pullInput);
    };
}

void ShaperAudioUnit::handleMIDI1(Kernel& k, uint8_t status, uint8_t data1, uint8_t data2) {
    switch (status) {
        case 0xF2:
            // The position arrives as two 7-bit halves, low half first. Data bytes 0x10 and 0x01
            // give 1 * 128 + 16 = 144.
            k.midiSongPosition(int32_t((data2 & 0x7F) << 7 | (data1 & 0x7F)));
            return;
        case 0xF8:
            k.midiClockTick();
            return;
        case 0xFA:
            k.midiStart();
            return;
        case 0xFB:
            k.midiContinue();
            return;
        case 0xFC:
            k.midiStop();
            return;
        default:
            break;
    }
    // System messages were matched on the whole byte above, since their low four bits are part of
    // the message and not a channel. From here on the low bits are the channel: 0x93 is a note-on
    // for channel index 3.
    const uint8_t kind = status & 0xF0;
    // In MIDI 1.0 a note-on with velocity 0 means note-off, which is why 0x90 also appears in the
    // second branch. Velocity 127 becomes 1.0 and 64 becomes about 0.504.
    if (kind == 0x90 && data2 != 0)
        k.noteOn(status & 0x0F, data1 & 0x7F, float(data2 & 0x7F) / 127.0f);
    else if (kind == 0x80 || kind == 0x90)
        k.noteOff(status & 0x0F, data1 & 0x7F);
}

void ShaperAudioUnit::handleEventList(RenderState& rs, const au::AUMIDIEventList& list,
                                      double seconds) {
    // First the kernel (system and channel messages, MIDI 1.0 and 2.0 notes), then the beat
    // clock follower with the system messages; all at the list's time.
    au::forEachUmpMessage(list.eventList, [&](const uint32_t* w, uint32_t count) {
        // The top four bits of the first word give the message type. For 0x20903C64 that is type
        // 2, with status 0x90, note 60 and velocity 100. System messages (type 1) keep their
        // status in the same byte, so both types can share handleMIDI1.
        const uint32_t type = w[0] >> 28;
        const uint8_t status = uint8_t(w[0] >> 16), d1 = uint8_t((w[0] >> 8) & 0x7F),
                      d2 = uint8_t(w[0] & 0x7F);
        if (type == 1 || type == 2) {
            handleMIDI1(rs.kernel, status, d1, d2);
        } else if (type == 4 && count >= 2) {
            // MIDI 2.0 notes split the status byte into opcode and channel: 0x40913C00 is opcode
            // 9, channel index 1, note 60. The velocity sits in the second word, which is why two
            // words are required.
            const uint32_t opcode = (w[0] >> 20) & 0xF;
            const int32_t channel = int32_t((w[0] >> 16) & 0xF);
            const int32_t note = int32_t((w[0] >> 8) & 0x7F);
            if (opcode == 8) {
                rs.kernel.noteOff(channel, note);
            } else if (opcode == 9) {
                // Velocity is the upper half of the second word, so 0x80000000 gives 32768 /
                // 65535, about 0.5.
                const uint32_t v16 = w[1] >> 16;
                // MIDI 2.0 has no note-on-as-off: velocity 0 still plays, as softly as MIDI 1.0
                // allows.
                rs.kernel.noteOn(channel, note, v16 == 0 ? 1.0f / 127.0f : float(v16) / 65535.0f);
            }
        }
    });
    // A second pass, so the kernel has seen the whole list before the clock follower starts on it.
    // The follower receives just the first word of each message.
    au::forEachUmpMessage(list.eventList, [&](const uint32_t* w, uint32_t) {
        qel_beat_clock_ump(&rs.clock, &rs.beat, w[0], seconds);
    });
}

// Called on every render whose input pull succeeded, even without host timing, so that the host
// slot also reports that the timing is missing.
void ShaperAudioUnit::publishHostTransport(RenderState& rs, bool hasTiming, bool playing,
                                           double tempo, double numerator, int64_t denominator,
                                           double beat, double downbeat, double seconds) {
    // hasTiming already holds only for a finite beat position.
    qel_beat_write_slot(&rs.beat.host, qel_beat_host_reading(hasTiming, playing, tempo, numerator,
                                                             denominator, beat, downbeat, seconds));
}

au::OSStatus ShaperAudioUnit::render(RenderState& rs, const au::AudioTimeStamp* timestamp,
                                     au::AUAudioFrameCount frames, au::AudioBufferList* outputData,
                                     const au::AURenderEvent* events,
                                     const au::AURenderPullInputBlock& pullInput) {
    // The allocated pull buffer is the gate for the rest of the function: allocateRenderResources
    // creates it last and deallocateRenderResources removes it first.
    if (!rs.input.allocated()) return au::kAudioUnitErr_Uninitialized;
    // The pull buffer was sized for maxFrames, so a larger request would not fit into it.
    if (frames > rs.maxFrames) return au::kAudioUnitErr_TooManyFramesToProcess;
    if (!pullInput) return au::kAudioUnitErr_NoConnection;

    au::AudioUnitRenderActionFlags pullFlags = 0;
    const au::OSStatus pulled = rs.input.pull(pullInput, timestamp, frames, &pullFlags);
    // A failed pull ends the block before the kernel gets new timing and before any event is
    // applied.
    if (pulled != au::noErr) return pulled;
    const au::AudioBufferList& inputList = *rs.input.list();

    const uint32_t outCount = outputData ? outputData->numberBuffers : 0;
    // The smallest of the four counts, so the kernel is not handed a channel that is missing on
    // one side. Stereo buffers with a kernel prepared for one channel give 1, and a null output
    // list gives 0.
    const uint32_t n = std::min({outCount, inputList.numberBuffers, uint32_t(rs.channels), 2u});
    au::serveOutputInPlace(outputData, inputList, n, frames);
    const au::AUKernelChannels channels(inputList, outputData, n);

    // Host musical context and transport.
    double tempo = 0, numerator = 0, beat = 0, downbeat = 0;
    int64_t denominator = 0, toNextBeat = 0;
    // Without a transport block, or when it reports failure, the transport counts as running.
    // Timing starts as missing and needs both a successful call and a finite beat position.
    bool hasTiming = false, playing = true;
    if (rs.musicalContext)
        hasTiming =
            rs.musicalContext(&tempo, &numerator, &denominator, &beat, &toNextBeat, &downbeat) &&
            std::isfinite(beat);
    if (rs.transportState) {
        uint32_t flags = 0;
        double position = 0, cycleStart = 0, cycleEnd = 0;
        if (rs.transportState(&flags, &position, &cycleStart, &cycleEnd))
            playing = (flags & au::AUHostTransportStateMoving) != 0;
    }
    // Set once, before the first slice, so all slices of this block work from the same host
    // reading.
    rs.kernel.setHostTiming(hasTiming, beat, tempo, playing);

    const au::AURenderSlicer slicer(timestamp, frames, rs.kernel.sampleRate());
    publishHostTransport(rs, hasTiming, playing, tempo, numerator, denominator, beat, downbeat,
                         slicer.hostSeconds());
    // Events and audio slices alternate in time order, so a change takes effect at its own
    // position within the block. A call with done = 100 and slice = 412 processes frames 100 to
    // 511.
    slicer.run(
        events, [&](const au::AURenderEvent& e) { applyEvent(rs, e, slicer); },
        [&](uint32_t done, uint32_t slice) {
            // Without output buffers there is nothing to process; the events still apply.
            if (n == 0) return;
            const au::AUKernelChannels s = channels.at(done);
            rs.kernel.process(s.in, s.out, int32_t(n), int32_t(slice));
        });
    return au::noErr;
}

void ShaperAudioUnit::applyEvent(RenderState& rs, const au::AURenderEvent& event,
                                 const au::AURenderSlicer& slicer) {
    switch (event.head.eventType) {
        case au::AURenderEventParameter:
        case au::AURenderEventParameterRamp: {
            // Split view and grid options have no ramps, so a ramp event for them takes its end
            // value at once. For the kernel, addresses are capped at 0xFFFFFFFF because plain
            // truncation would turn 0x100000003 into parameter 3.
            const au::AUParameterEvent& p = event.parameter;
            if (p.parameterAddress == kViewBeatGrid || p.parameterAddress == kViewBeatSource)
                rs.gridOptions[p.parameterAddress - kViewBeatGrid].store(p.value,
                                                                         std::memory_order_relaxed);
            else if (p.parameterAddress == kSplitLR)
                rs.splitView.store(p.value >= 0.5f ? 1.0f : 0.0f, std::memory_order_relaxed);
            else if (p.eventType == au::AURenderEventParameterRamp)
                rs.kernel.rampParameter(uint32_t(std::min<uint64_t>(p.parameterAddress, 0xFFFFFFFFu)),
                                        p.value, p.rampDurationSampleFrames);
            else
                rs.kernel.setParameter(uint32_t(std::min<uint64_t>(p.parameterAddress, 0xFFFFFFFFu)),
                                       p.value);
            break;
        }
        case au::AURenderEventMIDI: {
            const au::AUMIDIEvent& m = event.MIDI;
            // An event without bytes has no status to read. Below, missing data bytes count as 0,
            // so a one-byte clock message does not use bytes beyond its stated length.
            if (m.length == 0) break;
            const uint8_t status = m.data[0];
            const uint8_t d1 = m.length >= 2 ? m.data[1] : 0;
            const uint8_t d2 = m.length >= 3 ? m.data[2] : 0;
            // The follower gets the time of this event, not that of the block, because several
            // clock bytes can fall within one block and their spacing would otherwise be lost.
            qel_beat_clock_byte(&rs.clock, &rs.beat, status, d1, d2,
                                slicer.hostSecondsAt(m.eventSampleTime));
            handleMIDI1(rs.kernel, status, d1, d2);
            break;
        }
        case au::AURenderEventMIDIEventList: {
            const au::AUMIDIEventList& l = event.MIDIEventsList;
            handleEventList(rs, l, slicer.hostSecondsAt(l.eventSampleTime));
            break;
        }
        default:  // system exclusive and anything unknown
            break;
    }
}

}  // namespace ostrel::shaper
