/*
 * Converts between sidecar text and TakeMeta. Reading goes from a size-capped file read through a
 * JSON parse to typed getters, and the first required field that fails drops the whole take
 * instead of leaving a struct default in its place. Strings that become path parts are checked
 * during decoding. Writing builds a new document from the struct alone, so keys that decoding
 * ignored do not survive a rewrite.
 */
#include "TakeMeta.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "Files.h"
#include "TakeFormat.h"

namespace ostrel::recorder {

namespace {

using json = nlohmann::json;

// A missing key and a wrong type both give false with `out` untouched, so calls can be chained
// with ||.
bool getString(const json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// An integer field; a number written with a fraction part of zero (2.0) counts as well.
bool getInteger(const json& object, const char* key, int64_t& out) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    // Must come before the signed test, which is true for unsigned values too: 9223372036854775808
    // would pass there and wrap to a negative number.
    if (it->is_number_unsigned()) {
        uint64_t v = it->get<uint64_t>();
        if (v > uint64_t(std::numeric_limits<int64_t>::max())) return false;
        out = int64_t(v);
        return true;
    }
    if (it->is_number_integer()) {
        out = it->get<int64_t>();
        return true;
    }
    if (it->is_number_float()) {
        double d = it->get<double>();
        // The bounds sit just inside ±2^63 (about 9.22e18), since casting a double beyond int64_t
        // is undefined. 2.0 gives 2; 2.5 and 1e19 are refused.
        if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18) return false;
        out = int64_t(d);
        return true;
    }
    return false;
}

// Integers count as well: a peakDb written as -6 reads as -6.0.
bool getDouble(const json& object, const char* key, double& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return false;
    out = it->get<double>();
    return true;
}

bool getBool(const json& object, const char* key, bool& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

std::optional<TakeTrackMeta> decodeTrack(const json& t) {
    if (!t.is_object()) return std::nullopt;
    TakeTrackMeta m;
    if (!getString(t, "file", m.file) || !getString(t, "label", m.label) ||
        !getInteger(t, "channels", m.channels) || !getDouble(t, "peakDb", m.peakDb) ||
        !getDouble(t, "lufs", m.lufs) || !getString(t, "peaks", m.peaks))
        return std::nullopt;
    if (!isSafePathComponent(m.file) || !isSafePathComponent(m.peaks)) return std::nullopt;
    return m;
}

}  // namespace

bool isSafePathComponent(std::string_view c) {
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos &&
           c.find('\0') == std::string_view::npos;
}

std::optional<TakeMeta> decodeTakeMeta(std::string_view text) {
    // Without exceptions a syntax error yields a discarded value, which is no object, so the next
    // test catches it.
    json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    TakeMeta m;
    if (!getInteger(doc, "version", m.version) || !getString(doc, "name", m.name) ||
        !getDouble(doc, "created", m.created) || !getDouble(doc, "sampleRate", m.sampleRate) ||
        !getInteger(doc, "frames", m.frames) || !getString(doc, "format", m.format) ||
        !getString(doc, "source", m.source) || !getBool(doc, "starred", m.starred) ||
        !getInteger(doc, "peaksPerSecond", m.peaksPerSecond))
        return std::nullopt;
    // May be absent, but a present value must be an integer: even null fails the take.
    if (doc.contains("bitDepth")) {
        int64_t depth = 0;
        if (!getInteger(doc, "bitDepth", depth)) return std::nullopt;
        m.bitDepth = depth;
    }
    // Optional, and younger than the format: a note of another type is no reason to lose the take.
    if (auto note = doc.find("note"); note != doc.end() && note->is_string())
        m.note = note->get<std::string>();
    if (!isSafePathComponent(m.name)) return std::nullopt;
    auto tracks = doc.find("tracks");
    if (tracks == doc.end() || !tracks->is_array()) return std::nullopt;
    // One bad track fails the whole take; an empty array is accepted.
    for (const json& t : *tracks) {
        auto track = decodeTrack(t);
        if (!track) return std::nullopt;
        m.tracks.push_back(std::move(*track));
    }
    return m;
}

std::optional<TakeMeta> readTakeMeta(const std::string& folder) {
    std::string text;
    if (files::readRegularFile(folder + "/.take.json", text, kMaxSidecarBytes, files::Links::Refuse) != 0)
        return std::nullopt;
    return decodeTakeMeta(text);
}

std::string encodeTakeMeta(const TakeMeta& m) {
    json doc = json::object();  // std::map underneath: keys come out sorted
    doc["version"] = m.version;
    doc["name"] = m.name;
    doc["created"] = m.created;
    doc["sampleRate"] = m.sampleRate;
    doc["frames"] = m.frames;
    doc["format"] = m.format;
    // Left out when unset, because decoding refuses a null bitDepth.
    if (m.bitDepth) doc["bitDepth"] = *m.bitDepth;
    doc["source"] = m.source;
    doc["starred"] = m.starred;
    doc["peaksPerSecond"] = m.peaksPerSecond;
    if (m.note) doc["note"] = *m.note;
    // Starts as an array so that a take without tracks stores [], not null, which decoding would
    // refuse.
    json tracks = json::array();
    for (const auto& t : m.tracks) {
        tracks.push_back({{"file", t.file},
                          {"label", t.label},
                          {"channels", t.channels},
                          {"peakDb", t.peakDb},
                          {"lufs", t.lufs},
                          {"peaks", t.peaks}});
    }
    doc["tracks"] = std::move(tracks);
    // Invalid UTF-8 in a label is replaced rather than aborting the rewrite.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

int saveTakeMeta(const std::string& folder, const TakeMeta& meta) {
    return writeSidecarFile(folder, encodeTakeMeta(meta));
}

}  // namespace ostrel::recorder
