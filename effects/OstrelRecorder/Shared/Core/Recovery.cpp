// KRRecoverTake: turns a take folder left without a sidecar by a crash back into a finished take.
// The track files of such a folder carry the sizes written when they were created; the header is
// patched from the file size, the audio read back for peaks and loudness, and a sidecar marked
// "recovered" written.
#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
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

// Sets the RIFF/FORM and audio chunk sizes from the file size. Content of any other shape, and
// files too large for 32-bit sizes, are left alone.
void repairHeader(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    uint8_t b[kHeaderScan];
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0) got = ::pread(fd, b, std::min<size_t>(size_t(st.st_size), kHeaderScan), 0);
    const uint64_t fileSize = uint64_t(st.st_size);
    if (got < 12 || fileSize - 8 > 0xFFFFFFFFull) {
        ::close(fd);
        return;
    }
    const uint64_t have = uint64_t(got);
    if (!std::memcmp(b, "RIFF", 4) && !std::memcmp(b + 8, "WAVE", 4)) {
        uint64_t blockSize = 0;
        for (uint64_t pos = 12; pos + 8 <= have;) {
            const uint32_t size = getLe32(b + pos + 4);
            if (!std::memcmp(b + pos, "fmt ", 4) && pos + 8 + 14 <= have) blockSize = getLe16(b + pos + 8 + 12);
            if (!std::memcmp(b + pos, "data", 4)) {
                uint64_t audio = fileSize > pos + 8 ? fileSize - pos - 8 : 0;
                if (blockSize > 0) audio -= audio % blockSize;
                putLe32(fd, 4, uint32_t(fileSize - 8));
                putLe32(fd, pos + 4, uint32_t(audio));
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
            }
            if (!std::memcmp(b + pos, "SSND", 4)) {
                const uint64_t frameBytes = channels * ((bits + 7) / 8);
                uint64_t samples = fileSize > pos + 16 ? fileSize - pos - 16 : 0;
                if (frameBytes > 0) samples -= samples % frameBytes;
                putBe32(fd, 4, uint32_t(fileSize - 8));
                putBe32(fd, pos + 4, uint32_t(samples + 8));
                if (haveComm && frameBytes > 0) putBe32(fd, commPos + 10, uint32_t(samples / frameBytes));
                break;
            }
            if (size == 0) break;
            pos += ((uint64_t(size) + 1) & ~uint64_t(1)) + 8;
        }
    }
    ::close(fd);
}

struct RecoveredTrack {
    std::string file, label, peaks;
    int channels = 1;
    float peak = 0.0f;
    double lufs = -200.0;
    std::vector<int8_t> peakBytes;
};

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Seconds since 1970 of the file's birth, where the file system keeps it; else 0.
double creationTime(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return double(sx.stx_btime.tv_sec);
    return 0.0;
}

}  // namespace

extern "C" int32_t KRRecoverTake(const char* folderText, const char* sourceText) {
    if (!folderText) return -1;
    const std::string folder = folderText;
    struct stat st {};
    if (::stat((folder + "/.take.json").c_str(), &st) == 0) return -1;
    const size_t slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (name.find(" Take ") == std::string::npos) return -1;

    std::vector<std::string> candidates;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (struct dirent* entry = ::readdir(dir)) {
            const std::string n = entry->d_name;
            if (n.size() >= 5 && n[0] != '.' && (endsWith(n, ".wav") || endsWith(n, ".aif"))) candidates.push_back(n);
        }
        ::closedir(dir);
    }
    std::sort(candidates.begin(), candidates.end());

    std::vector<RecoveredTrack> tracks;
    std::vector<std::string> unreadable;  // audio we could not open: never deleted
    uint64_t frames = 0;
    double sampleRate = 0.0;
    bool aiff = false;
    std::vector<float> interleaved, left(kReadFrames), right(kReadFrames);
    for (const std::string& file : candidates) {
        const std::string path = folder + "/" + file;
        repairHeader(path);

        SF_INFO info{};
        SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
        if (!sf || info.channels <= 0) {
            if (sf) sf_close(sf);
            struct stat fs {};
            if (::stat(path.c_str(), &fs) == 0 && fs.st_size > 0) unreadable.push_back(file);
            continue;
        }
        const int fileChannels = info.channels;
        const int channels = fileChannels > 1 ? 2 : 1;
        const double rate = double(info.samplerate);

        RecoveredTrack t;
        t.file = file;
        t.channels = channels;
        const size_t dash = file.rfind(" - ");
        t.label = dash != std::string::npos ? file.substr(dash + 3, file.size() - 4 - (dash + 3))
                                            : (fileChannels > 1 ? "In 1+2" : "In 1");
        t.peaks = peakFileName(int(tracks.size()) + 1);

        auto meter = std::make_unique<ostrel::dsp::LoudnessMeter>();
        meter->prepare(rate);
        PeakBuilder peaks(rate);
        uint64_t trackFrames = 0;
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
            trackFrames += uint64_t(got);
        }
        sf_close(sf);
        if (trackFrames == 0) continue;
        t.lufs = meter->integrated.load(std::memory_order_relaxed);
        t.peakBytes = peaks.bytes();  // complete buckets only
        frames = std::max(frames, trackFrames);
        sampleRate = rate;
        aiff = endsWith(file, ".aif");
        tracks.push_back(std::move(t));
    }

    if (tracks.empty() || !(sampleRate > 0.0) || double(frames) < sampleRate / 2.0) {
        if (!unreadable.empty()) {
            kLog.error("Left %s as it was: %zu track file(s) could not be opened, first %s",
                       folder.c_str(), unreadable.size(), unreadable.front().c_str());
            return -2;
        }
        removeTree(folder);
        return 0;
    }
    for (const std::string& file : unreadable)
        kLog.error("Recovered %s without %s, which could not be opened", folder.c_str(), file.c_str());

    Sidecar s;
    s.name = name;
    s.created = creationTime(folder + "/" + tracks.front().file);
    s.sampleRate = sampleRate;
    s.frames = frames;
    s.aiff = aiff;
    s.source = sourceText ? sourceText : "";
    s.recovered = true;
    for (const RecoveredTrack& t : tracks) {
        writeWholeFile(folder + "/" + t.peaks, t.peakBytes.data(), t.peakBytes.size());
        s.tracks.push_back({t.file, t.label, t.channels, peakDecibels(t.peak), t.lufs, t.peaks});
    }
    return writeSidecarFile(folder, sidecarText(s)) == 0 ? 1 : 0;
}
