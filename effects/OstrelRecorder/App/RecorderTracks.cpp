/*
 * Turns saved text and the user's choices into the list of tracks the engine records. Saved tracks
 * are decoded, fitted to the channels of the open input, changed by toggling and encoded again,
 * while the chosen device UIDs are resolved to active devices whose channels are numbered in one
 * run. A track's first channel is an index into that run, so labels and tracks must come from the
 * same active devices in the same order. The functions share no state: each takes its input
 * unchanged and returns a new value, which the caller has to store.
 */
#include "RecorderTracks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace ostrel::recorder {

using nlohmann::json;

// A track without a name gets no "name" key, while an empty name is written as "" and so survives
// a round trip. One unnamed stereo pair from channel 0 becomes [{"count":2,"first":0}].
std::string encodeTracks(const std::vector<TrackChoice>& tracks) {
    json list = json::array();
    for (const TrackChoice& t : tracks) {
        json o = {{"first", t.first}, {"count", t.count}};
        if (t.name) o["name"] = *t.name;
        list.push_back(std::move(o));
    }
    // Names the user typed may be anything; replace what is not UTF-8 rather than fail.
    return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The first bad entry refuses the whole list. An empty array is valid and gives an empty list,
// which is not the same as none: fittedTracks() treats a saved empty list as the user's choice.
std::optional<std::vector<TrackChoice>> decodeTracks(std::string_view text, std::string* why) {
    auto refuse = [why](std::string reason) -> std::optional<std::vector<TrackChoice>> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    // With exceptions turned off, malformed text comes back as a discarded value, tested next. The
    // later get() calls follow type checks, so they do not throw on a wrong type either.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return refuse("not a JSON array");
    if (doc.size() > size_t(kMaxInputChannels))
        return refuse("more tracks than any input has channels");
    std::vector<TrackChoice> out;
    for (const json& o : doc) {
        if (!o.is_object()) return refuse("a track that is not an object");
        const auto first = o.find("first");
        const auto count = o.find("count");
        if (first == o.end() || count == o.end() || !first->is_number_integer() || !count->is_number_integer())
            return refuse("a track without whole numbers \"first\" and \"count\"");
        // As 64-bit numbers, checked before anything adds them up.
        const auto number = [](const json& v) -> int64_t {
            // The parser keeps non-negative integers as unsigned. One above INT64_MAX would turn
            // negative if simply converted, so it is capped and then fails the range checks below.
            return v.is_number_unsigned()
                       ? int64_t(std::min<uint64_t>(v.get<uint64_t>(), uint64_t(INT64_MAX)))
                       : v.get<int64_t>();
        };
        const int64_t f = number(*first), c = number(*count);
        if (c != 1 && c != 2) return refuse("a track of " + count->dump() + " channels");
        // `c` is already known to be 1 or 2, and subtracting it from the limit avoids adding to an
        // unchecked number. With 64 channels a pair may start at 62 but not at 63, where a mono
        // track still fits. The casts to int below rely on this.
        if (f < 0 || f > kMaxInputChannels - c)
            return refuse("a track from channel " + first->dump() + ", which no input has");
        TrackChoice t;
        t.first = int(f);
        t.count = int(c);
        if (const auto name = o.find("name"); name != o.end() && !name->is_null()) {
            if (!name->is_string()) return refuse("a track name that is not a text");
            t.name = name->get<std::string>();
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<MacInputDevice> activeDevices(const std::vector<MacInputDevice>& devices,
                                          const std::vector<std::string>& selected) {
    std::vector<MacInputDevice> out;
    // Walks the selection, not the device list, so the user's order decides how channels are
    // numbered. A UID that is not listed is skipped: with A and B listed, a selection of B and X
    // gives B alone.
    for (const std::string& uid : selected) {
        const auto d = std::find_if(devices.begin(), devices.end(), [&](const auto& x) { return x.uid == uid; });
        if (d != devices.end()) out.push_back(*d);
    }
    if (!out.empty()) return out;
    const auto def = std::find_if(devices.begin(), devices.end(), [](const auto& x) { return x.isDefault; });
    if (def != devices.end()) return {*def};
    if (!devices.empty()) return {devices.front()};
    return {};
}

std::optional<std::vector<std::string>> toggledDevices(const std::vector<std::string>& active,
                                                       const std::string& uid) {
    std::vector<std::string> out = active;
    const auto at = std::find(out.begin(), out.end(), uid);
    if (at == out.end()) {
        out.push_back(uid);
        return out;
    }
    // None means the toggle is refused, not that the list became empty. From A and B, toggling A
    // leaves B; toggling B after that is refused.
    if (out.size() == 1) return std::nullopt;
    out.erase(at);
    return out;
}

namespace {

// True for an empty string too, so the caller tests for that first. Only ASCII digits count; the
// unsigned char keeps bytes of UTF-8 text from being read as negative values.
bool onlyDigits(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// A label's position is the channel number tracks use, so each channel must add exactly one.
// Device A with two channels and B with one give "A 1", "A 2", "B 1"; B alone gives just "B". An
// own name "Kick" on B reads "B · Kick" beside A and "Kick" alone.
std::vector<std::string> channelLabels(const std::vector<MacInputDevice>& active,
                                       const std::function<std::string(const std::string&, int)>& ownName) {
    std::vector<std::string> out;
    const bool several = active.size() > 1;
    for (const MacInputDevice& d : active) {
        for (int c = 0; c < d.channels; ++c) {
            std::string label = d.name;
            if (d.channels > 1 || several) label += " " + std::to_string(c + 1);
            const std::string own = ownName ? ownName(d.uid, c) : std::string();
            // Digits only ("3") say nothing the default label does not.
            if (!own.empty() && !onlyDigits(own)) label = several ? d.name + " · " + own : own;
            out.push_back(std::move(label));
        }
    }
    return out;
}

std::string channelName(const std::vector<std::string>& names, int64_t i) {
    if (i >= 0 && uint64_t(i) < names.size()) return names[size_t(i)];
    return "In " + std::to_string(i + 1);
}

std::string trackLabel(const TrackChoice& track, const std::vector<std::string>& names) {
    if (track.name && !track.name->empty()) return *track.name;
    // Widened before adding 1, so the largest int cannot overflow.
    if (track.count == 2)
        return channelName(names, track.first) + " + " +
               channelName(names, int64_t(track.first) + 1);
    return channelName(names, track.first);
}

bool hasTrack(const std::vector<TrackChoice>& tracks, const TrackChoice& choice) {
    return std::any_of(tracks.begin(), tracks.end(),
                       [&](const TrackChoice& t) { return t.first == choice.first && t.count == choice.count; });
}

std::vector<TrackChoice> toggledTracks(const std::vector<TrackChoice>& tracks, const TrackChoice& choice) {
    std::vector<TrackChoice> out = tracks;
    const auto same = std::find_if(out.begin(), out.end(), [&](const TrackChoice& t) {
        return t.first == choice.first && t.count == choice.count;
    });
    // The match ignores names, and the removed track's name goes with it: toggling the same
    // channels back on adds the choice as given.
    if (same != out.end()) {
        out.erase(same);
        return out;
    }
    // Ranges are half-open. A pair from 0 covers [0, 2), so choosing mono channel 1, [1, 2),
    // removes it, and channel 0 is then no longer recorded; mono channel 2, [2, 3), only touches
    // it and both stay. The first two tests below make an empty range overlap nothing.
    const int64_t lo = choice.first, hi = int64_t(choice.first) + choice.count;
    std::erase_if(out, [&](const TrackChoice& t) {
        const int64_t tlo = t.first, thi = int64_t(t.first) + t.count;
        return tlo < thi && lo < hi && tlo < hi && lo < thi;
    });
    out.push_back(choice);
    std::stable_sort(out.begin(), out.end(), [](const TrackChoice& a, const TrackChoice& b) { return a.first < b.first; });
    return out;
}

// A track that does not fit is dropped whole, never shortened, and one that fits is enough to
// prevent the fallback. If a saved pair meets a one-channel input, the pair goes and a mono track
// on channel 0 takes its place; with eight channels the fallback is the pair 0+1.
std::vector<TrackChoice> fittedTracks(const std::vector<TrackChoice>& tracks, int inputChannels,
                                      bool savedTracksExist) {
    std::vector<TrackChoice> kept;
    for (const TrackChoice& t : tracks)
        if (int64_t(t.first) + t.count <= inputChannels) kept.push_back(t);
    if (!kept.empty()) return kept;
    if (tracks.empty() && savedTracksExist) return kept;
    return {TrackChoice{0, std::min(inputChannels, 2), std::nullopt}};
}

std::string engineLabel(std::string_view label) {
    // The engine's field holds 47 bytes and a NUL; drop whole characters from the end.
    size_t n = label.size();
    // Each pass drops one byte and then steps back over UTF-8 continuation bytes to the
    // character's first byte, which is cut as well. A 48-byte label ending in a two-byte character
    // goes from 48 to 47, then to 46.
    while (n >= sizeof(KRTrackSpec{}.label)) {
        --n;
        while (n > 0 && (static_cast<unsigned char>(label[n]) & 0xC0) == 0x80) --n;
    }
    return std::string(label.substr(0, n));
}

// Labels are matched to tracks by position, and a track beyond the end of `labels` gets an empty
// one. engineLabel() leaves room for the NUL, which the copy and the terminator below depend on.
std::vector<KRTrackSpec> trackSpecs(const std::vector<TrackChoice>& tracks, const std::vector<std::string>& labels) {
    std::vector<KRTrackSpec> specs;
    for (size_t i = 0; i < tracks.size(); ++i) {
        KRTrackSpec s{};
        s.firstChannel = int32_t(tracks[i].first);
        s.channelCount = int32_t(tracks[i].count);
        const std::string label = engineLabel(i < labels.size() ? labels[i] : std::string());
        std::memcpy(s.label, label.data(), label.size());
        s.label[label.size()] = '\0';
        specs.push_back(s);
    }
    return specs;
}

std::string inputSummary(int inputChannels, const std::string& inputName, double sampleRate) {
    if (inputChannels < 1) return "No input";
    std::string s = inputName + " · " + std::to_string(inputChannels) + " ch";
    if (sampleRate > 0) {
        char rate[64];
        // %g drops trailing zeros: 48000 reads "48 kHz" and 44100 reads "44.1 kHz".
        std::snprintf(rate, sizeof rate, " · %g kHz", sampleRate / 1000.0);
        s += rate;
    }
    return s;
}

std::string joinedNames(const std::vector<MacInputDevice>& devices) {
    std::string s;
    for (const MacInputDevice& d : devices) {
        if (!s.empty()) s += " + ";
        s += d.name;
    }
    return s;
}

}  // namespace ostrel::recorder
