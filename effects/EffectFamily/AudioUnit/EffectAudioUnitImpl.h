/*
 * Turns the traits' row table and view options into a parameter tree whose callbacks link it to
 * the kernel and the view-option atomics. Edits, factory presets and loaded states all write
 * through setValue on the tree's parameters, so the observer installed in buildParameterTree
 * carries them on. Render events take a second path, applyEvent, which writes to the same kernel
 * and atomics directly; the value provider reads from there, so the tree shows both. Rendering
 * needs allocateRenderResources first, because it sizes the pull buffer and prepares the kernel.
 */
#pragma once
// The effect Audio Unit frame's implementation (declared in EffectAudioUnit.h). Included by the
// source file that instantiates the frame for a plug-in's traits, and by tests over it.
#include "EffectAudioUnit.h"
#include "MainQueue.h"

namespace ostrel::effects {

// Sets the unit up for 44100 Hz, stereo and 4096 frames, so the kernel is prepared and latency can
// be answered before a host allocates render resources. allocateRenderResources replaces these
// figures with the negotiated ones.
template <class Traits>
EffectAudioUnit<Traits>::EffectAudioUnit(const au::AudioComponentDescription& description,
                                         uint32_t options)
    : AUAudioUnit(description, options) {
    busses_ = au::AUBusPair(this, au::AUAudioFormat::standard(44100, 2), 2);
    rs_.maxFrames = 4096;
    setMaximumFramesToRender(4096);
    rs_.channels = 2;
    rs_.clock.ticks = -1;
    // The tree comes first because its last step hands the parameter values to the kernel; prepare
    // and the latency reading below then work with those values in place.
    buildParameterTree();
    rs_.kernel.prepare(44100, 2, 4096);
    // Stored without a change notice, since nothing can observe a unit that is still being
    // constructed.
    if constexpr (Traits::kHasLatency) latencySamples_ = int32_t(rs_.kernel.latencySamples());
    const auto& table = Traits::factoryPresetTable();
    // A preset's number is its index in the table; setCurrentPreset relies on this to index both
    // the table and factoryPresets_.
    for (size_t i = 0; i < table.size(); ++i)
        factoryPresets_.push_back(au::AUAudioUnitPreset::make(int64_t(i), table[i].name));
    // Marks preset 0 as current without applying its values. The rows were just created at their
    // defaults, which is what a first preset with an empty value list stands for.
    if (!factoryPresets_.empty()) storeCurrentPreset(factoryPresets_.front());
}

// Linear search over the published rows; null means the plug-in does not publish this option.
template <class Traits>
const EffectViewOptionRow* EffectAudioUnit<Traits>::viewOptionRow(uint64_t address) {
    for (const auto& r : Traits::viewOptions())
        if (r.address == address) return &r;
    return nullptr;
}

// Builds the root in a fixed order: ungrouped rows, top-level groups, then view options. The
// callbacks are attached to the finished tree before the unit adopts it.
template <class Traits>
void EffectAudioUnit<Traits>::buildParameterTree() {
    using au::AUParameterTree;
    std::vector<std::shared_ptr<au::AUParameterNode>> root;
    // One list per group, indexed as in Traits::groups(), so a row's groupOf result picks its list
    // directly.
    std::vector<std::vector<std::shared_ptr<au::AUParameterNode>>> grouped(Traits::groups().size());
    for (uint32_t i = 0; i < Traits::paramCount(); ++i) {
        const KMParamInfo* row = Traits::paramAt(i);
        if (!row) continue;
        bool hasStrings = row->valueCount > 0 && row->valueStrings;
        uint32_t flags = au::kAudioUnitParameterFlag_IsReadable | au::kAudioUnitParameterFlag_IsWritable;
        // Rows that choose among named values, and Boolean switches, do not offer ramps: the
        // positions between two choices mean nothing.
        if (!hasStrings && row->unit != au::kAudioUnitParameterUnit_Boolean)
            flags |= au::kAudioUnitParameterFlag_CanRamp;
        if (row->logarithmic) flags |= au::kAudioUnitParameterFlag_DisplayLogarithmic;
        // The same inPresets field makes fullState leave the row out and applyFullState refuse a
        // saved value for it, so the flag and the state code must stay in agreement.
        if (!row->inPresets) flags |= au::kAudioUnitParameterFlag_OmitFromPresets;
        auto p = AUParameterTree::createParameter(
            row->identifier, row->name, row->address, row->minValue, row->maxValue,
            au::AudioUnitParameterUnit(row->unit), "", flags,
            hasStrings ? au::splitValueStrings(row->valueStrings) : std::vector<std::string>{});
        // No observer is attached yet, so this sets the node alone; the kernel is written at the
        // end of the method.
        p->setValue(row->defaultValue);
        int g = Traits::groupOf(row->address);
        // A row with group -1, or with an index past the end of the group list, lands in the root,
        // so it still gets published.
        if (g >= 0 && size_t(g) < grouped.size())
            grouped[size_t(g)].push_back(p);
        else
            root.push_back(p);
    }
    const auto groups = Traits::groups();
    // Builds a group depth first: its own rows, then its nested groups in index order. The lambda
    // takes itself as an argument because it cannot otherwise name itself. If group 1 has parent
    // 0, makeGroup for 0 calls itself for 1 and appends the result after 0's rows.
    auto makeGroup = [&](auto& self, size_t g) -> std::shared_ptr<au::AUParameterNode> {
        std::vector<std::shared_ptr<au::AUParameterNode>> children = grouped[g];
        for (size_t k = 0; k < groups.size(); ++k)
            if (groups[k].parent == int(g))
                if (auto child = self(self, k)) children.push_back(std::move(child));
        // Just nested groups vanish when empty; a top-level group is created even without
        // children.
        if (groups[g].parent >= 0 && children.empty()) return nullptr;
        return AUParameterTree::createGroup(groups[g].identifier, groups[g].name, std::move(children));
    };
    // Recursion starts from groups without a parent, so a group whose parent chain never reaches
    // -1 is left out together with its rows.
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g].parent < 0) root.push_back(makeGroup(makeGroup, g));
    // -1 marks an option as unpublished. Published values are held to 0 or above, so applyEvent
    // can tell the two apart by sign.
    for (auto& v : rs_.viewOptions) v.store(-1.0f, std::memory_order_relaxed);
    for (const auto& r : Traits::viewOptions()) {
        // Address 900 becomes slot 0 and 912 slot 12. Rows must stay inside that range, as the
        // index is used unchecked below.
        size_t i = r.address - kViewOptionFirst;
        bool isSwitch = r.valueCount == 0;
        std::vector<std::string> strings;
        for (int32_t k = 0; k < r.valueCount && k < 4; ++k) strings.push_back(r.values[k]);
        // A switch spans 0..1; a menu spans its indices, so three values give a top of 2. At most
        // four strings are copied above, so a row needs four values or fewer for its range and its
        // strings to agree.
        float max = isSwitch ? 1.0f : float(std::max(r.valueCount - 1, 0));
        rs_.viewOptionMax[i] = max;
        rs_.viewOptionDefault[i] = r.defaultValue;
        rs_.viewOptions[i].store(r.defaultValue, std::memory_order_relaxed);
        auto p = AUParameterTree::createParameter(
            r.identifier, r.name, r.address, 0, max,
            isSwitch ? au::kAudioUnitParameterUnit_Boolean : au::kAudioUnitParameterUnit_Indexed, "",
            au::kAudioUnitParameterFlag_IsReadable | au::kAudioUnitParameterFlag_IsWritable,
            std::move(strings));
        p->setValue(r.defaultValue);
        root.push_back(p);
    }
    auto tree = AUParameterTree::createTree(std::move(root));

    // The callbacks keep the address of rs_, which is a member, so the unit must stay in place
    // while they can run.
    RenderState* rs = &rs_;
    tree->setImplementorValueObserver([this, rs](au::AUParameter& p, au::AUValue value) {
        uint64_t a = p.address();
        if (isViewOptionAddress(a)) {
            size_t i = a - kViewOptionFirst;
            // Holds the value to the option's range before storing it; the provider below then
            // returns the held value, not the one that was written.
            rs->viewOptions[i].store(sanitizeViewOption(*rs, i, value), std::memory_order_relaxed);
            return;
        }
        rs->kernel.setParameter(uint32_t(a), value);
        if constexpr (Traits::kHasLatency) {
            // Queues the check instead of announcing a change here, so observers of the latency
            // key are called from the main queue whichever thread wrote the parameter.
            if (Traits::affectsLatency(a)) latencyMayHaveChanged();
        }
    });
    // Reads the live value, so a change that arrived as a render event also shows in the tree.
    tree->setImplementorValueProvider([rs](const au::AUParameter& p) -> au::AUValue {
        uint64_t a = p.address();
        if (isViewOptionAddress(a)) return rs->viewOptions[a - kViewOptionFirst].load(std::memory_order_relaxed);
        return rs->kernel.parameter(uint32_t(a));
    });
    tree->setImplementorStringFromValueCallback([](const au::AUParameter& p, const au::AUValue* value) {
        // Null asks for the text of the parameter's current value.
        float v = value ? *value : p.value();
        uint64_t a = p.address();
        if (isViewOptionAddress(a)) {
            const auto& s = p.valueStrings();
            // The index is rounded and clamped before use: with three strings, 1.5 gives index 2,
            // 2.7 also gives 2, and NaN gives 0.
            if (!s.empty()) return s[size_t(clampedIndex(v, 0, long(s.size()) - 1))];
            return std::string(v >= 0.5f ? "On" : "Off");
        }
        return Traits::stringForAddress(a, v);
    });
    // Tries the readings from most to least specific: On/Off, the parameter's value strings, the
    // plug-in's special spellings, then a leading number. The first match wins, so a value string
    // that begins with a digit is read as a choice and not as a number.
    tree->setImplementorValueFromStringCallback([](const au::AUParameter& p, const std::string& raw) {
        size_t b = raw.find_first_not_of(" \t\n\r\f\v");
        size_t e = raw.find_last_not_of(" \t\n\r\f\v");
        // Text made of nothing but white space becomes empty; without the npos test, substr would
        // throw on it.
        std::string text = b == std::string::npos ? std::string() : raw.substr(b, e - b + 1);
        const auto& strings = p.valueStrings();
        uint64_t a = p.address();
        // On/Off switches read their own display text back (Boolean rows too, whose display
        // is "On"/"Off" as well).
        if ((isViewOptionAddress(a) || p.unit() == au::kAudioUnitParameterUnit_Boolean) && strings.empty()) {
            if (au::indexOfValueString({"Off", "On"}, text) >= 0)
                return au::AUValue(au::indexOfValueString({"Off", "On"}, text));
        }
        if (!strings.empty()) {
            int i = au::indexOfValueString(strings, text);
            if (i >= 0) return au::AUValue(i);
        }
        float special = 0;
        if (Traits::valueFromStringSpecial(a, text, &special)) return special;
        return au::leadingNumber(text);
    });
    setParameterTree(tree);
    pushEveryParameterToKernel();
}

