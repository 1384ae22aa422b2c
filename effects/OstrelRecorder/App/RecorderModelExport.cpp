// Handing takes to the rest of the desktop: the Export menu, sharing (a single take as its audio
// files, several as one ZIP), copies into a folder the user picks, the ZIP of all takes, showing
// a file in the file manager and the files dragged out of the panel.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "Files.h"
#include "Log.h"
#include "MainQueue.h"
#include "RecorderModel.h"
#include "TakeZip.h"

namespace ostrel::recorder {
namespace fs = std::filesystem;
namespace {

// Sharing, exporting, zipping and dragging all collect their files through audioFiles, which
// flattens takes into one list and names the entries it leaves out. A single take's files go
// straight to the presenter; several takes go through makeZip, which builds the archive on a
// detached thread and brings the result back over the main queue. Closures that may run later hold
// self_ weakly, so an archive that is ready after the model has gone is removed rather than shown.
// One that can be shown passes to archives_ before the desktop gets it.
const ostrel::log::Logger kLog("org.ostrel.recorder", "Export");

// The fields run from year to second, so archive names sort by time, and five past two in the
// afternoon reads 14.05.00. With a four-digit year the text is 19 characters, well inside the
// 32-byte buffer. localtime_r fills the caller's struct instead of one shared by the process.
std::string localStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local);
    return text;
}

// The take's first audio file, or none when its sidecar lists no track.
std::optional<fs::path> firstAudioFile(const RecordedTakeRef& take) {
    // A null take is normal here, as exportMenu passes the selection even when there is none. The
    // empty check must come before front(), which is undefined on an empty vector.
    if (!take || take->meta.tracks.empty()) return std::nullopt;
    return take->folder() / take->meta.tracks.front().file;
}

}  // namespace

std::vector<fs::path> RecorderModel::audioFiles(const std::vector<RecordedTakeRef>& takes,
                                                std::vector<std::string>* leftOut) {
    std::vector<fs::path> files;
    for (const RecordedTakeRef& take : takes) {
        if (!take) continue;
        // A fresh list for each take lets the loop below pair every left-out name with the right
        // take: "a.wav" left out of the take "Morning" is reported as "a.wav in «Morning»".
        std::vector<std::string> left;
        for (fs::path& file : take->trackFiles(&left)) files.push_back(std::move(file));
        if (leftOut)
            for (const std::string& file : left)
                leftOut->push_back(file + " in \u00AB" + take->meta.name + "\u00BB");
    }
    return files;
}

// Gathers the whole list into one alert, one file to a line. The log line gets only the count, and
// is written even when no view is there to show the alert.
void RecorderModel::reportLeftOut(const std::vector<std::string>& leftOut,
                                  RecorderPresenter* view) {
    if (leftOut.empty()) return;
    std::string message =
        "Only a take's own audio files are handed on. Left out, as links or special files:";
    for (const std::string& file : leftOut) message += "\n" + file;
    kLog.notice("left out of a share or export: %zu track files that are not regular files",
                leftOut.size());
    if (RecorderPresenter* p = presenter(view))
        p->presentError("Some Files Were Left Out", message);
}

fs::path RecorderModel::archiveDirectory() const {
    if (!env_.temporaryDirectory.empty()) return env_.temporaryDirectory;
    // The user's own cache, never the shared temporary folder: the archive holds recordings.
    if (auto cache = files::cacheHome()) return *cache / "Ostrel" / "Corvalet" / "Archives";
    // Used only when no cache folder is known. The value must be an absolute path; a relative one
    // would put the archives under whatever the working directory happens to be.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return fs::path(runtime) / "Ostrel" / "Corvalet" / "Archives";
    return {};
}

void RecorderModel::presentArchive(const fs::path& archive, RecorderPresenter* view,
                                   std::optional<ControlRect> rect) {
    // With no view to present over, the archive would have no taker, so it is deleted at once.
    if (!presenter(view)) {
        removeTakeZip(archive);
        return;
    }
    // The desktop may still be reading the file after presentShare returns, so the archive is kept
    // first and not removed here.
    archives_.keep(archive);
    presentShare({archive}, view, rect);
}

