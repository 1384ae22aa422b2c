#include "RecordedTake.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "Files.h"
#include "FolderLock.h"
#include "TakeFormat.h"

namespace ostrel::recorder {

namespace fs = std::filesystem;

namespace {

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// The whole of a regular file inside a take, never through a symbolic link, never blocking on a
// FIFO and never more than `maxBytes`. False when it cannot be read so.
bool readTakeFile(const fs::path& path, std::string& out, size_t maxBytes) {
    return files::readRegularFile(path, out, maxBytes, files::Links::Refuse) == 0;
}

// Why a sidecar that did not decode was refused, when the reason is a name that would leave the
// folder; empty otherwise (malformed sidecars are not reported).
std::string unsafeNameIn(const std::string& text) {
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return {};
    auto bad = [](const nlohmann::json& o, const char* key) {
        auto it = o.find(key);
        return it != o.end() && it->is_string() && !isSafePathComponent(it->get<std::string>());
    };
    if (bad(doc, "name")) return "name \"" + doc["name"].get<std::string>() + "\"";
    auto tracks = doc.find("tracks");
    if (tracks != doc.end() && tracks->is_array()) {
        for (const auto& t : *tracks) {
            if (!t.is_object()) continue;
            if (bad(t, "file")) return "file \"" + t["file"].get<std::string>() + "\"";
            if (bad(t, "peaks")) return "peaks \"" + t["peaks"].get<std::string>() + "\"";
        }
    }
    return {};
}

std::string format(const char* fmt, double v) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, v);
    return text;
}

void trimInPlace(std::string& s) {
    // Blanks and line breaks, as typed into a text field.
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    s = s.substr(b, e - b);
}

std::error_code moveEntry(const fs::path& from, const fs::path& to) {
    if (int error = moveEntryNoReplace(from, to)) return {error, std::generic_category()};
    return {};
}

}  // namespace

RecordedTake::RecordedTake(fs::path folder, TakeMeta m) : meta(std::move(m)), folder_(std::move(folder)) {}

std::shared_ptr<RecordedTake> RecordedTake::open(const fs::path& folder, std::string* refusal) {
    std::string text;
    if (!readTakeFile(folder / ".take.json", text, kMaxSidecarBytes)) return nullptr;
    auto meta = decodeTakeMeta(text);
    if (!meta) {
        std::string why = unsafeNameIn(text);
        if (!why.empty() && refusal) *refusal = "its sidecar's " + why + " is not a name inside the take folder";
        return nullptr;
    }
    std::shared_ptr<RecordedTake> take(new RecordedTake(folder, std::move(*meta)));
    for (const auto& t : take->meta.tracks) {
        std::error_code ec;
        const fs::path file = folder / t.file;
        if (!isRegularFile(file)) continue;
        auto size = fs::file_size(file, ec);
        if (!ec) take->sizeBytes_ += int64_t(size);
    }
    auto lists = overview(folder, take->meta, kThumbColumns, /*mixed=*/true);
    if (!lists.empty()) {
        const auto& first = lists.front();
        std::copy_n(first.begin(), std::min(first.size(), take->thumb_.size()), take->thumb_.begin());
    }
    take->refreshStrings();
    return take;
}

void RecordedTake::refreshStrings() {
    const TakeMeta& m = meta;
    std::string tracks;
    if (m.tracks.size() == 1)
        tracks = m.tracks[0].channels == 2 ? "stereo" : "mono";
    else
        tracks = std::to_string(m.tracks.size()) + " tracks";

    const double kHz = m.sampleRate / 1000.0;
    std::string rate = format(std::fmod(m.sampleRate, 1000.0) == 0.0 ? "%.0f kHz" : "%.1f kHz", kHz);

    double seconds = m.sampleRate > 0 ? double(m.frames) / m.sampleRate : 0.0;
    if (!std::isfinite(seconds)) seconds = 0.0;  // durationText needs a finite value

    std::string formatName = m.format;
    for (char& c : formatName)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');  // ASCII only, whatever the locale

    name_ = m.name;
    info_ = durationText(seconds) + " · " + tracks + " · " + rate + " " + formatName;

    double peak = -200.0;
    bool haveLoudness = false;
    double loudness = 0.0;
    for (const auto& t : m.tracks) {
        peak = std::max(peak, t.peakDb);
        if (t.lufs > -199.0 && (!haveLoudness || t.lufs > loudness)) {
            loudness = t.lufs;
            haveLoudness = true;
        }
    }
    detail_ = dateText(m.created);
    detail_ += peak > -199.0 ? format(" · Peak %.1f dB", peak) : std::string(" · Silent");
    if (haveLoudness) detail_ += format(" · %.1f LUFS", loudness);
    detail_ += " · " + byteCountText(sizeBytes_);
}

