// The take library reloading a folder tree built from the input: take folders with any sidecar,
// peak and track files, unfinished takes, links and FIFOs, in the recordings folder and in the
// plug-in's shared folder that each reload empties into it. Then what a user does: star a take,
// rename it (any name, long ones included), recover unfinished takes, delete one.
//
// Input: an action byte (bits: star, rename, recover, delete; the high four pick the take), the
// rename text (a two-byte length, up to 1023 bytes) and how many times it repeats, the number of
// entries of the plug-in folder (0 to 15), its entries, then the recordings folder's entries (see
// buildTree).
// Whatever the folders hold, every step must end (the main thread waits on the library's
// queue), nothing outside the folders may change, and:
//  - every listed take is a real folder directly inside the recordings folder;
//  - a starred take that saved is listed again, starred, after the next reload;
//  - a take stays listed after a rename, failed or not, and every track file its sidecar named
//    before still exists under the name its sidecar gives now (checked apart for a failed rename
//    and for a name that is not UTF-8).
#include <algorithm>

#include "FuzzSupport.h"
#include "MainQueue.h"
#include "TakeLibrary.h"
#include "TakeMeta.h"
#include "TrackFileWriter.h"

using namespace ostrel::fuzz;
using namespace ostrel::recorder;

namespace {

// Runs the library's queued work and what it hands back to the main thread, until neither has
// anything left.
void settle(TakeLibrary& library, ostrel::platform::ScopedDrainableMainQueue& main) {
    for (int i = 0; i < 20; ++i) {
        library.waitForQueue();
        if (main.drain() == 0 && !library.reloading()) break;
    }
}

RecordedTakeRef find(const TakeLibrary& library, const std::string& folderName) {
    for (const auto& t : library.takes())
        if (t->folderName() == folderName) return t;
    return nullptr;
}

void checkListing(const TakeLibrary& library, const fs::path& recordings) {
    for (const auto& t : library.takes()) {
        std::error_code ec;
        OSTREL_FUZZ_CHECK(
            t->folder().parent_path() == recordings &&
                fs::symlink_status(t->folder(), ec).type() == fs::file_type::directory,
            "listed-outside", "a listed take is not a folder inside the recordings folder: %s",
            printable(t->folder().string()).c_str());
        RecordedTake::overview(t->folder(), t->meta, 64, false);
    }
}

// The track files of a take's sidecar that exist.
size_t existingTracks(const fs::path& folder, const TakeMeta& meta) {
    size_t n = 0;
    for (const auto& t : meta.tracks) {
        std::error_code ec;
        n += fs::symlink_status(folder / t.file, ec).type() == fs::file_type::regular;
    }
    return n;
}

void run(FuzzInput& in) {
    static const OutsideGuard guard(sandbox() / "outside");
    const uint8_t actions = in.byte();
    // The typed name, then how many times it is repeated (so a long name is one byte away),
    // at most 1023 bytes in all.
    const std::string typed = in.bytes(in.u16() % 1024);
    std::string renameTo = typed;
    for (uint8_t copies = in.byte();
         !typed.empty() && copies > 1 && renameTo.size() + typed.size() <= 1023; --copies)
        renameTo += typed;
    const fs::path base = freshFolder("library");
    const fs::path recordings = base / "Recordings", plugin = base / "group" / "Recordings";
    fs::create_directories(recordings);
    fs::create_directories(plugin);
    buildTree(in, plugin, guard, in.below(16), /*devZero=*/false);
    buildTree(in, recordings, guard, 24, /*devZero=*/false);

    ostrel::platform::ScopedDrainableMainQueue main;
    auto library =
        TakeLibrary::create(recordings, plugin, "org.ostrel.fuzz.library", &main.queue());
    library->reload();
    settle(*library, main);
    checkListing(*library, recordings);
    guard.check("a reload");

    const size_t pick = actions >> 4;
    auto take =
        library->takes().empty() ? nullptr : library->takes()[pick % library->takes().size()];
    if (take && (actions & 1)) {
        take->meta.starred = !take->meta.starred;
        const bool starred = take->meta.starred;
        const std::string name = take->folderName();
        if (!take->save()) {
            library->reload();
            settle(*library, main);
            auto again = find(*library, name);
            OSTREL_FUZZ_CHECK(again && again->meta.starred == starred, "star-lost",
                              "after starring \"%s\" the take is %s", printable(name).c_str(),
                              again ? "not starred" : "no longer listed");
            take = again;
        }
    }
    if (take && (actions & 2)) {
        const size_t tracksBefore = existingTracks(take->folder(), take->meta);
        const std::error_code renamed = library->rename(take, renameTo);
        // One check per situation, so each cause is reported on its own.
        const bool utf8 = isValidUtf8(renameTo);
        library->reload();
        settle(*library, main);
        auto again = find(*library, take->folderName());
        OSTREL_FUZZ_CHECK(again,
                          !utf8     ? "rename-lost-take-utf8"
                          : renamed ? "rename-failed-lost-take"
                                    : "rename-lost-take",
                          "after renaming \"%s\" to \"%s\" (%s) the take is no longer listed",
                          printable(take->folderName()).c_str(), printable(renameTo).c_str(),
                          renamed ? renamed.message().c_str() : "done");
        const auto meta = readTakeMeta(again->folder());
        const size_t tracksAfter = meta ? existingTracks(again->folder(), *meta) : 0;
        OSTREL_FUZZ_CHECK(
            tracksAfter >= tracksBefore,
            !utf8     ? "rename-lost-track-utf8"
            : renamed ? "rename-failed-lost-track"
                      : "rename-lost-track",
            "after renaming to \"%s\" (%s) the sidecar names %zu existing track files, %zu before",
            printable(renameTo).c_str(), renamed ? renamed.message().c_str() : "done", tracksAfter,
            tracksBefore);
        take = again;
    }
    if (actions & 4) {
        bool done = false;
        library->recoverUnfinished("Ostrel (recovered)", [&] { done = true; });
        settle(*library, main);
        if (done) {
            library->reload();
            settle(*library, main);
            checkListing(*library, recordings);
        }
    }
    if (take && (actions & 8)) {
        library->remove({take});
        std::error_code ec;
        OSTREL_FUZZ_CHECK(fs::symlink_status(take->folder(), ec).type() == fs::file_type::not_found,
                          "remove-kept", "removing \"%s\" left its folder",
                          printable(take->folderName()).c_str());
    }
    guard.check("the take library");
    library.reset();
    main.drain();
}

std::string sidecar(const std::string& name, const std::string& file,
                    double created = 1741381495.0) {
    TakeMeta m;
    m.name = name;
    m.created = created;
    m.sampleRate = 8000;
    m.frames = 8000;
    m.format = "wav";
    m.bitDepth = 24;
    m.source = "Ostrel Recorder";
    m.tracks = {{file, "In 1", 1, -6.0, -20.0, ".peaks-1"}};
    return encodeTakeMeta(m);
}

std::string trackFile() {
    const auto h = TrackFileWriter::header(TrackFileWriter::Format::Wav, 1, 8000, 0);
    return std::string(h.begin(), h.end());
}

void writeSeeds(const fs::path& folder) {
    // Two finished takes (one waiting in the plug-in's folder) and an unfinished one; star,
    // rename and recover.
    InputWriter w;
    w.byte(1 | 2 | 4).longText("Evening Take").byte(1);
    w.byte(4)
        .entry(kTreeFolder, "Plug-in Take 1")
        .file(".take.json", sidecar("Plug-in Take 1", "Plug-in Take 1.wav"))
        .file("Plug-in Take 1.wav", trackFile(), 1500)
        .file(".peaks-1", std::string(200, '\x20'))
        .up();
    w.entry(kTreeFolder, "2025-03-07 21.04.55 Take 3")
        .file(".take.json", sidecar("2025-03-07 21.04.55 Take 3", "2025-03-07 21.04.55 Take 3.wav"))
        .file("2025-03-07 21.04.55 Take 3.wav", trackFile(), 1500)
        .file(".peaks-1", std::string(200, '\x30'))
        .up();
    w.entry(kTreeFolder, "2025-03-07 22.00.00 Take 4")
        .file("2025-03-07 22.00.00 Take 4.wav", trackFile(), 1500)
        .up();
    writeSeed(folder, "library", w.out);

    // One take of two tracks whose names start with the take's name, renamed and deleted.
    InputWriter two;
    two.byte(2 | 8).longText("Two Tracks").byte(1);
    two.byte(0);
    TakeMeta m;
    m.name = "Duo Take 1";
    m.created = 1741381000.0;
    m.sampleRate = 8000;
    m.frames = 4000;
    m.format = "wav";
    m.source = "Ostrel Recorder";
    m.tracks = {{"Duo Take 1 - A.wav", "A", 1, -6.0, -20.0, ".peaks-1"},
                {"Duo Take 1 - B.wav", "B", 2, -3.0, -18.0, ".peaks-2"}};
    two.entry(kTreeFolder, "Duo Take 1")
        .file(".take.json", encodeTakeMeta(m))
        .file("Duo Take 1 - A.wav", trackFile(), 750)
        .file("Duo Take 1 - B.wav", trackFile(), 1500)
        .file(".peaks-1", std::string(100, '\x10'))
        .file(".peaks-2", std::string(100, '\x40'))
        .up();
    writeSeed(folder, "two-tracks", two.out);

    // A take whose sidecar holds numbers no take has (a time past any calendar), starred.
    InputWriter odd;
    odd.byte(1).longText("").byte(0).byte(0);
    odd.entry(kTreeFolder, "Odd Take 1")
        .file(".take.json", sidecar("Odd Take 1", "Odd Take 1.wav", 1e300))
        .file(".peaks-1", std::string(3, '\x7f'))
        .up();
    writeSeed(folder, "damaged-numbers", odd.out);
}

}  // namespace

OSTREL_FUZZ_TARGET(run, writeSeeds)