template <class Traits>
void EffectAudioUnit<Traits>::pushEveryParameterToKernel() {
    for (const auto& p : parameterTree()->allParameters())
        rs_.kernel.setParameter(uint32_t(p->address()), p->value());
}

// Converts the announced sample count to seconds: 441 samples at 44100 Hz give 0.01. It uses
// latencySamples_ and not the kernel's live count, so the sample count changes together with its
// notification. A rate of zero gives 0 instead of a division by zero.
template <class Traits>
double EffectAudioUnit<Traits>::latency() const {
    if constexpr (Traits::kHasLatency) {
        double rate = rs_.kernel.sampleRate();
        return rate > 0 ? latencySamples_ / rate : 0.0;
    } else {
        return 0.0;
    }
}

template <class Traits>
void EffectAudioUnit<Traits>::latencyMayHaveChanged() {
    if constexpr (Traits::kHasLatency) {
        // The task may run after the unit is gone; a weak pointer lets it notice that without
        // keeping the unit alive.
        std::weak_ptr<au::AUAudioUnit> weak = weak_from_this();
        ostrel::platform::mainQueue().async([weak] {
            auto unit = weak.lock();
            if (!unit) return;
            auto* self = static_cast<Self*>(unit.get());
            int32_t now = int32_t(self->rs_.kernel.latencySamples());
            // Several edits may queue several tasks. The first one to run announces the new count
            // and the others find it unchanged and stop.
            if (now == self->latencySamples_) return;
            // The field is written between the two notices, so an observer that reads latency in
            // the first still gets the old value.
            self->willChangeValueForKey(au::kAUKeyLatency);
            self->latencySamples_ = now;
            self->didChangeValueForKey(au::kAUKeyLatency);
        });
    }
}