std::error_code RecordedTake::save() {
    int error = saveTakeMeta(folder_.string(), meta);
    return error ? std::error_code(error, std::generic_category()) : std::error_code();
}

std::vector<fs::path> RecordedTake::trackFiles(std::vector<std::string>* leftOut) const {
    std::vector<fs::path> files;
    for (const TakeTrackMeta& track : meta.tracks) {
        const fs::path file = folder_ / track.file;
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(file, ec).type();
        // What cannot be looked at (none) stays too: reading it later says why it failed.
        if (type == fs::file_type::regular || type == fs::file_type::not_found ||
            type == fs::file_type::none) {
            files.push_back(file);
        } else if (leftOut) {
            leftOut->push_back(track.file);
        }
    }
    return files;
}

std::string RecordedTake::cleanName(std::string_view typed) {
    // The sidecar holds the name as UTF-8 (the reader takes nothing else), so the folder and the
    // files get the repaired name too: moved under the bytes as typed, they would not be the
    // ones the sidecar names.
    std::string clean = validUtf8(typed);
    for (char& c : clean)
        if (c == '/' || c == ':') c = '-';
    trimInPlace(clean);
    return clean;
}

std::error_code RecordedTake::rename(std::string_view to) {
    const std::string clean = cleanName(to);
    if (clean.empty() || clean[0] == '.' || clean == meta.name) return {};
    // After cleaning no "/" is left and "." or ".." cannot occur; a NUL would cut the path.
    if (!isSafePathComponent(clean)) return std::make_error_code(std::errc::invalid_argument);

    // The name is cut to what the file system holds, for the folder and for every track file
    // that begins with it (their names are the take name and the rest of the old file name).
    const fs::path parent = folder_.parent_path();
    const std::string oldName = meta.name;
    auto followsName = [&](const TakeTrackMeta& t) { return t.file.compare(0, oldName.size(), oldName) == 0; };
    const long limit = ::pathconf(parent.c_str(), _PC_NAME_MAX);
    const size_t nameMax = limit > 0 ? size_t(limit) : NAME_MAX;
    size_t longestRest = 0;
    for (const auto& t : meta.tracks)
        if (followsName(t)) longestRest = std::max(longestRest, t.file.size() - oldName.size());
    std::string base(cutUtf8(clean, nameMax > longestRest ? nameMax - longestRest : 0));
    trimInPlace(base);
    if (base.empty()) return std::make_error_code(std::errc::filename_too_long);
    if (base == meta.name) return {};

    fs::path destination;
    for (int n = 1;; ++n) {
        const std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
        destination = parent / (std::string(cutUtf8(base, nameMax - std::min(nameMax, suffix.size()))) + suffix);
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(destination, ec).type();
        // A name that cannot exist (a path too long for the system) is an error, not a name taken.
        if (type == fs::file_type::none) return ec;
        if (type != fs::file_type::not_found) continue;
        std::error_code moved = moveEntry(folder_, destination);
        if (moved == std::errc::file_exists) continue;  // taken meanwhile: the next suffix
        if (moved) return moved;
        break;
    }
    const fs::path oldFolder = folder_;
    folder_ = destination;

    std::vector<std::pair<size_t, std::string>> renamed;  // track, its file name before
    std::error_code failure;
    for (size_t i = 0; i < meta.tracks.size() && !failure; ++i) {
        TakeTrackMeta& t = meta.tracks[i];
        if (!followsName(t)) continue;
        std::string file = base + t.file.substr(oldName.size());
        if (file == t.file) continue;
        failure = moveEntry(folder_ / t.file, folder_ / file);
        if (failure) break;
        renamed.emplace_back(i, t.file);
        t.file = std::move(file);
    }
    if (!failure) {
        meta.name = destination.filename().string();
        failure = save();
        if (!failure) {
            refreshStrings();
            return {};
        }
        meta.name = oldName;
    }

    // Put back what was renamed, so that the sidecar on disk, still the old one, names every
    // file again. Whatever cannot be put back is written into the sidecar instead: the take stays
    // readable either way.
    bool restored = true;
    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
        TakeTrackMeta& t = meta.tracks[it->first];
        if (moveEntry(folder_ / t.file, folder_ / it->second))
            restored = false;
        else
            t.file = it->second;
    }
    if (restored) {
        if (!moveEntry(folder_, oldFolder)) folder_ = oldFolder;
    } else {
        meta.name = folder_.filename().string();
        if (!save()) refreshStrings();
    }
    return failure;
}

