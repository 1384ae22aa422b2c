// KRRecoverTake: turns a take folder left without a sidecar by a crash back into a finished take.
// The track files of such a folder carry the sizes written when they were created; the header is
// patched from the file size, the audio read back for peaks and loudness, and a sidecar marked
// "recovered" written.
//
// The folder may hold anything, so recovery trusts nothing in it:
//  - Nothing is read or written through a link, and no FIFO or device is opened: entries are
//    opened relative to the folder with O_NOFOLLOW and must be regular files once open; the peak
//    files and the sidecar replace whatever is at their names (platform/files).
//  - Only what it read to the end is ever deleted: the folder goes only when every entry is a
//    track file decoded in full and too short by its own sample rate (or empty: no byte after
//    its header), or a file recovery rebuilds itself (peak files, the temporary sidecar). A
//    header whose frame size its format does not allow decodes nothing, so its file keeps the
//    folder too. Anything else keeps the folder and is logged, for a person to look at.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KRRecorder.h"
#include "Log.h"
#include "LoudnessMeter.h"
#include "TakeFormat.h"

using namespace ostrel::recorder;

namespace {

const ostrel::log::Logger kLog("com.ostrel.recorder", "TakeRecovery");

constexpr size_t kHeaderScan = 4096;
constexpr sf_count_t kReadFrames = 4096;
// Below this no kernel of the suite runs (the loudness meter's filters turn unstable): a header
// stating such a rate is damaged, not a recording.
constexpr double kMinimumRate = 1000.0;

uint32_t getLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t getBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }
uint16_t getLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint16_t getBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

bool putLe32(int fd, uint64_t at, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return ::pwrite(fd, b, 4, off_t(at)) == 4;
}
bool putBe32(int fd, uint64_t at, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return ::pwrite(fd, b, 4, off_t(at)) == 4;
}