template <class Traits>
bool EffectAudioUnit<Traits>::allocateRenderResources(au::AUError* error) {
    uint32_t in = busses_.input->format().channelCount;
    uint32_t out = busses_.output->format().channelCount;
    // Checked before the base class allocates, so a refused channel layout leaves nothing to undo.
    if (!checkMonoOrStereoInPlace(in, out, error)) return false;
    if (!AUAudioUnit::allocateRenderResources(error)) return false;
    // The host may have raised or lowered the limit since construction. The render block tests
    // against this copy, which matches the size of the pull buffer and of the kernel's
    // preparation.
    rs_.maxFrames = maximumFramesToRender();
    rs_.channels = int32_t(in);
    rs_.input.allocate(busses_.input->format(), rs_.maxFrames);
    rs_.kernel.prepare(busses_.output->format().sampleRate, rs_.channels, int(rs_.maxFrames));
    if constexpr (Traits::kHostTransport) {
        // Fetched here and kept in rs_, so the render block calls the host's blocks without going
        // through the unit object.
        rs_.musicalContext = musicalContextBlock();
        rs_.transportState = transportStateBlock();
        rs_.clock = QelBeatClock{};
        rs_.clock.ticks = -1;
    }
    if constexpr (Traits::kHasLatency) {
        // Preparing at a new rate can change the sample count. This call is not on the render
        // thread, so the change is announced at once instead of being queued.
        int32_t now = int32_t(rs_.kernel.latencySamples());
        if (now != latencySamples_) {
            willChangeValueForKey(au::kAUKeyLatency);
            latencySamples_ = now;
            didChangeValueForKey(au::kAUKeyLatency);
        }
    }
    return true;
}