std::string RecordedTake::durationText(double seconds) {
    // Negative or absurd lengths (a damaged sidecar) must not turn into "-1:-5" or overflow.
    const int64_t s = int64_t(std::floor(std::clamp(seconds, 0.0, 1e15)));
    char text[48];
    if (s < 3600)
        std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64, s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600, (s / 60) % 60, s % 60);
    return text;
}

std::vector<std::vector<float>> RecordedTake::overview(const fs::path& folder, const TakeMeta& meta,
                                                       int columns, bool mixed) {
    const size_t C = size_t(std::max(columns, 0));
    std::vector<std::vector<float>> lists;
    lists.reserve(meta.tracks.size());
    std::string bytes;
    for (const auto& t : meta.tracks) {
        std::vector<float> list(2 * C, 0.0f);
        if (isSafePathComponent(t.peaks) && readTakeFile(folder / t.peaks, bytes, kMaxPeakFileBytes) && bytes.size() >= 2) {
            const size_t P = bytes.size() / 2;  // a trailing odd byte is no pair
            for (size_t c = 0; c < C; ++c) {
                const size_t s = c * P / C;
                const size_t e = std::min(P, std::max(s + 1, (c + 1) * P / C));
                float lo = 0.0f, hi = 0.0f;
                for (size_t p = s; p < e; ++p) {
                    lo = std::min(lo, float(int8_t(bytes[2 * p])) / 127.0f);
                    hi = std::max(hi, float(int8_t(bytes[2 * p + 1])) / 127.0f);
                }
                list[2 * c] = lo;
                list[2 * c + 1] = hi;
            }
        }
        lists.push_back(std::move(list));
    }
    if (mixed && lists.size() > 1) {
        std::vector<float> mix(2 * C, 0.0f);
        for (const auto& list : lists) {
            for (size_t c = 0; c < C; ++c) {
                mix[2 * c] = std::min(mix[2 * c], list[2 * c]);
                mix[2 * c + 1] = std::max(mix[2 * c + 1], list[2 * c + 1]);
            }
        }
        return {std::move(mix)};
    }
    return lists;
}

std::string RecordedTake::byteCountText(int64_t bytes) {
    if (bytes <= 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double v = double(bytes) / 1000.0;
    int u = 0;
    while (v >= 999.5 && u < 4) {
        v /= 1000.0;
        ++u;
    }
    // Whole kilobytes, one decimal for megabytes, two from gigabytes on.
    const char* fmt = u == 0 ? "%.0f %s" : u == 1 ? "%.1f %s" : "%.2f %s";
    char text[48];
    std::snprintf(text, sizeof text, fmt, v, units[u]);
    return text;
}

std::string RecordedTake::dateText(double created) {
    // A time no calendar date holds (a damaged sidecar: non-finite, or beyond some 30 million
    // years) counts as 0; converting it to time_t would be undefined.
    if (!(std::fabs(created) < 1e15)) created = 0.0;
    const time_t t = time_t(std::floor(created));
    struct tm local {};
    if (!localtime_r(&t, &local)) return {};
    char month[32], rest[48];
    // Medium date and short time; month names follow LC_TIME.
    size_t m = std::strftime(month, sizeof month, "%b", &local);
    size_t r = std::strftime(rest, sizeof rest, "%Y at %H:%M", &local);
    return std::string(month, m) + " " + std::to_string(local.tm_mday) + ", " + std::string(rest, r);
}

}  // namespace ostrel::recorder