void RecorderModel::shareAsZip(const std::vector<RecordedTakeRef>& takes, RecorderPresenter* view,
                               std::optional<ControlRect> rect) {
    std::weak_ptr<RecorderModel*> weak = self_;
    makeZip(takes, [weak, view, rect](std::optional<fs::path> archive, const std::string& error) {
        auto s = weak.lock();
        if (!s) {
            // No model is left to keep or present the archive, so this closure is its last owner
            // and has to remove it.
            if (archive) removeTakeZip(*archive);
            return;
        }
        if (!archive) {
            (*s)->presentErrorOn(view, "Cannot Make the ZIP Archive", error);
            return;
        }
        (*s)->presentArchive(*archive, view, rect);
    });
}

void RecorderModel::presentErrorOn(RecorderPresenter* view, const std::string& title,
                                   const std::string& message) {
    if (RecorderPresenter* p = presenter(view)) p->presentError(title, message);
}

// The selection and the checks are captured as the menu is built, so a command acts on the takes
// its title and enabled state were made from. "Share All" differs: it reads the library again when
// chosen.
Menu RecorderModel::exportMenu() {
    const RecordedTakeRef selected = library_->selectedTake();
    const std::vector<RecordedTakeRef> checked = library_->checkedTakes();
    const std::vector<RecordedTakeRef> all = library_->takes();
    std::weak_ptr<RecorderModel*> weak = self_;
    // Wraps a command so that it looks up the model when chosen and does nothing if the model has
    // gone while the menu was open.
    auto with = [weak](auto f) {
        return [weak, f] {
            if (auto s = weak.lock()) f(**s);
        };
    };

    MenuEntry shareSelected = MenuEntry::command("Share Selected Take…", "square.and.arrow.up",
                                                 with([selected](RecorderModel& m) { m.share({selected}); }));
    shareSelected.enabled = selected != nullptr;
    // The title follows the rule in share(): one checked take goes out as plain files, while three
    // give "Share 3 Checked Takes as ZIP…".
    MenuEntry shareChecked = MenuEntry::command(
        checked.size() < 2 ? std::string("Share Checked Takes…")
                           : "Share " + std::to_string(checked.size()) + " Checked Takes as ZIP…",
        "doc.zipper", with([checked](RecorderModel& m) { m.share(checked); }));
    shareChecked.enabled = !checked.empty();
    MenuEntry shareAll = MenuEntry::command("Share All Takes as ZIP…", "archivebox",
                                            with([](RecorderModel& m) { m.shareAllAsZip(); }));
    shareAll.enabled = !all.empty();

    MenuEntry exportEntry = MenuEntry::command(
        checked.empty() ? "Export Selected Take…" : "Export Checked Takes…", "folder",
        with([checked, selected](RecorderModel& m) {
            // Checked takes win over the selected one. The entry is disabled when there are
            // neither, which keeps a list holding one null take from being sent.
            m.exportTakes(checked.empty() ? std::vector<RecordedTakeRef>{selected} : checked);
        }));
    exportEntry.enabled = selected != nullptr || !checked.empty();
    // Falls back to the library folder when nothing is selected or the selected take lists no
    // track.
    const fs::path revealed = firstAudioFile(selected).value_or(library_->directory());
    MenuEntry show = MenuEntry::command("Show in File Manager", "macwindow",
                                        with([revealed](RecorderModel& m) { m.revealInFinder(revealed); }));

    MenuEntry clear = MenuEntry::command("Clear Checks", "circle", with([](RecorderModel& m) {
                                             m.library_->clearChecked();
                                         }));
    clear.enabled = !checked.empty();
    MenuEntry remove = MenuEntry::command("Delete Checked Takes…", "trash",
                                          with([checked](RecorderModel& m) { m.confirmDelete(checked); }));
    remove.enabled = !checked.empty();
    remove.destructive = true;

    Menu menu;
    menu.entries.push_back(MenuEntry::group("", {shareSelected, shareChecked, shareAll}));
    menu.entries.push_back(MenuEntry::group("", {exportEntry, show}));
    menu.entries.push_back(MenuEntry::group("", {clear, remove}));
    return menu;
}