template <class Traits>
void EffectAudioUnit<Traits>::deallocateRenderResources() {
    // From here on render returns Uninitialized until the next allocation. The host must have
    // stopped rendering before this call, as the buffer goes away.
    rs_.input.deallocate();
    if constexpr (Traits::kHostTransport) {
        rs_.musicalContext = nullptr;
        rs_.transportState = nullptr;
    }
    AUAudioUnit::deallocateRenderResources();
}

template <class Traits>
void EffectAudioUnit<Traits>::reset() {
    AUAudioUnit::reset();
    rs_.kernel.reset();
}

template <class Traits>
au::AUInternalRenderBlock EffectAudioUnit<Traits>::internalRenderBlock() {
    // The block captures the state's address and not a shared pointer, so it is valid for as long
    // as the unit lives.
    RenderState* rs = &rs_;
    return [rs](au::AudioUnitRenderActionFlags*, const au::AudioTimeStamp* timestamp,
                au::AUAudioFrameCount frameCount, int64_t, au::AudioBufferList* outputData,
                const au::AURenderEvent* events, const au::AURenderPullInputBlock& pullInput) {
        return render(*rs, timestamp, frameCount, outputData, events, pullInput);
    };
}

template <class Traits>
au::OSStatus EffectAudioUnit<Traits>::render(RenderState& rs, const au::AudioTimeStamp* timestamp,
                                             au::AUAudioFrameCount frameCount,
                                             au::AudioBufferList* outputData,
                                             const au::AURenderEvent* events,
                                             const au::AURenderPullInputBlock& pullInput) {
    // All three refusals come before the pull, so no input is consumed when the call cannot be
    // rendered.
    if (!rs.input.allocated()) return au::kAudioUnitErr_Uninitialized;
    if (frameCount > rs.maxFrames) return au::kAudioUnitErr_TooManyFramesToProcess;
    if (!pullInput) return au::kAudioUnitErr_NoConnection;

    au::AudioUnitRenderActionFlags pullFlags = 0;
    au::OSStatus status = rs.input.pull(pullInput, timestamp, frameCount, &pullFlags);
    // An upstream failure is passed on unchanged, before the output is written or an event is
    // applied.
    if (status != au::noErr) return status;
    const au::AudioBufferList& inputList = *rs.input.list();

    uint32_t outCount = outputData ? outputData->numberBuffers : 0;
    // Processes the channels that both lists and the prepared layout have: a mono unit given two
    // output buffers gets n = 1, and a null output list gets 0.
    uint32_t n = std::min({outCount, inputList.numberBuffers, uint32_t(rs.channels), 2u});
    // Must precede the channel view below, which is built from the same output list and has to see
    // its buffers as this call leaves them.
    au::serveOutputInPlace(outputData, inputList, n, frameCount);
    const au::AUKernelChannels channels(inputList, outputData, n);

    const au::AURenderSlicer slicer(timestamp, frameCount, rs.kernel.sampleRate());
    // Published once per call, ahead of the slices, because the host's musical position refers to
    // the start of the buffer.
    if constexpr (Traits::kHostTransport) publishTransport(rs, slicer.hostSeconds());
    // With 512 frames and one parameter event at frame 100, the kernel processes frames 0 to 99,
    // takes the change, then processes 100 to 511.
    slicer.run(
        events, [&](const au::AURenderEvent& e) { applyEvent(rs, e, slicer); },
        [&](uint32_t position, uint32_t slice) {
            // With no channel to process (no output buffers) the events still apply.
            if (n == 0) return;
            const au::AUKernelChannels s = channels.at(position);
            rs.kernel.process(s.in, s.out, int(n), int(slice));
        });
    return au::noErr;
}

