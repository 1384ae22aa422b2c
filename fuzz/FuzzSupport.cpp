/*
 * Decodes raw fuzzer bytes into values, texts and folder trees, and gives the targets a throwaway
 * folder to work in. initialize() has to run first: it makes the sandbox, points the environment
 * at it and loads the ids that fail() lets pass, with gSandbox and the known() list as shared
 * state. buildTree() then makes real files, folders and links from a FuzzInput, the links aimed at
 * an OutsideGuard whose check() shows whether anything was written through them. InputWriter
 * encodes what FuzzInput and buildTree() decode, so the two sides must change together.
 */
#include "FuzzSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Log.h"

extern "C" void __sanitizer_print_stack_trace();

// Undefined behaviour stops the run at its first report, as a crash does (the code is built
// recoverable only so that scripts/fuzz can suppress a report it already has).
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace ostrel::fuzz {

namespace {

// Doubles as the once-only flag: it stays empty until initialize() has made the folder.
fs::path gSandbox;

// Check ids that no longer stop the run, and how often each failed since.
struct Known {
    std::string id;
    uint64_t count = 0;
};
std::vector<Known>& known() {
    static std::vector<Known> list;
    return list;
}

void printKnownCounts() {
    for (const Known& k : known())
        if (k.count)
            std::fprintf(stderr, "==== fuzz check [%s] failed again %llu times\n", k.id.c_str(),
                         (unsigned long long)k.count);
}

void removeSandbox() {
    if (!gSandbox.empty()) removeAll(gSandbox);
}

void dropLine(void*, ostrel::log::Level, const char*, const char*, const char*) {}

// Lowest byte first, whatever the machine's own order: 8000 (0x1F40) gives 40 1F 00 00.
std::string putLe32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// The guard's file: a mono 24-bit WAV at 8 kHz as a crash leaves it (both sizes 0) with 0.6 s of
// audio after the header, which recovery would patch if it ever reached it.
std::string crashedWav() {
    std::string h = "RIFF" + putLe32(0) + "WAVEfmt " + putLe32(16);
    // A list of chars, because a string literal would end at its first NUL.
    h += std::string{1, 0, 1, 0};  // PCM, one channel
    h += putLe32(8000) + putLe32(8000 * 3);
    h += std::string{3, 0, 24, 0};  // block align, bits
    h += "data" + putLe32(0);
    std::string audio(4800 * 3, '\0');
    uint32_t x = 12345;
    for (char& c : audio) {
        // The fixed start value gives the same audio in each run. The top byte is used because the
        // low bits of such a generator repeat after short cycles.
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return h + audio;
}

}  // namespace

// ---- Input ------------------------------------------------------------------------------------

uint8_t FuzzInput::byte() { return p_ < end_ ? *p_++ : 0; }

uint16_t FuzzInput::u16() {
    // Read in a statement of its own, since C++ does not fix which side of | is evaluated first.
    // Bytes 34 12 give 0x1234; u32() and u64() split their reads for the same reason.
    uint16_t lo = byte();
    return uint16_t(lo | uint16_t(byte()) << 8);
}

uint32_t FuzzInput::u32() {
    uint32_t lo = u16();
    return lo | uint32_t(u16()) << 16;
}

uint64_t FuzzInput::u64() {
    uint64_t lo = u32();
    return lo | uint64_t(u32()) << 32;
}

double FuzzInput::rawDouble() {
    const uint64_t bits = u64();
    double d;
    // Copying the bits is the defined way to reinterpret them; reading through a cast pointer
    // would break the aliasing rules.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

float FuzzInput::rawFloat() {
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string FuzzInput::bytes(size_t n) {
    // A length prefix may promise more than is left: a length of 200 with 5 bytes remaining gives
    // those 5 and leaves the reader empty.
    n = std::min(n, remaining());
    std::string out(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return out;
}

std::string FuzzInput::text() { return bytes(byte()); }

std::string FuzzInput::longText() { return bytes(u16()); }

std::string FuzzInput::rest() { return bytes(remaining()); }

// ---- Checks -----------------------------------------------------------------------------------

void fail(const char* id, const char* format, ...) {
    for (Known& k : known()) {
        if (k.id == id) {
            ++k.count;
            // The exception has to reach the catch in OSTREL_FUZZ_TARGET, so a catch-all on the
            // way up would swallow it.
            throw KnownFinding{};
        }
    }
    std::fprintf(stderr, "\n==== fuzz check failed [%s]: ", id);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    __sanitizer_print_stack_trace();
    std::fflush(stderr);
    // abort() runs no atexit handlers, so the sandbox folder stays behind after a failure that
    // ends here.
    std::abort();
}

// ---- Sandbox ----------------------------------------------------------------------------------

void initialize(SeedWriter seeds) {
    // A later call does nothing, not even with its `seeds`, so the target's own call must come
    // before any sandbox() call, which would initialize without a seed writer.
    if (!gSandbox.empty()) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrel-fuzz-XXXXXX";
    // mkdtemp() writes the chosen name over the X's in place, hence the mutable data(). The known
    // ids are not loaded yet, so this failure stops the run whatever OSTREL_FUZZ_CONTINUE says.
    if (!mkdtemp(pattern.data())) fail("setup", "cannot make the sandbox %s", pattern.c_str());
    gSandbox = pattern;
    std::atexit(removeSandbox);
    if (const char* list = std::getenv("OSTREL_FUZZ_CONTINUE")) {
        std::string ids = list;
        // Empty items are skipped: "a,,b" adds "a" (0 to 1), nothing at 2, then "b" (3 to 4). With
        // no comma left, the end of the text serves as one, and `at` then passes the size and ends
        // the loop.
        for (size_t at = 0; at <= ids.size();) {
            const size_t comma = std::min(ids.find(',', at), ids.size());
            if (comma > at) known().push_back({ids.substr(at, comma - at)});
            at = comma + 1;
        }
        std::atexit(printKnownCounts);
    }
    for (const char* sub : {"home", "data", "config"}) fs::create_directories(gSandbox / sub);
    setenv("HOME", (gSandbox / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (gSandbox / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gSandbox / "config").c_str(), 1);
    if (!std::getenv("OSTREL_FUZZ_LOG")) ostrel::log::setSink(dropLine, nullptr);
    if (const char* folder = std::getenv("OSTREL_FUZZ_WRITE_SEEDS")) {
        if (!seeds) fail("setup", "this target has no seed writer");
        fs::create_directories(folder);
        seeds(folder);
        // Exiting here keeps libFuzzer from starting on inputs, and still runs the atexit handler
        // that removes the sandbox.
        std::exit(0);
    }
}

void writeSeed(const fs::path& folder, const std::string& name, const std::string& bytes) {
    if (!writeFile(folder / name, bytes))
        fail("setup", "cannot write the seed %s", (folder / name).c_str());
}

const fs::path& sandbox() {
    if (gSandbox.empty()) initialize();
    return gSandbox;
}

fs::path freshFolder(const std::string& name) {
    const fs::path p = sandbox() / name;
    removeAll(p);
    fs::create_directories(p);
    return p;
}

void removeAll(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return;
    // A folder the code under test left without write permission: open it up and try again.
    for (auto it = fs::recursive_directory_iterator(
             path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A separate error code, since ec decides whether the loop goes on and one stubborn entry
        // should not end the walk. symlink_status() leaves links alone, as changing permissions
        // through one would alter its target. A folder is opened up here before increment() steps
        // down into it.
        std::error_code pec;
        if (it->symlink_status(pec).type() == fs::file_type::directory)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, pec);
    }
    // The walk yields what is inside `path` but not `path` itself, so the top folder gets its turn
    // here.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

bool isValidUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = s[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // Bytes 80 to BF can only continue a sequence, and F8 to FF occur nowhere in UTF-8.
            return false;
        }
        // Keeps the loop below inside the text when it stops in mid-sequence.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // The least code point that needs each length, indexed by len. C0 AF decodes to 0x2F,
        // below 0x80, so it is an overlong form and fails; ED A0 80 decodes to 0xD800, a
        // surrogate, and fails too.
        static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < 120; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The backslash is escaped as well (\x5C), so a literal "\x41" in the text cannot be
        // mistaken for an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (text.size() > 120) out += "...";
    return out;
}

std::string entryName(const std::string& raw) {
    // Different raw names can become equal, as "a/b" and "a_b" do; buildTree() skips the second.
    // The "_" prefix below goes only on names of at most two bytes, so the 255 limit holds.
    std::string name = raw.substr(0, 255);
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return name;
}

// ---- Outside guard ----------------------------------------------------------------------------

OutsideGuard::OutsideGuard(const fs::path& folder)
    : file_(folder / "outside.wav"), folder_(folder / "folder") {
    fileBytes_ = crashedWav();
    folderFile_ = "kept\n";
    restore();
}

void OutsideGuard::restore() const {
    removeAll(file_);
    removeAll(folder_);
    // Also makes the parent folder, which writing file_ needs.
    fs::create_directories(folder_);
    if (!writeFile(file_, fileBytes_) || !writeFile(folder_ / "kept.txt", folderFile_))
        fail("setup", "cannot write the outside guard in %s", folder_.parent_path().c_str());
}

void OutsideGuard::check(const char* after) const {
    std::error_code ec;
    // The type is tested first, without following links: a link put in the file's place counts as
    // a change, and a FIFO there is not opened, which could block.
    const bool fileKept = fs::symlink_status(file_, ec).type() == fs::file_type::regular &&
                          readFile(file_) == fileBytes_;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_, ec))
        names.push_back(e.path().filename().string());
    const bool folderKept = !ec && names == std::vector<std::string>{"kept.txt"} &&
                            readFile(folder_ / "kept.txt") == folderFile_;
    if (fileKept && folderKept) return;
    restore();  // for the next input, should this finding be one that lets the run go on
    fail("wrote-outside", "%s changed a %s outside the folder under test (through a link)", after,
         fileKept ? "folder" : "file");
}

// ---- Trees ------------------------------------------------------------------------------------

std::vector<TreeEntry> buildTree(FuzzInput& in, const fs::path& root, const OutsideGuard& guard,
                                 size_t maxEntries, bool devZero) {
    std::vector<TreeEntry> entries;
    // The chain of folders being filled, root first; new entries go into the last one. Root is not
    // popped, so surplus "up" entries have no effect.
    std::vector<fs::path> open{root};
    while (!in.empty() && entries.size() < maxEntries) {
        // Every entry has all four fields, so a changed kind leaves the entries after it as
        // they were.
        const uint8_t kind = in.byte() % 12;
        const std::string name = entryName(in.text());
        std::string bytes = in.longText();
        // At most 16383 blocks, or 262128 bytes of noise.
        const size_t blocks = in.u16() & 0x3FFF;
        if (kind == kTreeUp) {
            if (open.size() > 1) open.pop_back();
            continue;
        }
        const fs::path path = open.back() / name;
        std::error_code ec;
        // A repeated name is skipped, dangling links included. Writing a file over an earlier link
        // would go through it into the guard, and check() would then blame the code under test.
        if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) continue;
        TreeEntry e{TreeEntry::File, path, {}};
        bool made = false;
        switch (kind) {
            case kTreeFolder:
                e.kind = TreeEntry::Folder;
                made = fs::create_directory(path, ec);
                // Root and two levels below it can be open. A third nested folder is made but not
                // entered, so the entries after it land beside it and the next "up" closes its
                // parent.
                if (made && open.size() < 3) open.push_back(path);
                break;
            case kTreeLinkToFile:
                e.kind = TreeEntry::LinkToFile;
                fs::create_symlink(guard.file(), path, ec);
                made = !ec;
                break;
            case kTreeLinkToFolder:
                e.kind = TreeEntry::LinkToFolder;
                fs::create_directory_symlink(guard.folder(), path, ec);
                made = !ec;
                break;
            case kTreeDanglingLink:
                e.kind = TreeEntry::DanglingLink;
                // The target is missing but lies in the guard's folder, so a write that creates it
                // adds an entry there and check() fails.
                fs::create_symlink(guard.folder() / "missing", path, ec);
                made = !ec;
                break;
            case kTreeFifo:
                e.kind = TreeEntry::Fifo;
                made = ::mkfifo(path.c_str(), 0644) == 0;
                break;
            case kTreeLinkToDevZero:
                if (devZero) {
                    e.kind = TreeEntry::LinkToDevZero;
                    fs::create_symlink("/dev/zero", path, ec);
                    made = !ec;
                    break;
                }
                [[fallthrough]];
            default: {
                // Filler: 16-byte blocks of noise, so a long audio file needs no long input.
                uint32_t x = uint32_t(bytes.size()) * 2654435761u + 1;
                // The noise depends on the length of `bytes` alone, so an input builds the same
                // file each time. The + 1 matters when `bytes` is empty: from 0 the shifts below
                // would give nothing but zeros.
                bytes.reserve(bytes.size() + 16 * blocks);
                for (size_t i = 0; i < 16 * blocks; ++i) {
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                    bytes.push_back(char(x));
                }
                e.bytes = std::move(bytes);
                made = writeFile(path, e.bytes);
            }
        }
        // Entries the file system refused are left out; like "up" entries and repeated names, they
        // do not count towards maxEntries.
        if (made) entries.push_back(std::move(e));
    }
    return entries;
}

// ---- Seeds ------------------------------------------------------------------------------------

InputWriter& InputWriter::rawDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return u64(bits);
}

InputWriter& InputWriter::rawFloat(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return u32(bits);
}

InputWriter& InputWriter::text(const std::string& s) {
    // Cut to what the length byte can state. Unclamped, 300 would be stored as 44 and the reader
    // would take the other 256 bytes for later fields.
    const size_t n = std::min<size_t>(s.size(), 255);
    byte(uint8_t(n));
    out.append(s, 0, n);
    return *this;
}

InputWriter& InputWriter::longText(const std::string& s) {
    const size_t n = std::min<size_t>(s.size(), 65535);
    u16(uint16_t(n));
    out.append(s, 0, n);
    return *this;
}

InputWriter& InputWriter::file(const std::string& name, const std::string& bytes,
                               uint16_t fillerBlocks) {
    return byte(kTreeFile).text(name).longText(bytes).u16(fillerBlocks);
}

// Writes empty content and a zero block count too, because buildTree() reads all four fields for
// each kind; leaving them out would shift the entries that follow.
InputWriter& InputWriter::entry(TreeCode code, const std::string& name) {
    return byte(code).text(name).longText("").u16(0);
}

}  // namespace ostrel::fuzz