void RecorderModel::share(const std::vector<RecordedTakeRef>& takes, RecorderPresenter* view,
                          std::optional<ControlRect> rect) {
    std::vector<std::string> leftOut;
    std::vector<fs::path> files = audioFiles(takes, &leftOut);
    if (!presenter(view)) return;
    reportLeftOut(leftOut, view);
    if (files.empty()) return;
    // The number of takes decides, not the number of files: one take with four tracks is shared as
    // four files, two takes with one track each as a ZIP. The list gathered above then only serves
    // the report and the empty check, because makeZip collects the files again take by take.
    if (takes.size() >= 2) {
        shareAsZip(takes, view, rect);
        return;
    }
    presentShare(std::move(files), view, rect);
}

// Makes a ZIP even when the library holds a single take; makeZip then names the archive after that
// take.
void RecorderModel::shareAllAsZip(RecorderPresenter* view, std::optional<ControlRect> rect) {
    if (library_->takes().empty()) return;
    std::vector<std::string> leftOut;
    const std::vector<fs::path> files = audioFiles(library_->takes(), &leftOut);
    reportLeftOut(leftOut, view);
    if (files.empty()) return;
    shareAsZip(library_->takes(), view, rect);
}

void RecorderModel::exportTakes(const std::vector<RecordedTakeRef>& takes, RecorderPresenter* view) {
    std::vector<std::string> leftOut;
    std::vector<fs::path> files = audioFiles(takes, &leftOut);
    reportLeftOut(leftOut, view);
    if (files.empty()) return;
    if (RecorderPresenter* p = presenter(view)) p->presentExport(std::move(files));
}

void RecorderModel::makeZip(
    const std::vector<RecordedTakeRef>& takes,
    std::function<void(std::optional<fs::path>, const std::string&)> completion) {
    TakeZipJob job;
    const std::string stamp = env_.stamp ? env_.stamp() : localStamp();
    job.name = takes.size() == 1 && takes.front() ? takes.front()->meta.name : "Session Takes " + stamp;
    // Each take becomes an entry of its own under its folder name. The file lists are gathered
    // here, on the main thread, so the worker never reads the library.
    for (const RecordedTakeRef& take : takes)
        if (take) job.entries.push_back({take->folderName(), audioFiles({take})});
    job.temporaryDirectory = archiveDirectory();
    archives_.prepare(job.temporaryDirectory);

    // Only plain values cross to the worker; the queue outlives the program's work (it is the
    // process's main queue, or a test's that waits for the completion).
    platform::MainQueue* queue = &queue_;
    // The thread is detached and nothing waits for it, so it must not touch the model. The lambda
    // is mutable because captures are otherwise const, and the move of the completion below would
    // quietly become a copy.
    std::thread([job = std::move(job), completion = std::move(completion), queue]() mutable {
        TakeZipResult result = buildTakeZip(job);
        queue->async([completion = std::move(completion), result = std::move(result)] {
            // Without a completion nobody would own a finished archive, so it is removed.
            if (completion)
                completion(result.archive, result.error);
            else if (result.archive)
                removeTakeZip(*result.archive);
        });
    }).detach();
}

void RecorderModel::presentShare(std::vector<fs::path> files, RecorderPresenter* view, std::optional<ControlRect> rect) {
    if (RecorderPresenter* p = presenter(view)) p->presentShare(std::move(files), rect);
}

void RecorderModel::revealInFinder(const fs::path& file) {
    if (env_.reveal) env_.reveal(file);
}

std::vector<fs::path> RecorderModel::dragItems(const RecordedTakeRef& take) const {
    std::vector<fs::path> items;
    std::vector<std::string> leftOut;
    for (const fs::path& file : audioFiles({take}, &leftOut)) {
        std::error_code ec;
        // symlink_status does not follow links, so a link to a regular file is still refused. A
        // missing file or a failed look is not regular either, and the error_code form reports it
        // without throwing.
        if (fs::symlink_status(file, ec).type() != fs::file_type::regular) continue;
        // Opening the file is the test for read permission; the stream closes at the end of each
        // pass.
        std::ifstream readable(file, std::ios::binary);
        if (readable) items.push_back(file);
    }
    for (const std::string& file : leftOut) kLog.notice("left out of the drag: %s", file.c_str());
    return items;
}

}  // namespace ostrel::recorder