template <class Traits>
void EffectAudioUnit<Traits>::applyEvent(RenderState& rs, const au::AURenderEvent& e,
                                         const au::AURenderSlicer& slicer) {
    switch (e.head.eventType) {
        case au::AURenderEventParameter:
        case au::AURenderEventParameterRamp: {
            const au::AUParameterEvent& p = e.parameter;
            // Ramp events reach this branch too; a view option jumps straight to the target value
            // and the duration is ignored.
            if (isViewOptionAddress(p.parameterAddress)) {
                size_t i = p.parameterAddress - kViewOptionFirst;
                // Only published options take values; the others stay at -1.
                if (rs.viewOptions[i].load(std::memory_order_relaxed) >= 0)
                    rs.viewOptions[i].store(sanitizeViewOption(rs, i, p.value), std::memory_order_relaxed);
            } else if (p.parameterAddress > std::numeric_limits<uint32_t>::max()) {
                // No row has such an address; cut to 32 bits it would change another one.
            } else if (p.eventType == au::AURenderEventParameter) {
                rs.kernel.setParameter(uint32_t(p.parameterAddress), p.value);
            } else {
                rs.kernel.rampParameter(uint32_t(p.parameterAddress), p.value, p.rampDurationSampleFrames);
            }
            break;
        }
        case au::AURenderEventMIDI:
            if constexpr (Traits::kHostTransport) {
                const au::AUMIDIEvent& m = e.MIDI;
                if (m.length == 0) break;
                // Stamped with the host time of the event's own sample, not of the buffer start,
                // so clock spacing does not depend on the buffer size.
                qel_beat_clock_midi1(&rs.clock, &rs.beat, m.data, m.length,
                                     slicer.hostSecondsAt(m.eventSampleTime));
            }
            break;
        case au::AURenderEventMIDIEventList:
            if constexpr (Traits::kHostTransport) {
                const au::AUMIDIEventList& l = e.MIDIEventsList;
                const double t = slicer.hostSecondsAt(l.eventSampleTime);
                // The messages of one list share one time stamp. The first word is enough, since
                // MIDI clock, start and stop fit in a single 32-bit packet word.
                au::forEachUmpMessage(l.eventList, [&](const uint32_t* w, uint32_t) {
                    qel_beat_clock_ump(&rs.clock, &rs.beat, w[0], t);
                });
            }
            break;
        default:
            break;
    }
}