// AIFF's 80-bit IEEE extended sample rate (big-endian, explicit integer bit); infinity or NaN
// for the all-ones exponent.
double extendedRate(const uint8_t* p) {
    const int exponent = (p[0] & 0x7F) << 8 | p[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | p[2 + i];
    if (exponent == 0x7FFF) return mantissa << 1 ? NAN : INFINITY;
    const double v = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return p[0] & 0x80 ? -v : v;
}

// The audio chunk the header walk found.
struct AudioChunk {
    bool found = false;
    uint64_t bytes = 0;            // its audio, whole frames, as patched
    uint64_t bytesPastHeader = 0;  // every byte after the chunk's header, whole frames or not
    uint64_t frameBytes = 0;       // 0 when the header does not say
    // The header states a frame size its format does not allow for its channel count and sample
    // size (a WAV block align other than channels × bytes per sample, an AIFF sample of more
    // than 64 bits, no channels): nothing in the file can be decoded by it, so it is not patched.
    bool badFrame = false;
    std::optional<double> rate;  // the header's sample rate, when the scan reached it
};

constexpr uint64_t kMaxSampleBits = 64;  // a double-precision sample

// The frame size a header's channel count and sample size give, or 0 when they allow none.
uint64_t frameSize(uint64_t channels, uint64_t bits) {
    if (channels == 0 || bits == 0 || bits > kMaxSampleBits) return 0;
    return channels * ((bits + 7) / 8);
}

// Sets the RIFF/FORM and audio chunk sizes from the file size (when `writable`) and says where
// the audio is. Content of any other shape, and files too large for 32-bit sizes, are left alone.
AudioChunk repairHeader(int fd, uint64_t fileSize, bool writable) {
    AudioChunk chunk;
    uint8_t b[kHeaderScan];
    const ssize_t got = ::pread(fd, b, std::min<uint64_t>(fileSize, kHeaderScan), 0);
    if (got < 12 || fileSize - 8 > 0xFFFFFFFFull) return chunk;
    const uint64_t have = uint64_t(got);
    if (!std::memcmp(b, "RIFF", 4) && !std::memcmp(b + 8, "WAVE", 4)) {
        uint64_t blockSize = 0;
        bool badFrame = false;
        for (uint64_t pos = 12; pos + 8 <= have;) {
            const uint32_t size = getLe32(b + pos + 4);
            if (!std::memcmp(b + pos, "fmt ", 4) && pos + 8 + 16 <= have) {
                blockSize = getLe16(b + pos + 8 + 12);
                chunk.rate = double(getLe32(b + pos + 8 + 4));
                const uint64_t frame =
                    frameSize(getLe16(b + pos + 8 + 2), getLe16(b + pos + 8 + 14));
                badFrame = frame == 0 || blockSize != frame;
            }
            if (!std::memcmp(b + pos, "data", 4)) {
                uint64_t audio = fileSize > pos + 8 ? fileSize - pos - 8 : 0;
                chunk.found = true;
                chunk.bytesPastHeader = audio;
                if (badFrame) {
                    chunk.badFrame = true;
                    break;
                }
                if (blockSize > 0) audio -= audio % blockSize;
                if (writable) {
                    putLe32(fd, 4, uint32_t(fileSize - 8));
                    putLe32(fd, pos + 4, uint32_t(audio));
                }
                chunk.bytes = audio;
                chunk.frameBytes = blockSize;
                break;
            }
            if (size == 0) break;
            pos += ((uint64_t(size) + 1) & ~uint64_t(1)) + 8;
        }
    } else if (!std::memcmp(b, "FORM", 4) && !std::memcmp(b + 8, "AIF", 3)) {
        uint64_t channels = 0, bits = 0, commPos = 0;
        bool haveComm = false;
        for (uint64_t pos = 12; pos + 8 <= have;) {
            const uint32_t size = getBe32(b + pos + 4);
            if (!std::memcmp(b + pos, "COMM", 4) && pos + 16 <= have) {
                channels = getBe16(b + pos + 8);
                bits = getBe16(b + pos + 14);
                commPos = pos;
                haveComm = true;
                if (pos + 26 <= have) chunk.rate = extendedRate(b + pos + 16);
            }
            if (!std::memcmp(b + pos, "SSND", 4)) {
                const uint64_t frameBytes = frameSize(channels, bits);
                uint64_t samples = fileSize > pos + 16 ? fileSize - pos - 16 : 0;
                chunk.found = true;
                chunk.bytesPastHeader = samples;
                if (haveComm && frameBytes == 0) {
                    chunk.badFrame = true;
                    break;
                }
                if (frameBytes > 0) samples -= samples % frameBytes;
                if (writable) {
                    putBe32(fd, 4, uint32_t(fileSize - 8));
                    putBe32(fd, pos + 4, uint32_t(samples + 8));
                    if (haveComm && frameBytes > 0) putBe32(fd, commPos + 10, uint32_t(samples / frameBytes));
                }
                chunk.bytes = samples;
                chunk.frameBytes = frameBytes;
                break;
            }
            if (size == 0) break;
            pos += ((uint64_t(size) + 1) & ~uint64_t(1)) + 8;
        }
    }
    return chunk;
}

struct RecoveredTrack {
    std::string file, label, peaks;
    int channels = 1;
    double rate = 0.0;
    uint64_t frames = 0;
    float peak = 0.0f;
    double lufs = -200.0;
    std::vector<int8_t> peakBytes;
};

// What one track file turned out to be.
struct TrackRead {
    std::optional<RecoveredTrack> track;  // audio was read from it
    bool deletable = false;               // empty, or read to its end and too short
    std::string whyKept;                  // why it keeps the folder, when it does
};

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool isTrackName(const std::string& n) { return n.size() >= 5 && n[0] != '.' && (endsWith(n, ".wav") || endsWith(n, ".aif")); }

// Files recovery writes itself, rebuilt from the audio: they hold nothing to keep a folder for.
bool isRebuiltName(const std::string& n) {
    if (n == ".take.json.tmp") return true;
    const std::string prefix = ".peaks-";
    return n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
           n.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

bool isRegularEntry(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Patches, then reads one track file of the folder `dir`.
TrackRead readTrack(int dir, const std::string& file, std::vector<float>& interleaved, std::vector<float>& left,
                    std::vector<float>& right) {
    TrackRead result;
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool writable = true;
    int fd = ::openat(dir, file.c_str(), O_RDWR | flags);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        writable = false;
        fd = ::openat(dir, file.c_str(), O_RDONLY | flags);
    }
    if (fd < 0) {
        result.whyKept = errno == ELOOP ? "is a link" : "could not be opened";
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.whyKept = "is not a regular file";
        return result;
    }
    const uint64_t fileSize = uint64_t(st.st_size);
    if (fileSize == 0) {  // made, and the process ended before its header was written
        ::close(fd);
        result.deletable = true;
        return result;
    }
    const AudioChunk chunk = repairHeader(fd, fileSize, writable);
    if (chunk.badFrame) {
        ::close(fd);
        result.whyKept = "has a header whose frame size does not fit its channels and sample size";
        return result;
    }
    if (chunk.found && chunk.bytesPastHeader == 0) {  // a header and no audio at all
        ::close(fd);
        result.deletable = true;
        return result;
    }

    SF_INFO info{};
    SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);  // reads from offset 0: pread/pwrite left it
    if (!sf || info.channels <= 0) {
        if (sf) sf_close(sf);
        ::close(fd);
        result.whyKept = "could not be opened";
        return result;
    }
    const double rate = double(info.samplerate);
    const double stated = chunk.rate.value_or(rate);
    if (!(rate >= kMinimumRate) || !(std::isfinite(stated) && stated >= kMinimumRate)) {
        sf_close(sf);
        ::close(fd);
        char why[96];
        std::snprintf(why, sizeof why, "states a sample rate of %g Hz", stated);
        result.whyKept = why;
        return result;
    }
    const int fileChannels = info.channels;
    const int channels = fileChannels > 1 ? 2 : 1;

    RecoveredTrack t;
    t.file = file;
    t.channels = channels;
    t.rate = rate;
    auto meter = std::make_unique<ostrel::dsp::LoudnessMeter>();
    meter->prepare(rate);
    PeakBuilder peaks(rate);
    interleaved.resize(size_t(kReadFrames) * size_t(fileChannels));
    for (;;) {
        const sf_count_t got = sf_readf_float(sf, interleaved.data(), kReadFrames);
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            left[size_t(f)] = interleaved[size_t(f) * size_t(fileChannels)];
            right[size_t(f)] = channels == 2 ? interleaved[size_t(f) * size_t(fileChannels) + 1] : 0.0f;
        }
        meter->process(left.data(), channels == 2 ? right.data() : nullptr, int(got));
        for (sf_count_t f = 0; f < got; ++f) {
            const float l = statSample(left[size_t(f)]);
            const float r = channels == 2 ? statSample(right[size_t(f)]) : l;
            const float lo = std::min(l, r), hi = std::max(l, r);
            t.peak = std::max(t.peak, std::max(std::fabs(lo), std::fabs(hi)));
            peaks.add(lo, hi);
        }
        t.frames += uint64_t(got);
    }
    sf_close(sf);
    ::close(fd);

    // Read to its end: the frames account for every byte of the audio chunk.
    const bool readInFull = chunk.found && chunk.frameBytes > 0 && t.frames * chunk.frameBytes == chunk.bytes;
    const bool tooShort = double(t.frames) < rate / 2.0;
    if (tooShort && readInFull) result.deletable = true;
    else if (tooShort) result.whyKept = t.frames == 0 ? "holds audio that could not be read" : "holds more audio than could be read";
    if (t.frames > 0) {
        t.lufs = meter->integrated.load(std::memory_order_relaxed);
        t.peakBytes = peaks.bytes();  // complete buckets only
        result.track = std::move(t);
    }
    return result;
}

