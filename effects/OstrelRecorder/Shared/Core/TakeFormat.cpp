/*
 * Turns a take's data into what lies on disk: folder and file names, peak bytes, the sidecar text
 * and the writes themselves. The functions keep no state between calls; what ties them together is
 * the naming, since takeName writes the marker and number that takeNumberInName and
 * largestTakeNumber read back to find the next free number. The strings of a Sidecar must already
 * be UTF-8 when they reach sidecarText, because jsonEscape copies high bytes unchanged; recovery
 * passes its own through validUtf8 first.
 */
#include "TakeFormat.h"

#include "Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace ostrel::recorder {

namespace {

// Recovery looks for this same text in a folder's name before it touches the folder, so the two
// must stay equal.
constexpr std::string_view kTakeMarker = " Take ";

// Appends printf output without a fixed-size buffer.
template <typename... Args>
void appendf(std::string& out, const char* format, Args... args) {
    // The arguments are formatted a second time when the first result does not fit. 127 characters
    // still fit here; 128 do not, as snprintf needs a byte for the terminator.
    char small[128];
    int n = std::snprintf(small, sizeof small, format, args...);
    if (n < 0) return;
    if (size_t(n) < sizeof small) {
        out.append(small, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, args...);
    out.append(big.data(), size_t(n));
}

// A finite number for the sidecar: a non-number there would make the whole file unreadable.
double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

std::string takeName(double createdSeconds, int32_t number) {
    // floor rather than a plain cast, which would round times before 1970 upwards: −0.5 becomes
    // −1, not 0. Non-finite values become 0 first, as converting them to an integer is undefined.
    time_t seconds = time_t(std::floor(finiteOr(createdSeconds, 0.0)));
    struct tm local {};
    char date[64] = "1970-01-01 00.00.00";
    if (localtime_r(&seconds, &local)) std::strftime(date, sizeof date, "%Y-%m-%d %H.%M.%S", &local);
    std::string name = date;
    name += kTakeMarker;
    name += std::to_string(number);
    return name;
}

int32_t takeNumberInName(std::string_view entryName) {
    size_t at = entryName.find(kTakeMarker);
    if (at == std::string_view::npos) return -1;
    int64_t value = 0;
    // Stops at the first non-digit, so the suffix makeTakeFolder may add does not matter: "… Take
    // 7 (2)" gives 7.
    for (size_t i = at + kTakeMarker.size(); i < entryName.size(); ++i) {
        char c = entryName[i];
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value is at most INT32_MAX before the next multiplication
        // and cannot overflow 64 bits.
        if (value > INT32_MAX) return INT32_MAX;
    }
    return int32_t(value);
}

int32_t largestTakeNumber(const std::string& directory) {
    // Starting from 0 means the −1 of names without the marker never wins.
    int32_t largest = 0;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return 0;
    while (struct dirent* entry = ::readdir(dir)) {
        int32_t n = takeNumberInName(entry->d_name);
        if (n > largest) largest = n;
    }
    ::closedir(dir);
    return largest;
}

int32_t nextTakeNumber(int32_t largestInDirectory, int32_t lastHandedOut) {
    // Added in 64 bits so that INT32_MAX + 1 does not overflow; once there, the result stays at
    // INT32_MAX. Negative inputs count as 0, which makes the first number 1.
    int64_t top = std::max<int64_t>(std::max(largestInDirectory, lastHandedOut), 0);
    return int32_t(std::min<int64_t>(top + 1, INT32_MAX));
}

std::string safeName(std::string_view label) {
    std::string s(label);
    for (char& c : s)
        if (c == '\\' || c == '/' || c == ':') c = '-';
    // Trimming comes after the replacement: "../Bass" is first "..-Bass", then "-Bass".
    size_t start = s.find_first_not_of(". ");
    s = start == std::string::npos ? std::string() : s.substr(start);
    return s.empty() ? std::string("Track") : s;
}

std::vector<std::string> trackFileNames(const std::string& takeName,
                                        const std::vector<std::string>& labels, bool plainSingle,
                                        const char* extension) {
    std::vector<std::string> names;
    names.reserve(labels.size());
    auto used = [&](const std::string& candidate) {
        for (const auto& n : names)
            if (n == candidate) return true;
        return false;
    };
    for (const auto& label : labels) {
        if (plainSingle && labels.size() == 1) {
            names.push_back(takeName + extension);
            continue;
        }
        std::string base = takeName + " - " + safeName(label);
        std::string candidate = base + extension;
        // Two tracks labelled "Bass" become "… - Bass.wav" and "… - Bass 2.wav". The count goes on
        // past names already taken, for instance by a track really labelled "Bass 2".
        for (int k = 2; used(candidate); ++k) candidate = base + " " + std::to_string(k) + extension;
        names.push_back(candidate);
    }
    return names;
}

std::string peakFileName(int oneBasedIndex) { return ".peaks-" + std::to_string(oneBasedIndex); }

int peakBucketFrames(double sampleRate) {
    double b = std::floor(finiteOr(sampleRate, 0.0) / 100.0);
    // A bucket of 0 frames would never fill in PeakBuilder::add, which closes it when the count
    // equals this size. Rates below 100 Hz, and NaN, therefore give 1.
    if (b < 1.0) return 1;
    if (b > double(INT32_MAX)) return INT32_MAX;
    return int(b);
}

int8_t peakByte(float v) {
    if (v != v) return 0;
    float c = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    // The scale is symmetric, so −128 is never produced: −1 gives −127, and ±0.5 (±63.5) gives
    // ±64.
    return int8_t(std::round(c * 127.0f));  // std::round: halves away from zero
}

double peakDecibels(double peak) {
    // Written as a negation so that NaN also takes this branch.
    if (!(peak > 1e-9)) return -200.0;
    return finiteOr(20.0 * std::log10(peak), -200.0);
}

// Well-formed text comes back unchanged; recovery relies on this to tell whether a file needs
// renaming.
std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = uint8_t(text[i]);
        if (lead < 0x80) {
            out += char(lead);
            ++i;
            continue;
        }
        // Continuation bytes a lead wants, and the range of the first one (which excludes overlong
        // forms, surrogates and code points above U+10FFFF).
        size_t need = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) need = 1;
        else if (lead == 0xE0) need = 2, lo = 0xA0;
        else if (lead >= 0xE1 && lead <= 0xEC) need = 2;
        else if (lead == 0xED) need = 2, hi = 0x9F;
        else if (lead >= 0xEE && lead <= 0xEF) need = 2;
        else if (lead == 0xF0) need = 3, lo = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
        else if (lead == 0xF4) need = 3, hi = 0x8F;
        size_t k = 1;  // bytes of the sequence that are well-formed so far
        // For E2 82 41 the loop accepts 82 and stops at 41 with k = 2: one U+FFFD replaces both
        // bytes and 41 is read again as "A". A byte that cannot lead a sequence leaves need at 0,
        // skips the loop and is replaced alone.
        for (; need > 0 && k <= need && i + k < text.size(); ++k) {
            const uint8_t c = uint8_t(text[i + k]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
        }
        if (need > 0 && k == need + 1)
            out.append(text.substr(i, k));
        else
            out += "\xEF\xBF\xBD";
        i += k;
    }
    return out;
}