// Writes the host slot on each call, even without a musical context; the reading is then marked
// unusable, so readers do not go on with an old position.
template <class Traits>
void EffectAudioUnit<Traits>::publishTransport(RenderState& rs, double hostSeconds) {
    double tempo = 0, numerator = 0, beat = 0, downbeat = 0;
    int64_t denominator = 0, toNextBeat = 0;
    bool usable = false;
    int32_t playing = 0;
    if (rs.musicalContext &&
        rs.musicalContext(&tempo, &numerator, &denominator, &beat, &toNextBeat, &downbeat)) {
        usable = true;
        // A host that gives a musical context but no transport state counts as playing; the moving
        // flag decides whenever it can be read.
        playing = 1;
        uint32_t flags = 0;
        double samplePos = 0, cycleStart = 0, cycleEnd = 0;
        if (rs.transportState && rs.transportState(&flags, &samplePos, &cycleStart, &cycleEnd))
            playing = (flags & au::AUHostTransportStateMoving) ? 1 : 0;
    }
    qel_beat_write_slot(&rs.beat.host,
                        qel_beat_host_reading(usable, playing != 0, tempo, numerator, denominator,
                                              beat, downbeat, hostSeconds));
}

// --- Presets ---

template <class Traits>
void EffectAudioUnit<Traits>::setCurrentPreset(au::AUPresetRef preset) {
    if (!preset) return;
    auto tree = parameterTree();
    // Numbers from 0 up are factory presets, negative ones are user presets from the store.
    if (preset->number >= 0) {
        const auto& table = Traits::factoryPresetTable();
        if (size_t(preset->number) >= table.size() || size_t(preset->number) >= factoryPresets_.size())
            return;
        for (const auto& p : tree->allParameters()) {
            const KMParamInfo* row = Traits::paramForAddress(uint32_t(p->address()));
            if (row && !isViewOptionAddress(p->address())) {
                // Defaults are written first and the preset's own values after this loop; in the
                // reverse order the defaults would wipe them out.
                if (!Traits::keepOnFactoryPreset(row->address)) p->setValue(row->defaultValue);
            } else if constexpr (Traits::kFactoryPresetTouchesViewOptions) {
                // Writes the value it already has: the setting stays, but the write still passes
                // through the tree's observers.
                p->setValue(p->value());
            }
        }
        // Entries whose address is not in the tree are skipped; if an address occurs twice, the
        // later entry wins.
        for (const PresetValue& v : table[size_t(preset->number)].values)
            if (auto p = tree->parameterWithAddress(v.address)) p->setValue(v.value);
        // Stores the unit's own preset object, so the name comes from the table even if the caller
        // passed a different one with the same number.
        storeCurrentPreset(factoryPresets_[size_t(preset->number)]);
        return;
    }
    for (const auto& u : userPresets()) {
        if (u->number != preset->number) continue;
        au::AUError err;
        auto state = presetState(*u, &err);
        if (!state) {
            // Keep the preset that is really loaded as the current one.
            log_.error("user preset %lld \"%s\" could not be loaded: %s",
                       static_cast<long long>(u->number), u->name.c_str(), err.description.c_str());
            return;
        }
        // Keeps setFullState from restoring the preset named inside the saved state, which may
        // differ from the one just chosen; that one is stored below.
        applyingUserPreset_ = true;
        setFullState(*state);
        applyingUserPreset_ = false;
        storeCurrentPreset(preset);
        return;
    }
    log_.error("user preset %lld \"%s\" is not in the store", static_cast<long long>(preset->number),
               preset->name.c_str());
}