// Seconds since 1970 of the entry's birth, where the file system keeps it; else 0.
double creationTime(int dir, const std::string& name) {
    struct statx sx {};
    if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return double(sx.stx_btime.tv_sec);
    return 0.0;
}

}  // namespace

extern "C" int32_t KRRecoverTake(const char* folderText, const char* sourceText) {
    if (!folderText) return -1;
    const std::string folder = folderText;
    const size_t slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    // The folder itself, never through a link; every entry is reached through this handle.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    struct stat st {};
    if (::fstatat(dir, ".take.json", &st, AT_SYMLINK_NOFOLLOW) == 0 || name.find(" Take ") == std::string::npos) {
        ::close(dir);
        return -1;
    }

    std::vector<std::string> candidates;  // track files by name on disk
    std::vector<std::pair<std::string, std::string>> kept;  // entry, why it keeps the folder
    if (DIR* listing = ::fdopendir(::dup(dir))) {
        while (struct dirent* entry = ::readdir(listing)) {
            const std::string n = entry->d_name;
            if (n == "." || n == "..") continue;
            if (isTrackName(n))
                candidates.push_back(n);
            else if (!isRebuiltName(n))
                kept.emplace_back(n, "is not a take's track file");
            else if (!isRegularEntry(dir, n))
                kept.emplace_back(n, "is not a regular file");
        }
        ::closedir(listing);
    } else {
        kept.emplace_back(".", "could not be listed");
    }
    // In the order of the names the sidecar will hold: a name that is not UTF-8 is given one that
    // is, since the sidecar must name the file in UTF-8 (or no reader takes it).
    std::sort(candidates.begin(), candidates.end(),
              [](const std::string& a, const std::string& b) { return validUtf8(a) < validUtf8(b); });

    std::vector<RecoveredTrack> tracks;
    std::vector<float> interleaved, left(kReadFrames), right(kReadFrames);
    for (const std::string& file : candidates) {
        TrackRead read = readTrack(dir, file, interleaved, left, right);
        if (!read.deletable && !read.whyKept.empty()) kept.emplace_back(file, read.whyKept);
        if (read.track) tracks.push_back(std::move(*read.track));
    }
    const auto longEnough = [](const RecoveredTrack& t) { return double(t.frames) >= t.rate / 2.0; };
    if (std::any_of(tracks.begin(), tracks.end(), longEnough)) {
        // The sidecar names each file in UTF-8: a name that is not gets one that is.
        std::erase_if(tracks, [&](RecoveredTrack& t) {
            const std::string renamed = validUtf8(t.file);
            if (renamed == t.file) return false;
            if (::renameat2(dir, t.file.c_str(), dir, renamed.c_str(), RENAME_NOREPLACE) == 0) {
                t.file = renamed;
                return false;
            }
            kept.emplace_back(t.file, "has a name that is not UTF-8 and could not be renamed");
            return true;
        });
    }

    if (std::none_of(tracks.begin(), tracks.end(), longEnough)) {
        ::close(dir);
        if (!kept.empty()) {
            kLog.error("Left %s as it was: %s %s%s", folder.c_str(), kept.front().first.c_str(),
                       kept.front().second.c_str(), kept.size() > 1 ? ", and more entries it could not recover" : "");
            return -2;
        }
        removeTree(folder);
        return 0;
    }
    for (const auto& [entry, why] : kept)
        if (isTrackName(entry)) kLog.error("Recovered %s without %s, which %s", folder.c_str(), entry.c_str(), why.c_str());

    Sidecar s;
    s.name = validUtf8(name);
    s.created = creationTime(dir, tracks.front().file);
    ::close(dir);
    s.source = validUtf8(sourceText ? sourceText : "");
    s.recovered = true;
    for (size_t k = 0; k < tracks.size(); ++k) {
        RecoveredTrack& t = tracks[k];
        const size_t dash = t.file.rfind(" - ");
        t.label = dash != std::string::npos ? t.file.substr(dash + 3, t.file.size() - 4 - (dash + 3))
                                            : (t.channels > 1 ? "In 1+2" : "In 1");
        t.peaks = peakFileName(int(k) + 1);
        // The take's rate and format are those of its last track, its length the longest one's.
        s.frames = std::max(s.frames, t.frames);
        s.sampleRate = t.rate;
        s.aiff = endsWith(t.file, ".aif");
        writeWholeFile(folder + "/" + t.peaks, t.peakBytes.data(), t.peakBytes.size());
        s.tracks.push_back({t.file, t.label, t.channels, peakDecibels(t.peak), t.lufs, t.peaks});
    }
    return writeSidecarFile(folder, sidecarText(s)) == 0 ? 1 : 0;
}
