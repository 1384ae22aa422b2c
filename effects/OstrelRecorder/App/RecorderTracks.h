#pragma once
// The input side of the recorder application as plain rules: the devices the user may choose,
// the names of their channels, the tracks recorded from them and how those tracks are kept in
// the settings and handed to the engine. RecorderModel applies them to its state; nothing here
// touches a device or a file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KRRecorder.h"

namespace ostrel::recorder {

// One input device as the model lists it.
struct MacInputDevice {
    std::string uid;
    std::string name;
    int channels = 0;
    bool isDefault = false;
    bool operator==(const MacInputDevice&) const = default;
};

// One recorded track: `count` channels (1 mono, 2 a stereo pair) from channel `first` (0-based,
// over every channel of the open input, several devices numbered one after the other), with
// the user's name for it or none (the channel names label it then).
struct TrackChoice {
    int first = 0;
    int count = 1;
    std::optional<std::string> name;
    bool operator==(const TrackChoice&) const = default;
};

// The most channels an input has for the engine (KRRecorderConfigure clamps to it): no track
// lies beyond it.
inline constexpr int kMaxInputChannels = 64;

// The JSON array kept under the `tracks` setting: objects with "first", "count" and, when there
// is a name, "name".
std::string encodeTracks(const std::vector<TrackChoice>& tracks);
// None when the document is not such an array ("first" and "count" integers are required, a
// "name" must be a text or null), or when its tracks fit no input: a count other than 1 or 2, a
// first channel below 0 or a track beyond kMaxInputChannels, more tracks than that. A document
// that does not decode is ignored as a whole; *why (when given) says what was wrong.
std::optional<std::vector<TrackChoice>> decodeTracks(std::string_view json,
                                                     std::string* why = nullptr);

// The devices that feed the input: those of `selected` (UIDs in the order chosen) that are
// listed; without any, the default device alone, else the first device alone, else none.
std::vector<MacInputDevice> activeDevices(const std::vector<MacInputDevice>& devices,
                                          const std::vector<std::string>& selected);

// The choice after the user toggled `uid`, starting from the active devices' UIDs: appended
// when not among them, removed otherwise; none when it is the only one (the last input stays).
std::optional<std::vector<std::string>> toggledDevices(const std::vector<std::string>& active,
                                                       const std::string& uid);

// One label per channel of the active devices, in order. `ownName(uid, channel)` is the
// channel's own name; one that is empty or nothing but digits keeps the default label (the
// device's name, followed by the channel's number when the device has several channels or
// several devices are active).
std::vector<std::string> channelLabels(const std::vector<MacInputDevice>& active,
                                       const std::function<std::string(const std::string&, int)>& ownName);

// Element i of `names`, else "In " + (i + 1).
std::string channelName(const std::vector<std::string>& names, int64_t i);

// The track's name when it has one that is not empty; else its channels' names ("A + B" for a
// pair).
std::string trackLabel(const TrackChoice& track, const std::vector<std::string>& names);

// Whether some track has the choice's channels (the name does not matter).
bool hasTrack(const std::vector<TrackChoice>& tracks, const TrackChoice& choice);

// The list after the user toggled `choice`: the first track with its channels is removed; or,
// when there is none, every track overlapping its channels is removed and the choice is added,
// the list sorted by first channel (equal ones keep their order).
std::vector<TrackChoice> toggledTracks(const std::vector<TrackChoice>& tracks, const TrackChoice& choice);

// The tracks that fit `inputChannels`. When none do: none when the list was empty and the
// settings hold a saved list (the user removed every track), else one track over the first one
// or two channels.
std::vector<TrackChoice> fittedTracks(const std::vector<TrackChoice>& tracks, int inputChannels,
                                      bool savedTracksExist);

// A label as the engine takes it: cut at a character boundary to at most 47 bytes.
std::string engineLabel(std::string_view label);

// The engine's track list: one spec per track with its label made to fit.
std::vector<KRTrackSpec> trackSpecs(const std::vector<TrackChoice>& tracks, const std::vector<std::string>& labels);

// The Inputs menu's summary: "No input" without channels, else "<name> · <n> ch", followed by
// " · <rate> kHz" once a rate is known.
std::string inputSummary(int inputChannels, const std::string& inputName, double sampleRate);

// Names joined with " + ".
std::string joinedNames(const std::vector<MacInputDevice>& devices);

}  // namespace ostrel::recorder