// --- State ---

template <class Traits>
au::PlistDictionary EffectAudioUnit<Traits>::fullState() const {
    au::PlistDictionary state = AUAudioUnit::fullState();
    au::PlistDictionary params;
    for (const auto& p : parameterTree()->allParameters()) {
        const KMParamInfo* row = Traits::paramForAddress(uint32_t(p->address()));
        // View options are saved whatever the table says; table rows marked as not in presets are
        // left out.
        if (row && !isViewOptionAddress(p->address()) && !row->inPresets) continue;
        params[addressKey(p->address())] = double(p->value());
    }
    state[kStateParameters] = std::move(params);
    if (auto preset = currentPreset()) {
        state[kStatePresetNumber] = preset->number;
        state[kStatePresetName] = preset->name;
    }
    return state;
}

template <class Traits>
void EffectAudioUnit<Traits>::setFullState(const au::PlistDictionary& state) {
    applyFullState(state);
    // Runs after the parameters are applied, and is skipped for a user preset, where
    // setCurrentPreset records the choice itself.
    if (!applyingUserPreset_) restorePresetFromState(state);
}

template <class Traits>
void EffectAudioUnit<Traits>::applyFullState(const au::PlistDictionary& state) {
    AUAudioUnit::setFullState(state);
    auto it = state.find(kStateParameters);
    // A state without a parameter dictionary leaves the parameter values as they are.
    if (it == state.end() || !it->second.isDictionary()) return;
    const au::PlistValue& params = it->second;
    for (const auto& p : parameterTree()->allParameters()) {
        uint64_t a = p->address();
        const KMParamInfo* row = isViewOptionAddress(a) ? nullptr : Traits::paramForAddress(uint32_t(a));
        if (row && !row->inPresets) {
            // A value saved for such a row is ignored; the row returns to its default unless the
            // plug-in asks to keep it.
            if (!Traits::keepOnStateLoad(row->address)) p->setValue(row->defaultValue);
            continue;
        }
        const au::PlistValue& v = params[addressKey(a)];
        // A missing or non-numeric entry keeps the parameter's present value, so a state with
        // fewer parameters still loads.
        if (!v.isNumber()) continue;
        double d = v.toDouble();
        if (isViewOptionAddress(a)) {
            // Saved view options are only trusted inside their range: the views turn them into
            // menu indices.
            const EffectViewOptionRow* r = viewOptionRow(a);
            if (!r) continue;
            size_t i = a - kViewOptionFirst;
            // NaN needs its own test because std::clamp would hand it through. For an option with
            // a top of 2, a saved 7 becomes 2 and a saved -1 becomes 0.
            d = std::isnan(d) ? r->defaultValue : std::clamp(d, 0.0, double(rs_.viewOptionMax[i]));
        }
        p->setValue(au::AUValue(d));
    }
}

}  // namespace ostrel::effects
