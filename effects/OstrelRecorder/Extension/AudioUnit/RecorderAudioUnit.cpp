/*
 * Passes the host's audio through unchanged, hands the same blocks to a recorder engine, and keeps
 * a shared beat state fed from the host's transport and from MIDI clock. Parameters live in two
 * places, the engine and four atomics held by the unit, and the tree's callbacks choose between
 * them by address. Allocation has to come before rendering: it takes the host's callbacks, sizes
 * the input buffers and configures the engine, and the render block refuses to run without it. A
 * recording problem never makes allocation fail; it is kept as a text that the status reading
 * shows. Finished takes are reported from another thread and moved to the main queue.
 */
#include "RecorderAudioUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "HostTime.h"
#include "Log.h"
#include "MainQueue.h"
#include "RecorderFolders.h"

namespace ostrel::recorder {

namespace fs = std::filesystem;
using namespace ostrel::au;

const AudioComponentDescription RecorderAudioUnit::kComponent{kAudioUnitType_Effect, fourCC("OstR"), fourCC("Ostl"),
                                                              0, 0};

namespace {

// The plug-in logs under the application's subsystem.
const ostrel::log::Logger kLog("org.ostrel.recorder", "RecorderAudioUnit");

// fullState writes these keys and setFullState reads them, so changing one makes saved sessions
// lose that part of their state.
constexpr const char* kStateParameters = kAUStateParameters;
constexpr const char* kStatePresetNumber = kAUStatePresetNumber;
constexpr const char* kStatePresetName = kAUStatePresetName;

constexpr uint32_t kFlags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

// A choice shown as an indexed parameter running from 0 to max, so max must be one less than the
// number of values. History has four texts and max 3; its initial 2 selects "10 s".
struct ViewOptionRow {
    uint64_t address;
    const char* identifier;
    const char* name;
    float max;
    float initial;
    std::vector<std::string> values;
};
// The addresses are repeated in the switches of buildParameterTree and viewOption. A row added
// here without a case there would be sent to the engine as one of its own parameters. They must
// also stay clear of the engine's rows, whose row number is their address.
const ViewOptionRow kViewOptions[] = {
    {901, "viewHistory", "History", 3, 2, {"2 s", "5 s", "10 s", "20 s"}},
    {904, "viewFrameRate", "Frame Rate", 1, 0, {"Full", "Economy (60 Hz)"}},
    {911, "viewBeatGrid", "Grid", 3, 0, {"Auto", "Bars", "Beats", "Off"}},
    {912, "viewBeatSource", "Grid Source", 2, 0, {"Auto", "Host", "MIDI Clock"}},
};

// The unit later selects how a value without texts of its own is printed. An unknown kind becomes
// indexed, which then prints as a plain number with two decimals.
AudioUnitParameterUnit unitForKind(int32_t kind) {
    switch (kind) {
        case 0: return kAudioUnitParameterUnit_Decibels;
        case 1: return kAudioUnitParameterUnit_Seconds;
        case 2: return kAudioUnitParameterUnit_Boolean;
        default: return kAudioUnitParameterUnit_Indexed;
    }
}

// The format must hold exactly one conversion that takes a double. Results longer than 47
// characters are cut.
std::string format(const char* fmt, double v) {
    char text[48];
    std::snprintf(text, sizeof text, fmt, v);
    return text;
}

// Copies `label` into the 48-byte track label: when it does not fit with its terminator it is
// cut at the last whole UTF-8 character that does.
void copyLabel(const std::string& label, char (&out)[48]) {
    // One byte is kept for the terminator, so at most 47 are copied. If a two-byte character lies
    // at bytes 46 and 47, label[47] is a continuation byte, n steps back to 46, and the character
    // is left out whole.
    size_t n = std::min(label.size(), sizeof out - 1);
    if (n < label.size())
        while (n > 0 && (static_cast<unsigned char>(label[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, label.data(), n);
    out[n] = '\0';
}

// Makes `directory` and proves that a file can be created in it. Empty on success, else why not.
std::string prepareFolder(const std::string& directory) {
    // The error-code overloads report failure as a value, so a bad folder ends as a reason text
    // and not as an exception during allocation.
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) return ec.message();
    if (!fs::is_directory(directory, ec)) return "not a folder";
    char probe[4096];
    std::snprintf(probe, sizeof probe, "%s/.write-probe-XXXXXX", directory.c_str());
    // Creating a real file also catches a read-only volume, which a look at the permission bits
    // could miss. mkstemp picks a unique name, so several plug-in instances can probe the same
    // folder at once.
    int fd = ::mkstemp(probe);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe);
    return {};
}

// The host's musical context and transport as one reading of the `host` slot.
QelBeatTransport hostReading(const AUHostMusicalContextBlock& context, const AUHostTransportStateBlock& transport,
                             double hostSeconds) {
    double tempo = 0, numerator = 0, beat = 0, downbeat = 0;
    int64_t denominator = 0, toNextBeat = 0;
    // Both stay false when the host gives no context callback or the callback declines. The
    // transport is asked only after the context has answered, so no answer also means not playing.
    bool answered = false, playing = false;
    if (context && context(&tempo, &numerator, &denominator, &beat, &toNextBeat, &downbeat)) {
        answered = true;
        uint32_t flags = 0;
        double position = 0, cycleStart = 0, cycleEnd = 0;
        // Playing unless a transport callback says it stands still.
        playing = !transport || !transport(&flags, &position, &cycleStart, &cycleEnd) ||
                  (flags & AUHostTransportStateMoving);
    }
    return qel_beat_host_reading(answered, playing, tempo, numerator, denominator, beat, downbeat,
                                 hostSeconds);
}

}  // namespace

// The engine must exist before the parameter tree is built, because the tree's callbacks capture
// its pointer and setting the initial values already uses it.
RecorderAudioUnit::RecorderAudioUnit(const AudioComponentDescription& description, uint32_t options)
    : AUAudioUnit(description, options) {
    recorder_ = KRRecorderCreate();
    KRRecorderSetTakeFinished(recorder_, &RecorderAudioUnit::onTakeFinished, this);

    // The same indices as the initial values in the view option table, in place until
    // buildParameterTree sets them through the tree.
    history_.exchange(2);
    frameRate_.exchange(0);
    grid_[0].exchange(0);
    grid_[1].exchange(0);

    clock_ = QelBeatClock{};
    clock_.ticks = -1;
    // Matches the rate the busses are created with, until allocation takes the real one from the
    // output bus.
    sampleRate_ = 44100;

    busses_ = AUBusPair(this, AUAudioFormat::standard(44100, 2), 2);

    setMaximumFramesToRender(4096);
    buildParameterTree();

    // The preset's number is its index in this list; setCurrentPreset relies on that when it looks
    // one up.
    for (int32_t i = 0; i < KRFactoryPresetCount(); ++i)
        factoryPresets_.push_back(AUAudioUnitPreset::make(i, KRFactoryPresetName(uint32_t(i))));
    // The engine's defaults already are the first preset's values.
    if (!factoryPresets_.empty()) storeCurrentPreset(factoryPresets_.front());
}

RecorderAudioUnit::~RecorderAudioUnit() {
    // Finishes a running take; its notice finds the unit gone and goes nowhere.
    KRRecorderDestroy(recorder_);
}

void RecorderAudioUnit::buildParameterTree() {
    std::vector<std::shared_ptr<AUParameterNode>> nodes;
    std::vector<std::pair<std::shared_ptr<AUParameter>, float>> initial;
    // KRParamFormat is itself the last row, so the bound is inclusive. The row number also becomes
    // the parameter's address, which the callbacks below hand straight back to the engine.
    for (uint32_t row = 0; row <= KRParamFormat; ++row) {
        const KRParamInfo* info = KRParamInfoAt(row);
        std::vector<std::string> values;
        for (int32_t k = 0; k < info->valueCount; ++k) values.emplace_back(info->valueStrings[k]);
        auto p = AUParameterTree::createParameter(info->key, info->name, row, info->minValue, info->maxValue,
                                                  unitForKind(info->kind), "", kFlags, std::move(values));
        initial.emplace_back(p, info->defaultValue);
        nodes.push_back(p);
    }
    for (const auto& v : kViewOptions) {
        auto p = AUParameterTree::createParameter(v.identifier, v.name, v.address, 0, v.max,
                                                  kAudioUnitParameterUnit_Indexed, "", kFlags, v.values);
        initial.emplace_back(p, v.initial);
        nodes.push_back(p);
    }
    auto tree = AUParameterTree::createTree(std::move(nodes));

    // The callbacks capture plain pointers and no owning reference, so the tree does not keep its
    // unit alive. They are valid only as long as the unit and its engine exist.
    KRRecorder* engine = recorder_;
    std::atomic<float>* history = &history_;
    std::atomic<float>* frameRate = &frameRate_;
    std::atomic<float>* grid = grid_;
    // Null means that the address belongs to the engine. The observer and the provider share this
    // one test, so a value is read back from where it was written.
    auto option = [history, frameRate, grid](uint64_t address) -> std::atomic<float>* {
        switch (address) {
            case 901: return history;
            case 904: return frameRate;
            case 911: return &grid[0];
            case 912: return &grid[1];
            default: return nullptr;
        }
    };
    // Engine parameters are passed on as they come; only the view options are held to their range
    // here.
    tree->setImplementorValueObserver([engine, option](AUParameter& p, AUValue value) {
        if (auto* o = option(p.address())) {
            // A view option indexes the panel's choices: a state from elsewhere must not hand
            // it a value outside them.
            o->exchange(heldToRange(value, p.minValue(), p.maxValue(), o->load()));
        } else
            KRRecorderSetParam(engine, uint32_t(p.address()), value);
    });
    tree->setImplementorValueProvider([engine, option](const AUParameter& p) -> AUValue {
        // An option is a single value that announces no other data, so relaxed ordering is enough.
        if (auto* o = option(p.address())) return o->load(std::memory_order_relaxed);
        return KRRecorderGetParam(engine, uint32_t(p.address()));
    });
    // A null value pointer asks for the text of the parameter's current value.
    tree->setImplementorStringFromValueCallback([](const AUParameter& p, const AUValue* given) -> std::string {
        const float v = given ? *given : p.value();
        const auto& strings = p.valueStrings();
        if (!strings.empty()) {
            // lroundf of a NaN or a huge value is undefined; such values take the nearest end.
            long i = std::isfinite(v) ? std::lround(std::clamp(v, -1e6f, 1e6f)) : 0;
            // With the four History texts, 2.6 rounds to 3 and gives "20 s", 7 is held to 3, and
            // -2 is held to 0.
            i = std::clamp<long>(i, 0, long(strings.size()) - 1);
            return strings[size_t(i)];
        }
        switch (p.unit()) {
            case kAudioUnitParameterUnit_Boolean: return v >= 0.5f ? "On" : "Off";
            // The test is made before rounding: 9.97 still takes the one-decimal form and reads
            // "10.0 s", while 12.4 reads "12 s".
            case kAudioUnitParameterUnit_Seconds: return format(v < 10 ? "%.1f s" : "%.0f s", v);
            case kAudioUnitParameterUnit_Decibels: return format("%.0f dB", v);
            default: return format("%.2f", v);
        }
    });
    setParameterTree(tree);
    // Set last, once the observer is installed, so that the defaults reach the engine and the
    // atomics and not just the tree.
    for (auto& [p, v] : initial) p->setValue(v);
}

// Reads the atomics without going through the tree. The options' values start at 0, so -1 can only
// mean an address that is not a view option.
float RecorderAudioUnit::viewOption(uint64_t address) const {
    switch (address) {
        case 901: return history_.load(std::memory_order_relaxed);
        case 904: return frameRate_.load(std::memory_order_relaxed);
        case 911: return grid_[0].load(std::memory_order_relaxed);
        case 912: return grid_[1].load(std::memory_order_relaxed);
        default: return -1;
    }
}

// An unnamed track still gets a label, so neither the track spec nor the source text ends up
// blank.
std::string RecorderAudioUnit::trackLabel() const { return contextName().empty() ? "Track" : contextName(); }

// The group's folder comes first, the user's documents second. No value means that neither was
// found, and allocation then goes on without recording. Whether the folder can be written is
// tested separately by prepareFolder.
std::optional<std::string> RecorderAudioUnit::recordingsDirectory() {
    if (auto group = groupRecordingsDirectory(kOstrelMusicAppGroup)) return group->string();
    if (auto documents = userDocumentsDirectory()) return (*documents / "Recordings").string();
    return std::nullopt;
}

// --- Presets and state ---

void RecorderAudioUnit::setCurrentPreset(AUPresetRef preset) {
    // Clearing the preset only forgets which one is current; the parameter values stay as they
    // are.
    if (!preset) {
        storeCurrentPreset(nullptr);
        return;
    }
    auto tree = parameterTree();
    // Numbers from 0 up are factory presets, negative ones are the user's. A factory number past
    // the end changes nothing.
    if (preset->number >= 0) {
        if (preset->number >= KRFactoryPresetCount()) return;
        for (uint32_t field = 0; field <= 6; ++field) {
            const float v = KRFactoryPresetValue(uint32_t(preset->number), field);
            // NaN marks a field the preset does not set, so that parameter keeps its present
            // value.
            if (std::isnan(v)) continue;
            if (auto p = tree->parameterWithAddress(field)) p->setValue(v);
        }
        // Keeps the unit's own preset object and not the caller's, so the name is the engine's
        // even if the caller filled in only the number.
        storeCurrentPreset(factoryPresets_[size_t(preset->number)]);
        return;
    }
    for (const auto& p : userPresets()) {
        if (p->number != preset->number) continue;
        AUError error;
        auto state = presetState(*p, &error);
        if (!state) {
            kLog.error("User preset \"%s\" could not be read: %s", p->name.c_str(), error.description.c_str());
            return;
        }
        setFullState(*state);
        // Stored after setFullState, because that call may make the number and name found inside
        // the saved state current.
        storeCurrentPreset(preset);
        return;
    }
}

// Extends the base class's state. Entries are keyed by parameter address, so the view options are
// saved along with the engine's parameters.
PlistDictionary RecorderAudioUnit::fullState() const {
    PlistDictionary state = AUAudioUnit::fullState();
    PlistDictionary parameters;
    for (const auto& p : parameterTree()->allParameters()) parameters[parameterStateKey(p->address())] = double(p->value());
    state[kStateParameters] = std::move(parameters);
    if (auto preset = currentPreset()) {
        state[kStatePresetNumber] = int64_t(preset->number);
        state[kStatePresetName] = preset->name;
    }
    return state;
}

void RecorderAudioUnit::setFullState(const PlistDictionary& state) {
    // The matching did-change call comes after the last parameter is set, so whoever acts on it
    // finds the whole state in place. Parameters that are absent or not numeric keep their values.
    willChangeValueForKey(kAUKeyAllParameterValues);
    auto parameters = state.find(kStateParameters);
    if (parameters != state.end() && parameters->second.isDictionary()) {
        const PlistDictionary& values = parameters->second.dictionary();
        for (const auto& p : parameterTree()->allParameters()) {
            auto v = values.find(parameterStateKey(p->address()));
            if (v != values.end() && v->second.isNumber()) p->setValue(float(v->second.toDouble()));
        }
    }
    didChangeValueForKey(kAUKeyAllParameterValues);
    // Both entries are needed to restore the preset. It is only stored, not passed to
    // setCurrentPreset, which would load the preset's values over the ones just restored.
    auto number = state.find(kStatePresetNumber);
    auto name = state.find(kStatePresetName);
    if (number != state.end() && number->second.isNumber() && name != state.end() && name->second.isString())
        storeCurrentPreset(AUAudioUnitPreset::make(number->second.toInteger(), name->second.string()));
}

// --- Render resources ---

bool RecorderAudioUnit::allocateRenderResources(AUError* error) {
    // The render block copies input channel i to output channel i without mixing, so differing
    // counts cannot be served.
    if (busses_.output->format().channelCount != busses_.input->format().channelCount) {
        setRenderResourcesAllocated(false);
        return setError(error, kAudioUnitErr_FailedInitialization,
                        "the input and output busses must have the same channel count");
    }
    if (!AUAudioUnit::allocateRenderResources(error)) return false;
    // The render block reads these members through pointers, so they are filled before rendering
    // starts and cleared again on deallocation.
    musicalContext_ = musicalContextBlock();
    transportState_ = transportStateBlock();
    const double rate = busses_.output->format().sampleRate;
    sampleRate_ = rate > 0 ? rate : 44100;
    // Starts the MIDI clock afresh, as in the constructor, so that ticks from an earlier run do
    // not carry over.
    clock_ = QelBeatClock{};
    clock_.ticks = -1;

    // The render block has room for two channel pointers, so the count is capped here.
    rb_.channels = std::min<uint32_t>(busses_.input->format().channelCount, 2);
    rb_.input.allocate(AUAudioFormat::standard(rate, rb_.channels), maximumFramesToRender());

    const std::string label = trackLabel();
    KRTrackSpec track{};
    track.firstChannel = 0;
    // One track covers all recorded channels: a mono bus gives a one-channel track, a stereo bus a
    // two-channel one.
    track.channelCount = int32_t(rb_.channels);
    copyLabel(label, track.label);
    const std::string source = "Plug-in · " + label;

    // The engine makes a missing folder but cannot say when it is unusable; a take would then
    // fail only when it starts. Check first, and record nothing rather than look armed.
    std::string directory;
    auto folder = recordingsDirectory();
    if (!folder) {
        recordingStatus_ = "No recordings folder: nothing is recorded";
        kLog.error("No recordings folder (no data or documents folder): audio passes, nothing is recorded");
    } else if (std::string why = prepareFolder(*folder); !why.empty()) {
        // The status gets a short sentence for the user, while the log gets the path and the
        // system's reason.
        recordingStatus_ = "The recordings folder cannot be written: nothing is recorded";
        kLog.error("Recordings folder %s cannot be written (%s): audio passes, nothing is recorded", folder->c_str(),
                   why.c_str());
    } else {
        // Removes the message of an earlier allocation, which readStatus could otherwise go on
        // showing.
        recordingStatus_.clear();
        directory = *folder;
    }
    const int32_t configured = KRRecorderConfigure(recorder_, rate, int32_t(rb_.channels), &track, 1,
                                                   directory.c_str(), source.c_str());
    reportedOverruns_ = 0;  // Configure starts the engine's count anew
    canRecord_ = configured == 0;
    // Without a usable folder the status already names the more exact cause, so it is not
    // overwritten here.
    if (!directory.empty() && !canRecord_) {
        // Zero-filled so that it reads as empty if the engine gives no reason; the log line then
        // leaves out the separator too.
        char why[200] = {};
        KRRecorderLastError(recorder_, why, sizeof why);
        recordingStatus_ = "The recorder could not start: nothing is recorded";
        kLog.error("The recorder engine refused its configuration (%d%s%s): audio passes, nothing is recorded",
                   int(configured), why[0] ? ", " : "", why);
    }
    return true;  // audio passes whatever the engine answered
}

void RecorderAudioUnit::deallocateRenderResources() {
    // Stopping comes first so that blocks dropped up to the very end of the take are in the count
    // reported next.
    KRRecorderStop(recorder_);
    reportOverruns();
    rb_.input.deallocate();
    canRecord_ = false;
    musicalContext_ = nullptr;
    transportState_ = nullptr;
    AUAudioUnit::deallocateRenderResources();
}

void RecorderAudioUnit::setRenderingOffline(bool offline) {
    AUAudioUnit::setRenderingOffline(offline);
    // An offline render has no deadline and can afford to wait. In real time the wait is zero,
    // because blocking the audio thread would cause dropouts.
    KRRecorderSetOfflineWait(recorder_, offline ? kOfflineWaitSeconds : 0.0);
}

void RecorderAudioUnit::readStatus(KRStatus* status) const {
    KRRecorderReadStatus(recorder_, status);
    // The unit's own failure outranks whatever the engine reports and forces the state to 0.
    // Dropped blocks are mentioned only when the error text is still empty, so they do not hide an
    // engine error.
    if (!canRecord_ && !recordingStatus_.empty()) {
        status->state = 0;
        std::snprintf(status->error, sizeof status->error, "%s", recordingStatus_.c_str());
    } else if (status->overruns > 0 && status->error[0] == '\0') {
        std::snprintf(status->error, sizeof status->error, "%lld %s of audio dropped: writing did not keep up",
                      static_cast<long long>(status->overruns), status->overruns == 1 ? "block" : "blocks");
    }
}

// Logs only what was added since the last report: with 3 already reported and 5 counted, it logs 2
// and remembers 5. Repeated calls without new drops stay silent.
void RecorderAudioUnit::reportOverruns() {
    const int64_t overruns = KRRecorderOverruns(recorder_);
    if (overruns <= reportedOverruns_) return;
    const int64_t dropped = overruns - reportedOverruns_;
    kLog.error("%lld %s of audio dropped: writing did not keep up, the recording has gaps",
               static_cast<long long>(dropped), dropped == 1 ? "block" : "blocks");
    reportedOverruns_ = overruns;
}

// --- Take finished ---

void RecorderAudioUnit::onTakeFinished(void* context, const char* folder) {
    // Writer thread (or the thread stopping the engine). The unit may be on its way out; hold it
    // only weakly until the main queue runs the notice.
    auto* unit = static_cast<RecorderAudioUnit*>(context);
    std::weak_ptr<AUAudioUnit> weak = unit->weak_from_this();
    // The path is copied because the queued block runs after this callback has returned, when the
    // engine's pointer may no longer hold. Null becomes an empty path.
    std::string path = folder ? folder : "";
    ostrel::platform::mainQueue().async([weak, path = std::move(path)] {
        auto strong = weak.lock();
        if (!strong) return;
        auto* self = static_cast<RecorderAudioUnit*>(strong.get());
        kLog.info("Take finished: %s", path.c_str());
        self->reportOverruns();
        if (self->takeFinished_) self->takeFinished_(path);
    });
}

// --- Render ---

AUInternalRenderBlock RecorderAudioUnit::internalRenderBlock() {
    // The host may fetch this block before allocation and keep it. Pointers to the members let it
    // see the callbacks, rate and buffers that a later allocation puts there, where copies would
    // go stale.
    RenderBuffers* rb = &rb_;
    QelBeatShared* beat = &beat_;
    QelBeatClock* clock = &clock_;
    const double* sampleRate = &sampleRate_;
    const AUHostMusicalContextBlock* musicalContext = &musicalContext_;
    const AUHostTransportStateBlock* transportState = &transportState_;
    KRRecorder* engine = recorder_;
    return [rb, beat, clock, sampleRate, musicalContext, transportState, engine](
               AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp, AUAudioFrameCount frames, int64_t,
               AudioBufferList* output, const AURenderEvent* event,
               const AURenderPullInputBlock& pullInput) -> OSStatus {
        AURenderInput& input = rb->input;
        if (!input.allocated() || !pullInput) return kAudioUnitErr_Uninitialized;
        // The input buffers were sized for this many frames, so a longer call is turned away
        // before the pull.
        if (frames > input.maxFrames()) return kAudioUnitErr_TooManyFramesToProcess;

        AudioUnitRenderActionFlags pullFlags = 0;
        // Used when the host passes no timestamp; its flags are zero, so none of its time fields
        // is marked valid.
        static const AudioTimeStamp kNoTime{};
        const AudioTimeStamp& ts = timestamp ? *timestamp : kNoTime;
        // A failed pull ends the call here, so the recorder is not given a block without valid
        // input.
        if (OSStatus status = input.pull(pullInput, &ts, frames, &pullFlags); status != noErr) return status;
        const AudioBufferList& in = *input.list();

        // Pass through, in place where the host lets us.
        const uint32_t outCount = output ? std::min(rb->channels, output->numberBuffers) : 0;
        serveOutputInPlace(output, in, outCount, frames);
        // Where the output already points at the input there is nothing to copy, and memcpy does
        // not allow overlapping memory.
        for (uint32_t i = 0; i < outCount; ++i)
            if (output->buffers[i].data != in.buffers[i].data)
                std::memcpy(output->buffers[i].data, in.buffers[i].data, size_t(frames) * sizeof(float));

        // A mono unit has no second buffer, so its second pointer is null and the channel count
        // below tells the engine to expect one.
        const float* channels[2] = {static_cast<const float*>(in.buffers[0].data),
                                    rb->channels > 1 ? static_cast<const float*>(in.buffers[1].data) : nullptr};
        KRRecorderPush(engine, channels, int32_t(std::min<uint32_t>(rb->channels, 2)), int32_t(frames));

        const AURenderSlicer slicer(&ts, frames, *sampleRate);
        // Written on every successful call, even when the host gives no musical context, so an old
        // reading does not outlive a host that stopped answering.
        qel_beat_write_slot(&beat->host, hostReading(*musicalContext, *transportState, slicer.hostSeconds()));

        // Every event of the call, at its own time (a sample time no frame count holds counts as
        // the call's own position). The audio is not cut at them: nothing here changes it.
        for (; event; event = event->head.next) {
            // Converts the event's sample time to host seconds, the same time base as the host
            // reading above, so the two beat sources can be compared.
            const double seconds = slicer.hostSecondsAt(event->head.eventSampleTime);
            if (event->head.eventType == AURenderEventMIDI) {
                const AUMIDIEvent& m = event->MIDI;
                qel_beat_clock_midi1(clock, beat, m.data, m.length, seconds);
            } else if (event->head.eventType == AURenderEventMIDIEventList) {
                forEachUmpMessage(event->MIDIEventsList.eventList, [&](const uint32_t* w, uint32_t) {
                    // The first word is enough: MIDI clock, start, continue and stop are system
                    // messages, which fit in a single 32-bit word in the Universal MIDI Packet
                    // format.
                    qel_beat_clock_ump(clock, beat, w[0], seconds);
                });
            }
            // Parameter and ramp events are not applied: the recorder's parameters change
            // through the tree only.
        }
        return noErr;
    };
}

}  // namespace ostrel::recorder
