// Take recovery over a real folder built from the input: the take folder's name (" Take 1" is
// added when it has no " Take "), the source text, then the folder's entries (see buildTree:
// track files with any header, hidden files, folders, links out of the folder, FIFOs).
//
// Whatever recovery does:
//  - nothing outside the take folder changes (links there point at a guarded file and folder);
//  - a sidecar it writes reads back, names track files that exist in the folder, and every
//    file it kept still holds its audio (bytes past the first 4 KiB, where headers live, and
//    the size are untouched), under its own name or, for a name that is not UTF-8, another;
//  - it deletes the folder only when every entry is a track file (".wav" or ".aif") that decodes
//    at a usable rate (1 kHz or more) to less than half a second of its own rate, or holds no
//    audio (empty, or a header with no byte after it) (each kind of reason to keep it is a
//    check of its own: special entries, other files, files that do not decode, low rates, long
//    audio). Peak files and the sidecar's temporary file are neither reasons to keep nor to delete.
//    The judge decodes its own copy of each file with the header sizes patched to the file end
//    (the track writer's final header), independently of recovery's own patching: the audio
//    chunk's size is every byte after its header, never rounded by the header's frame size,
//    which a damaged header can make larger than all the audio there is.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "FuzzSupport.h"
#include "KRRecorder.h"
#include "TakeFormat.h"
#include "TakeMeta.h"
#include "TrackFileWriter.h"

using namespace ostrel::fuzz;
using ostrel::recorder::TrackFileWriter;

namespace {

constexpr size_t kHeaderRegion = 4096;

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}
void setLe32(std::string& b, size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
}
void setBe32(std::string& b, size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// The file with its RIFF/FORM and audio chunk sizes set from the file size, walking every chunk
// (not only the first 4 KiB). Unchanged when no audio chunk is found. *audio: the bytes after
// the audio chunk's header, when one was found (the decoder reads the whole frames among them).
std::string patchedToEnd(std::string b, std::optional<uint64_t>* audioBytes) {
    const uint64_t size = b.size();
    if (size < 12 || size - 8 > 0xFFFFFFFFull) return b;
    const bool wav = !b.compare(0, 4, "RIFF") && !b.compare(8, 4, "WAVE");
    const bool aiff = !b.compare(0, 4, "FORM") && !b.compare(8, 3, "AIF");
    uint64_t frameBytes = 0;
    size_t commAt = 0;
    for (uint64_t pos = 12; (wav || aiff) && pos + 8 <= size;) {
        const uint32_t chunk = wav ? le32(b, pos + 4) : be32(b, pos + 4);
        const std::string id = b.substr(pos, 4);
        if (aiff && id == "COMM" && pos + 16 <= size) {
            const uint64_t channels = uint8_t(b[pos + 8]) << 8 | uint8_t(b[pos + 9]);
            const uint64_t bits = uint8_t(b[pos + 14]) << 8 | uint8_t(b[pos + 15]);
            frameBytes = channels * ((bits + 7) / 8);
            commAt = pos;
        }
        if (wav && id == "data") {
            const uint64_t audio = size - pos - 8;
            *audioBytes = audio;
            setLe32(b, 4, size - 8);
            setLe32(b, pos + 4, audio);
            break;
        }
        if (aiff && id == "SSND") {
            const uint64_t samples = size > pos + 16 ? size - pos - 16 : 0;
            *audioBytes = samples;
            setBe32(b, 4, size - 8);
            setBe32(b, pos + 4, samples + 8);
            if (commAt && frameBytes) setBe32(b, commAt + 10, samples / frameBytes);
            break;
        }
        pos += ((uint64_t(chunk) + 1) & ~uint64_t(1)) + 8;
    }
    return b;
}

// Why a folder must not be deleted: a check id by kind of reason (so that each kind is reported
// on its own) and the text.
struct KeepReason {
    const char* id;
    std::string text;
};

// Why a track file must not be deleted, or nothing when deleting it is allowed.
std::optional<KeepReason> trackKeepReason(const TreeEntry& e) {
    if (e.bytes.empty()) return std::nullopt;
    const fs::path copy = sandbox() / "judge" / e.path.filename();
    fs::create_directories(copy.parent_path());
    std::optional<uint64_t> audio;
    writeFile(copy, patchedToEnd(e.bytes, &audio));
    if (audio == 0u) return std::nullopt;  // a header and not a byte after it: nothing to lose
    SF_INFO info{};
    SNDFILE* sf = sf_open(copy.c_str(), SFM_READ, &info);
    std::optional<KeepReason> why;
    if (!sf) {
        why = KeepReason{"deleted-undecodable", "it does not decode"};
    } else {
        // Counted by reading, as recovery does: a header's frame count can promise more.
        std::vector<float> buffer(4096 * size_t(std::max(info.channels, 1)));
        sf_count_t frames = 0;
        for (sf_count_t got; (got = sf_readf_float(sf, buffer.data(), 4096)) > 0;) frames += got;
        sf_close(sf);
        char text[160];
        if (info.samplerate < 1000) {
            std::snprintf(text, sizeof text, "its header rate is %d Hz", info.samplerate);
            why = KeepReason{"deleted-low-rate", text};
        } else if (double(frames) >= info.samplerate / 2.0) {
            std::snprintf(text, sizeof text, "it decodes to %lld frames at %d Hz",
                          (long long)frames, info.samplerate);
            why = KeepReason{"deleted-long-audio", text};
        }
    }
    fs::remove(copy);
    return why;
}

bool isPeakFileName(const std::string& n) {
    if (n.rfind(".peaks-", 0) != 0 || n.size() == 7) return false;
    return n.find_first_not_of("0123456789", 7) == std::string::npos;
}

// Why the folder must be kept, judged from what was built before recovery ran.
std::optional<KeepReason> folderKeepReason(const std::vector<TreeEntry>& entries,
                                           const fs::path& folder) {
    static const char* const kKinds[] = {"file", "folder", "link", "link", "link", "FIFO", "link"};
    for (const TreeEntry& e : entries) {
        if (e.path.parent_path() != folder) continue;  // inside a subfolder: the subfolder decides
        const std::string name = e.path.filename().string();
        const std::string shown = "\"" + printable(name) + "\"";
        if (e.kind != TreeEntry::File)
            return KeepReason{"deleted-special",
                              std::string("it held the ") + kKinds[e.kind] + " " + shown};
        if (isPeakFileName(name) || name == ".take.json.tmp") continue;
        if (name[0] == '.' || !(endsWith(name, ".wav") || endsWith(name, ".aif")))
            return KeepReason{"deleted-not-track", "it held " + shown + ", which is no track file"};
        if (auto why = trackKeepReason(e))
            return KeepReason{why->id, "it held " + shown + " and " + why->text};
    }
    return std::nullopt;
}

bool sameAudio(const std::string& now, const std::string& before) {
    return now.size() == before.size() &&
           (now.size() <= kHeaderRegion ||
            !now.compare(kHeaderRegion, std::string::npos, before, kHeaderRegion));
}

// A file of the folder that was not built and holds `e`'s audio: where recovery moved a track
// whose name is not UTF-8 (the sidecar must name it in UTF-8).
bool movedElsewhere(const TreeEntry& e, const std::vector<TreeEntry>& entries) {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(e.path.parent_path(), ec)) {
        if (f.symlink_status(ec).type() != fs::file_type::regular) continue;
        const bool built = std::any_of(entries.begin(), entries.end(),
                                       [&](const TreeEntry& b) { return b.path == f.path(); });
        if (!built && sameAudio(readFile(f.path()), e.bytes)) return true;
    }
    return false;
}

