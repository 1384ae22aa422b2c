// The model's input side: devices, channel names, tracks, the audio session and the engine's
// configuration.
#include <algorithm>

#include "RecorderModel.h"
#include "UserDefaults.h"

namespace ostrel::recorder {
namespace {

// Settles which devices feed the recorder and which channels become tracks, then hands both to the
// engine. A change made by the user takes one path: update the member, store it in the defaults,
// announce it with changed(), then call reopen(), which restarts a running input or does the
// smaller job the closed case needs. Track labels are worked out from the channel names on
// request, so configureRecorder passes the names as they stand at that moment.
constexpr int kMaxDevices = 16;

// Text of blanks only gives an empty string. Otherwise, in "  Vox L " the first kept index is 2
// and the last is 6, so 5 characters remain: "Vox L".
std::string trimmed(const std::string& s) {
    const char* blanks = " \t\n\r\v\f";
    const size_t from = s.find_first_not_of(blanks);
    if (from == std::string::npos) return {};
    return s.substr(from, s.find_last_not_of(blanks) - from + 1);
}

}  // namespace

void RecorderModel::configureSession() {
    // A failure is stored for the note line, not returned, so callers carry on to open the input.
    if (auto error = input().configureSession()) engineError_ = "Audio session: " + *error;
    // The callers put the device names here.
    inputName_ = kDefaultInputName;
}

void RecorderModel::refreshMacDevices() {
    macDevices_ = input().devices(kMaxDevices);
    if (macDevices_.size() > size_t(kMaxDevices)) macDevices_.resize(kMaxDevices);
    // The dummy driver's own capture ports hold only silence: the demo tone is the input then.
    const bool demoPresent = std::any_of(macDevices_.begin(), macDevices_.end(),
                                         [&](const MacInputDevice& d) { return d.uid == env_.demoInput; });
    // Both conditions matter: if the demo device were not in the list, the loop would clear every
    // default flag and leave no default input.
    if (!env_.demoInput.empty() && demoPresent)
        for (MacInputDevice& d : macDevices_) d.isDefault = d.uid == env_.demoInput;
}

std::vector<MacInputDevice> RecorderModel::macActiveDevices() const { return activeDevices(macDevices_, macSelected_); }

std::vector<std::string> RecorderModel::macChannelNames() {
    return channelLabels(macActiveDevices(),
                         [this](const std::string& uid, int channel) { return input().channelName(uid, channel); });
}

// The old error is cleared before configureSession, which may set a new one; clearing it later
// would wipe out the fresh message.
void RecorderModel::reopenInput() {
    stopEngine();
    engineError_.reset();  // each new try starts without the last one's error
    configureSession();
    startMacInput();
}

// The closure runs before this returns or not at all, so callers may capture the model by plain
// reference.
void RecorderModel::reopen(const std::function<void()>& closed) {
    if (running_)
        reopenInput();
    else
        closed();
}

void RecorderModel::toggleMacDevice(const MacInputDevice& device) {
    std::vector<std::string> current;
    for (const MacInputDevice& d : macActiveDevices()) current.push_back(d.uid);
    auto next = toggledDevices(current, device.uid);
    if (!next) return;  // the last input stays
    // Must be set before reopen(), since macActiveDevices works out the devices from this list.
    macSelected_ = std::move(*next);
    defaults_.setStringArray("inputDevices", macSelected_);
    changed();
    reopen([this] { probe(); });
}

std::string RecorderModel::inputSummary() const {
    return recorder::inputSummary(inputChannels_, inputName_, sampleRate_);
}

std::string RecorderModel::channelName(int channel) const { return recorder::channelName(channelNames_, channel); }

std::string RecorderModel::label(const TrackChoice& track) const { return trackLabel(track, channelNames_); }

std::vector<std::string> RecorderModel::trackLabels() const {
    std::vector<std::string> labels;
    for (const TrackChoice& t : tracks_) labels.push_back(label(t));
    return labels;
}

bool RecorderModel::isSelected(const TrackChoice& choice) const { return hasTrack(tracks_, choice); }

void RecorderModel::toggle(const TrackChoice& choice) {
    tracks_ = toggledTracks(tracks_, choice);
    saveTracks();
    changed();
    reopen([this] {
        configureRecorder();
        redraw();
    });
}

void RecorderModel::askTrackNames(RecorderPresenter* view) {
    if (tracks_.empty()) return;
    // Holding the lock for the whole call keeps the panel's view alive while the raw pointer is
    // used.
    const auto held = panelView_.lock();
    RecorderPresenter* presenter = view ? view : held.get();
    if (!presenter) return;
    std::vector<TrackNameField> fields;
    // The placeholder comes from a copy of the track without its name, so the field shows the
    // label that clearing it would bring back.
    for (const TrackChoice& t : tracks_)
        fields.push_back({label(TrackChoice{t.first, t.count, std::nullopt}), t.name.value_or("")});
    std::weak_ptr<RecorderModel*> weak = self_;
    presenter->presentTrackNames(std::move(fields), [weak](std::vector<std::string> texts) {
        auto s = weak.lock();
        if (!s) return;
        RecorderModel& m = **s;
        // Stops at the shorter of the two lists, so neither index can run past its end.
        for (size_t i = 0; i < texts.size() && i < m.tracks_.size(); ++i) {
            std::string name = trimmed(texts[i]);
            m.tracks_[i].name = name.empty() ? std::nullopt : std::optional<std::string>(std::move(name));
        }
        m.saveTracks();
        m.changed();
        m.reopen([&m] {
            m.configureRecorder();
            m.redraw();
        });
    });
}

void RecorderModel::saveTracks() { defaults_.setData("tracks", encodeTracks(tracks_)); }

void RecorderModel::fitTracks() {
    // The last argument says only whether tracks were ever saved, which saveTracks makes true from
    // the first toggle or rename on.
    tracks_ = fittedTracks(tracks_, inputChannels_, defaults_.dataForKey("tracks").has_value());
}

void RecorderModel::configureRecorder() {
    // trackLabels gives one label per track in the order of tracks_, so the two lists match by
    // index.
    const std::vector<KRTrackSpec> specs = trackSpecs(tracks_, trackLabels());
    // The result is not used: the engine keeps its error for the note line.
    (void)KRRecorderConfigure(recorder_, sampleRate_, int32_t(inputChannels_), specs.data(), int32_t(specs.size()),
                              library_->directory().c_str(), kSource);
}

}  // namespace ostrel::recorder
