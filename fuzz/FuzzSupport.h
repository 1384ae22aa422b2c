#pragma once
// Shared pieces of the libFuzzer targets (scripts/fuzz): a reader over the fuzzer's bytes, checks
// that stop the run so the fuzzer keeps the input, a private sandbox for every file the targets
// touch, a folder tree built from the input, and a guard that notices writes outside the tree
// under test.
//
// Every target runs inside its sandbox: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into it, so
// user presets, recordings folders and settings never reach the real home folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::fuzz {

namespace fs = std::filesystem;

// Reads the input front to back. Past the end every read gives zeros or empty text, so a target
// never needs to test for the end before a read.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : begin_(data), p_(data), end_(data + size) {}

    bool empty() const { return p_ == end_; }
    size_t remaining() const { return size_t(end_ - p_); }

    uint8_t byte();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    bool flag() { return byte() & 1; }
    // A whole number in [0, count), from one byte (count at most 256); 0 for count 0.
    uint32_t below(uint32_t count) { return count ? byte() % count : 0; }
    // The next 8 bytes as a double: any value, NaN and the infinities included.
    double rawDouble();
    float rawFloat();
    // Up to n bytes.
    std::string bytes(size_t n);
    // A text of up to 255 bytes: a length byte, then the bytes.
    std::string text();
    // A text of up to 65535 bytes: a two-byte length, then the bytes.
    std::string longText();
    // Everything left.
    std::string rest();
    // The whole input, whatever was read.
    std::string whole() const {
        return std::string(reinterpret_cast<const char*>(begin_), size_t(end_ - begin_));
    }

private:
    const uint8_t* begin_;
    const uint8_t* p_;
    const uint8_t* end_;
};

// A failed check: a short id naming the property (scripts/fuzz groups findings by it) and a
// message. It stops the run with a stack trace, and libFuzzer saves the input as a crash.
// Once reported, an id listed in OSTREL_FUZZ_CONTINUE (comma-separated) no longer stops the run:
// the input ends there (a KnownFinding is thrown to the target's entry) and the count is printed
// at exit, so one known fault does not keep the fuzzer from looking for others.
[[noreturn]] void fail(const char* id, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

struct KnownFinding {};

#define OSTREL_FUZZ_CHECK(condition, id, ...)                    \
    do {                                                         \
        if (!(condition)) ::ostrel::fuzz::fail(id, __VA_ARGS__); \
    } while (0)

// Writes a target's seed inputs into a folder (one file per seed, see writeSeed).
using SeedWriter = void (*)(const fs::path& folder);

// Sets up the sandbox (once per process) and silences the suite's log unless OSTREL_FUZZ_LOG is
// set. Call it from LLVMFuzzerInitialize, before anything reads the environment. With
// OSTREL_FUZZ_WRITE_SEEDS set to a folder, `seeds` fills that folder and the program ends there
// (scripts/fuzz --seeds regenerates the committed corpora that way).
void initialize(SeedWriter seeds = nullptr);

// Defines libFuzzer's two entry points for a target: `run(FuzzInput&)` per input, `seeds` (a
// SeedWriter) for OSTREL_FUZZ_WRITE_SEEDS.
#define OSTREL_FUZZ_TARGET(run, seeds)                                        \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                      \
        ::ostrel::fuzz::initialize(seeds);                                    \
        return 0;                                                             \
    }                                                                         \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        ::ostrel::fuzz::FuzzInput input(data, size);                          \
        try {                                                                 \
            run(input);                                                       \
        } catch (const ::ostrel::fuzz::KnownFinding&) {                       \
        }                                                                     \
        return 0;                                                             \
    }

// Writes one seed file `name` into `folder`.
void writeSeed(const fs::path& folder, const std::string& name, const std::string& bytes);

// The process's sandbox folder, under $TMPDIR.
const fs::path& sandbox();