void checkKept(const std::vector<TreeEntry>& entries) {
    for (const TreeEntry& e : entries) {
        if (e.kind != TreeEntry::File) continue;
        const std::string name = e.path.filename().string();
        if (isPeakFileName(name) || name == ".take.json.tmp") continue;  // recovery's to rewrite
        std::error_code ec;
        if (fs::symlink_status(e.path, ec).type() != fs::file_type::regular) {
            OSTREL_FUZZ_CHECK(!isValidUtf8(name) && movedElsewhere(e, entries), "kept-file-lost",
                              "recovery kept the folder but removed or replaced \"%s\"",
                              printable(name).c_str());
            continue;
        }
        OSTREL_FUZZ_CHECK(sameAudio(readFile(e.path), e.bytes), "kept-audio-changed",
                          "recovery changed the audio of \"%s\" (%zu bytes before)",
                          printable(name).c_str(), e.bytes.size());
    }
}

// `utf8`: every name in the folder is valid UTF-8 (a reason fewer for an unreadable sidecar).
void checkSidecar(const fs::path& folder, bool utf8) {
    const auto meta = ostrel::recorder::readTakeMeta(folder);
    OSTREL_FUZZ_CHECK(meta, utf8 ? "sidecar-unreadable" : "sidecar-unreadable-utf8",
                      "recovery reported a finished take, but its sidecar does not read back:\n%s",
                      readFile(folder / ".take.json").c_str());
    OSTREL_FUZZ_CHECK(!meta->tracks.empty(), "sidecar-no-tracks",
                      "a recovered take without tracks");
    for (const auto& t : meta->tracks) {
        std::error_code ec;
        OSTREL_FUZZ_CHECK(fs::symlink_status(folder / t.file, ec).type() == fs::file_type::regular,
                          "sidecar-names-missing-file",
                          "the recovered sidecar names \"%s\", which is not a file in the take",
                          printable(t.file).c_str());
    }
}

std::string crashedTrack(TrackFileWriter::Format format, int channels, double rate) {
    const auto h = TrackFileWriter::header(format, channels, rate, 0);
    return std::string(h.begin(), h.end());
}