std::string_view cutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[n] is the first byte cut off. While it is a continuation byte the cut lies inside a
    // character, so it moves back: "é" (C3 A9) cut to 1 byte gives an empty result.
    size_t n = maxBytes;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

std::string jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    // Unsigned, or bytes from 0x80 up could be negative and be escaped as control characters.
    for (unsigned char c : text) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 32)
                    appendf(out, "\\u%04x", unsigned(c));
                else
                    out += char(c);
        }
    }
    return out;
}

std::string gapNote(int32_t gaps) {
    if (gaps <= 0) return {};
    if (gaps == 1) return "JACK reported an xrun while this take recorded: it may have a gap.";
    return "JACK reported " + std::to_string(gaps) +
           " xruns while this take recorded: it may have gaps.";
}

std::string sidecarText(const Sidecar& s) {
    std::string out = "{\n";
    out += "  \"version\": 1,\n";
    out += "  \"name\": \"" + jsonEscape(s.name) + "\",\n";
    appendf(out, "  \"created\": %.3f,\n", finiteOr(s.created, 0.0));
    appendf(out, "  \"sampleRate\": %.0f,\n", finiteOr(s.sampleRate, 0.0));
    appendf(out, "  \"frames\": %llu,\n", static_cast<unsigned long long>(s.frames));
    out += s.aiff ? "  \"format\": \"aiff\",\n" : "  \"format\": \"wav\",\n";
    out += "  \"bitDepth\": 24,\n";
    out += "  \"source\": \"" + jsonEscape(s.source) + "\",\n";
    out += "  \"starred\": false,\n";
    // Must agree with the divisor in peakBucketFrames. It is nominal: 22050 Hz gives buckets of
    // 220 frames, slightly more than 100 a second.
    appendf(out, "  \"peaksPerSecond\": %d,\n", 100);
    if (s.recovered) out += "  \"recovered\": true,\n";
    if (!s.note.empty()) out += "  \"note\": \"" + jsonEscape(s.note) + "\",\n";
    out += "  \"tracks\": [\n";
    for (size_t i = 0; i < s.tracks.size(); ++i) {
        const SidecarTrack& t = s.tracks[i];
        out += "    {\"file\": \"" + jsonEscape(t.file) + "\", \"label\": \"" + jsonEscape(t.label) + "\"";
        appendf(out, ", \"channels\": %d, \"peakDb\": %.2f, \"lufs\": %.2f", t.channels,
                finiteOr(t.peakDb, -200.0), finiteOr(t.lufs, -200.0));
        out += ", \"peaks\": \"" + jsonEscape(t.peaks) + "\"}";
        // JSON allows no comma after the last element.
        out += i + 1 < s.tracks.size() ? ",\n" : "\n";
    }
    out += "  ]\n";
    out += "}\n";
    return out;
}

