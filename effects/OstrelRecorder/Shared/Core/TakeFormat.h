#pragma once
// The take store: one folder per take holding 24-bit track files, peak files and the `.take.json`
// sidecar. Everything here is shared by the engine's writer thread and by take recovery; none of
// it may run on an audio thread (it allocates and does file I/O).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::recorder {

// ---- Names ------------------------------------------------------------------------------------

// "%Y-%m-%d %H.%M.%S Take <number>" with the local time of ⌊created⌋ (seconds since 1970).
std::string takeName(double createdSeconds, int32_t number);

// The take number an entry name carries: the leading digits after the first " Take " (0 when none
// follow); −1 when the name has no " Take " at all. Saturates at INT32_MAX.
int32_t takeNumberInName(std::string_view entryName);

// The largest take number over the entries of `directory` (0 when none or when it cannot be read).
int32_t largestTakeNumber(const std::string& directory);

// max(largest, lastHandedOut) + 1, held below INT32_MAX.
int32_t nextTakeNumber(int32_t largestInDirectory, int32_t lastHandedOut);

// A label made fit for a file name: "\", "/" and ":" become "-", leading dots and blanks go,
// an empty result is "Track".
std::string safeName(std::string_view label);

// The file names of a take's tracks, in track order. `plainSingle` is set when the engine records
// one trigger group of exactly one track: that take's one file is the take name alone.
// `extension` is ".wav" or ".aif".
std::vector<std::string> trackFileNames(const std::string& takeName,
                                        const std::vector<std::string>& labels, bool plainSingle,
                                        const char* extension);

// ".peaks-<k>", k from 1.
std::string peakFileName(int oneBasedIndex);

// ---- Peak data --------------------------------------------------------------------------------

// The largest peak file a reader takes: a track file at its 4 GiB limit at 8 kHz has 36 MB of
// pairs. A larger file gives no overview (zeros) rather than unbounded memory.
inline constexpr size_t kMaxPeakFileBytes = 64u << 20;

// Frames per peak bucket: max(1, ⌊rate ÷ 100⌋), so 100 pairs per second.
int peakBucketFrames(double sampleRate);

// round(clamp(v, −1, 1) × 127), halves away from zero; NaN counts as 0.
int8_t peakByte(float v);

// Builds the (minimum, maximum) byte pairs of one track, frame by frame.
class PeakBuilder {
public:
    explicit PeakBuilder(double sampleRate = 48000.0) : bucketFrames_(peakBucketFrames(sampleRate)) {}

    // One frame: lo = min over the channels, hi = max (a mono frame passes its sample twice).
    void add(float lo, float hi) {
        if (count_ == 0) {
            min_ = lo;
            max_ = hi;
        } else {
            if (lo < min_) min_ = lo;
            if (hi > max_) max_ = hi;
        }
        if (++count_ == bucketFrames_) closeBucket();
    }
    // Frames still missing from the current bucket.
    int room() const { return bucketFrames_ - count_; }
    // A run of `frames` frames (at most room()) whose lowest lo and highest hi are given.
    void addRun(float lo, float hi, int frames) {
        if (count_ == 0) {
            min_ = lo;
            max_ = hi;
        } else {
            if (lo < min_) min_ = lo;
            if (hi > max_) max_ = hi;
        }
        count_ += frames;
        if (count_ >= bucketFrames_) closeBucket();
    }
    // Stores the incomplete last bucket, if any (the writer does; recovery does not).
    void finishPartialBucket() {
        if (count_ > 0) closeBucket();
    }
    const std::vector<int8_t>& bytes() const { return bytes_; }
    int bucketFrames() const { return bucketFrames_; }

private:
    void closeBucket() {
        bytes_.push_back(peakByte(min_));
        bytes_.push_back(peakByte(max_));
        count_ = 0;
    }
    int bucketFrames_;
    int count_ = 0;
    float min_ = 0.0f, max_ = 0.0f;
    std::vector<int8_t> bytes_;
};

// A sample as the statistics see it: NaN is silence, ±infinity is full scale (the file stores
// it clipped), so a bad sample can neither hide a peak nor put a non-number into the sidecar.
inline float statSample(float v) {
    if (v != v) return 0.0f;
    if (v > 3.4e38f) return 1.0f;
    if (v < -3.4e38f) return -1.0f;
    return v;
}

// 20·log10(peak), −200 when the peak is at most 1e-9.
double peakDecibels(double peak);

// ---- Sidecar ----------------------------------------------------------------------------------

// `text` with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD (one
// for each maximal ill-formed part, as Unicode recommends). A sidecar's texts must be UTF-8, or
// no reader takes it.
std::string validUtf8(std::string_view text);

// The longest start of the UTF-8 `text` of at most `maxBytes` bytes that does not end inside a
// character.
std::string_view cutUtf8(std::string_view text, size_t maxBytes);

// JSON string escaping, byte by byte over UTF-8 (tab, line feed, quote, backslash by name,
// other bytes below 32 as \u00xx, everything else copied).
std::string jsonEscape(std::string_view text);

struct SidecarTrack {
    std::string file;   // audio file name in the folder
    std::string label;  // label as configured
    int channels = 1;
    double peakDb = -200.0;
    double lufs = -200.0;
    std::string peaks;  // peak file name
};

struct Sidecar {
    std::string name;
    double created = 0.0;  // seconds since 1970, pre-roll included
    double sampleRate = 48000.0;
    uint64_t frames = 0;
    bool aiff = false;
    std::string source;
    bool recovered = false;  // only recovery writes the key
    std::string note;        // written only when not empty: what the user should know of the take
    std::vector<SidecarTrack> tracks;
};

// The sidecar note of a take that recorded across `gaps` gaps of the input (xruns); empty for none.
std::string gapNote(int32_t gaps);

// The sidecar in its fixed text layout (one key per line, tracks one per line).
std::string sidecarText(const Sidecar& sidecar);

// ---- Files ------------------------------------------------------------------------------------

// Writes `text` to folder/.take.json.tmp, flushes it to the disk and renames it to
// folder/.take.json, so a reader never sees half a sidecar, nor a crash an empty one. Whatever
// was at the temporary name is unlinked first, never written through. Returns 0 or the errno of
// the step that failed (the temporary file is removed then).
int writeSidecarFile(const std::string& folder, const std::string& text);

// Writes `bytes` to a new file at `path`; whatever was there is replaced (a link or a FIFO left in
// a take folder is removed, never written through). Returns 0 or an errno.
int writeWholeFile(const std::string& path, const void* bytes, size_t size);

// Makes the take folder directory/name with mode 0755. The mkdir itself is the test for a free
// name: on EEXIST it tries name + " (2)", " (3)", …, so two writers can never share a folder.
// Returns the path made (or the last one tried) and sets *error to 0 or the errno.
std::string makeTakeFolder(const std::string& directory, const std::string& name, int* error);

// Removes every entry of `folder` (files and empty folders; nothing is followed or recursed into)
// and then the folder. Entries that cannot be removed stay, and then so does the folder.
void removeTree(const std::string& folder);

}  // namespace ostrel::recorder