// An empty folder `name` inside the sandbox (whatever was there is removed first).
fs::path freshFolder(const std::string& name);

// Removes `path` and everything under it without following links; read-only folders are made
// writable first. Errors are ignored.
void removeAll(const fs::path& path);

// Whole file as bytes (through links); empty when it cannot be read.
std::string readFile(const fs::path& path);
// Writes (replaces) a regular file; false on failure.
bool writeFile(const fs::path& path, const std::string& bytes);

// True when `text` is valid UTF-8 (shortest forms only, no surrogates, at most U+10FFFF).
bool isValidUtf8(const std::string& text);

// `text` for a message: bytes outside printable ASCII as \xNN, cut after 120 bytes.
std::string printable(const std::string& text);

// A single path component made from fuzzer bytes: "/" and NUL become "_", at most 255 bytes,
// never empty, "." or "..".
std::string entryName(const std::string& raw);

// Files and folders outside the tree under test: a WAV file in the state a crash leaves it
// (header sizes 0, audio after it) and a folder holding one file. Links in the tree point at
// them; check() fails when either changed, so any write through a link shows.
class OutsideGuard {
public:
    explicit OutsideGuard(const fs::path& folder);
    const fs::path& file() const { return file_; }
    const fs::path& folder() const { return folder_; }
    // Fails (see fail()) when the file's bytes or the folder's entries differ from the start,
    // after putting them back.
    void check(const char* after) const;

private:
    void restore() const;
    fs::path file_, folder_;
    std::string fileBytes_, folderFile_;
};

// What an entry of a built tree was, kept to judge what the code under test did with it.
struct TreeEntry {
    enum Kind { File, Folder, LinkToFile, LinkToFolder, DanglingLink, Fifo, LinkToDevZero };
    Kind kind;
    fs::path path;      // inside the root
    std::string bytes;  // regular files: the content written
};

// Builds entries under `root` (which must exist) from the input, at most `maxEntries`. Each entry
// is a kind byte (below, modulo 12; the other values are files too), a name (see entryName), a
// two-byte length and that many bytes, and a two-byte count (low 14 bits) of 16-byte blocks of
// noise: a file holds the bytes and the noise after them, so audio files can be long without
// long inputs; other kinds ignore both. A folder entry opens that folder for the entries after
// it (to depth 3), an "up" entry closes it. Links point at the guard's file or folder, or
// nowhere; `devZero` allows links to /dev/zero (a file otherwise).
enum TreeCode : uint8_t {
    kTreeFile = 0,
    kTreeFolder = 4,
    kTreeUp = 5,
    kTreeLinkToFile = 6,
    kTreeLinkToFolder = 7,
    kTreeDanglingLink = 8,
    kTreeFifo = 9,
    kTreeLinkToDevZero = 10,
};
std::vector<TreeEntry> buildTree(FuzzInput& in, const fs::path& root, const OutsideGuard& guard,
                                 size_t maxEntries, bool devZero);

// Builds inputs in the layout the readers above take, for seeds.
class InputWriter {
public:
    InputWriter& byte(uint8_t v) {
        out.push_back(char(v));
        return *this;
    }
    InputWriter& u16(uint16_t v) { return byte(uint8_t(v)).byte(uint8_t(v >> 8)); }
    InputWriter& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    InputWriter& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    InputWriter& rawDouble(double v);
    InputWriter& rawFloat(float v);
    InputWriter& text(const std::string& s);      // FuzzInput::text
    InputWriter& longText(const std::string& s);  // FuzzInput::longText
    InputWriter& raw(const std::string& s) {
        out += s;
        return *this;
    }
    // buildTree entries.
    InputWriter& file(const std::string& name, const std::string& bytes, uint16_t fillerBlocks = 0);
    InputWriter& entry(TreeCode code, const std::string& name);  // folders, links, FIFOs
    InputWriter& up() { return entry(kTreeUp, ""); }

    std::string out;
};

}  // namespace ostrel::fuzz