int writeWholeFile(const std::string& path, const void* bytes, size_t size) {
    int fd = -1;
    if (int error = files::createFile(path, 0644, &fd)) return error;
    int error = files::writeAll(fd, bytes, size);
    // Closes even after a failed write, so the descriptor is not leaked. The first error is kept;
    // a failing close counts too, since some file systems report write errors only there.
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

int writeSidecarFile(const std::string& folder, const std::string& text) {
    // Recovery knows this temporary name as one it rebuilds, so a leftover one does not keep a
    // folder from being removed.
    return files::writeFileAtomically(folder + "/.take.json", text, 0644, ".take.json.tmp");
}

std::string makeTakeFolder(const std::string& directory, const std::string& name, int* error) {
    const std::string base = directory + "/" + name;
    std::string path = base;
    for (int k = 2;; ++k) {
        if (::mkdir(path.c_str(), 0755) == 0) {
            *error = 0;
            return path;
        }
        // The INT_MAX test ends the search before k could overflow.
        if (errno != EEXIST || k == INT_MAX) {
            *error = errno;
            return path;
        }
        // Built from base, not from path, so the third try is "name (3)" and not "name (2) (3)".
        path = base + " (" + std::to_string(k) + ")";
    }
}

void removeTree(const std::string& folder) {
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return;
    // On success the stream owns dirFd, and closedir closes it; the unlinkat calls must therefore
    // come before that.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    // Names are collected first because readdir may or may not return entries changed while the
    // listing runs.
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view n = entry->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    // unlinkat without a flag refuses directories with EISDIR on Linux, or EPERM as POSIX has it.
    // The second try then removes the entry only if it is an empty directory.
    for (const auto& n : names)
        if (::unlinkat(dirFd, n.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
            ::unlinkat(dirFd, n.c_str(), AT_REMOVEDIR);
    ::closedir(dir);
    ::rmdir(folder.c_str());
}

}  // namespace ostrel::recorder
