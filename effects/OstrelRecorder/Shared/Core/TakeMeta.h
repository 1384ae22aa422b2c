#pragma once
// A take's `.take.json` sidecar as readers see it. Decoding is strict: a missing required key or
// a value of the wrong type means the folder is not a finished take. Unknown keys (`recovered`
// among them) are dropped. Not for an audio thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::recorder {

struct TakeTrackMeta {
    std::string file;
    std::string label;
    int64_t channels = 1;
    double peakDb = -200.0;
    double lufs = -200.0;
    std::string peaks;

    bool operator==(const TakeTrackMeta&) const = default;
};

struct TakeMeta {
    int64_t version = 1;
    std::string name;
    double created = 0.0;  // seconds since 1970
    double sampleRate = 48000.0;
    int64_t frames = 0;
    std::string format;
    std::optional<int64_t> bitDepth;
    std::string source;
    bool starred = false;
    int64_t peaksPerSecond = 100;
    std::optional<std::string> note;  // what the recorder noted (gaps of the input); not required
    std::vector<TakeTrackMeta> tracks;

    bool operator==(const TakeMeta&) const = default;
};

// True when `component` can name an entry inside the take folder and nothing else: not empty,
// not "." or "..", no "/" and no NUL. The sidecar's `name`, `file` and `peaks` must pass, since
// they are later joined to folder paths.
bool isSafePathComponent(std::string_view component);

// Decodes sidecar text; nothing when it is not valid JSON, lacks a required key, holds a value of
// the wrong type or a name that is not a safe path component.
std::optional<TakeMeta> decodeTakeMeta(std::string_view json);

// The largest sidecar a reader takes: thousands of tracks fit; a file beyond is no sidecar.
inline constexpr size_t kMaxSidecarBytes = 16u << 20;

// Reads and decodes folder/.take.json: a regular file (not a link, FIFO or device) of at most
// kMaxSidecarBytes.
std::optional<TakeMeta> readTakeMeta(const std::string& folder);

// The reader fields as pretty-printed JSON with the keys in alphabetical order (`bitDepth` and
// `note` only when present), the form an application rewrite (star, rename) stores.
std::string encodeTakeMeta(const TakeMeta& meta);

// Replaces folder/.take.json with encodeTakeMeta(meta) in one atomic step (temporary file and
// rename). Returns 0 or an errno.
int saveTakeMeta(const std::string& folder, const TakeMeta& meta);

}  // namespace ostrel::recorder