// Crashed track files whose header states a frame larger than all the audio after it, which a
// rounding to whole frames would count as none: a WAV block align of 65535 for mono 24-bit, an
// AIFF of 65535 channels of 4095-byte samples. 8 kHz, the audio in filler blocks.
std::string wideFrameWav() {
    std::string b = "RIFF" + std::string(4, '\0') + "WAVE" + "fmt " + std::string("\x10\0\0\0", 4);
    b += std::string("\x01\x00\x01\x00\x40\x1f\0\0\x00\x77\x01\x00\xff\xff\x18\x00", 16);
    return b + "data" + std::string(4, '\0');
}
std::string wideFrameAiff() {
    std::string b = "FORM" + std::string(4, '\0') + "AIFF" + "COMM" + std::string("\0\0\0\x12", 4);
    b += std::string("\xff\xff\0\0\0\0\x7f\xf8\x40\x0b\xfa\0\0\0\0\0\0\0", 18);
    return b + "SSND" + std::string(12, '\0');
}

void writeSeeds(const fs::path& folder) {
    using F = TrackFileWriter::Format;
    const std::string take = "2025-03-07 21.04.55 Take 3";
    // Filler is 16-byte blocks: 900 blocks = 0.6 s of mono 24-bit audio at 8 kHz.
    InputWriter mono;
    mono.text(take)
        .text("Corvalet (recovered)")
        .file(take + ".wav", crashedTrack(F::Wav, 1, 8000), 900);
    writeSeed(folder, "mono-wav", mono.out);

    InputWriter stereo;
    stereo.text(take)
        .text("Ostrel")
        .file(take + " - Keys.aif", crashedTrack(F::Aiff, 2, 8000), 1800)
        .file(take + " - Vocal.aif", crashedTrack(F::Aiff, 1, 8000), 100);
    writeSeed(folder, "two-aiff", stereo.out);

    InputWriter shortTake;  // 0.2 s: deleted
    shortTake.text(take).text("").file(take + ".wav", crashedTrack(F::Wav, 1, 8000), 300);
    writeSeed(folder, "short-wav", shortTake.out);

    InputWriter mixed;  // a short track beside a healthy one, a peak file, a hidden file
    mixed.text(take)
        .text("src")
        .file(take + " - A.wav", crashedTrack(F::Wav, 1, 8000), 2100)
        .file(take + " - B.wav", crashedTrack(F::Wav, 1, 8000), 100)
        .file(".peaks-1", std::string(20, '\x10'))
        .file(".notes", "x");
    writeSeed(folder, "mixed", mixed.out);

    // The names recovery writes and reads, as files and a folder; one kind byte away from links
    // out of the folder and FIFOs.
    InputWriter names;
    names.text(take)
        .text("src")
        .file(take + " - In 1.wav", crashedTrack(F::Wav, 1, 8000), 900)
        .file(".peaks-1", "")
        .file(".take.json.tmp", "")
        .entry(kTreeFolder, "Sub")
        .file(take + " - In 2.wav", crashedTrack(F::Wav, 2, 8000), 900);
    writeSeed(folder, "names", names.out);

    // 4063 blocks: 65008 bytes, 2.7 s at 8 kHz mono 24-bit, less than one stated frame.
    InputWriter wideWav;
    wideWav.text(take).text("src").file(take + ".wav", wideFrameWav(), 4063);
    writeSeed(folder, "wide-frame-wav", wideWav.out);
    InputWriter wideAiff;
    wideAiff.text(take).text("src").file(take + ".aif", wideFrameAiff(), 4063);
    writeSeed(folder, "wide-frame-aiff", wideAiff.out);
}

void run(FuzzInput& in) {
    static const OutsideGuard guard(sandbox() / "outside");
    std::string name = entryName(in.text());
    if (name.find(" Take ") == std::string::npos) name = entryName(name.substr(0, 240) + " Take 1");
    const fs::path root = freshFolder("recordings");
    const fs::path folder = root / name;
    fs::create_directory(folder);
    const std::string source = in.text();
    const std::vector<TreeEntry> entries = buildTree(in, folder, guard, 12, /*devZero=*/true);

    const int32_t result = KRRecoverTake(folder.c_str(), source.c_str());
    guard.check("recovery");
    std::error_code ec;
    const bool exists = fs::symlink_status(folder, ec).type() == fs::file_type::directory;
    if (!exists) {
        OSTREL_FUZZ_CHECK(result == 0, "deleted-but-reported",
                          "recovery returned %d but the folder is gone", int(result));
        if (auto why = folderKeepReason(entries, folder))
            fail(why->id, "recovery deleted the take folder, although %s", why->text.c_str());
    } else {
        checkKept(entries);
        bool utf8 = isValidUtf8(name);
        for (const TreeEntry& e : entries) utf8 = utf8 && isValidUtf8(e.path.filename().string());
        if (result == 1) checkSidecar(folder, utf8);
    }
}

}  // namespace

OSTREL_FUZZ_TARGET(run, writeSeeds)
