// Handing takes to the rest of the desktop: the Export menu, sharing (a single take as its audio
// files, several as one ZIP), copies into a folder the user picks, the ZIP of all takes, showing
// a file in the file manager and the files dragged out of the panel.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "MainQueue.h"
#include "RecorderModel.h"
#include "TakeZip.h"

namespace ostrel::recorder {
namespace fs = std::filesystem;
namespace {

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
    if (!take || take->meta.tracks.empty()) return std::nullopt;
    return take->folder() / take->meta.tracks.front().file;
}

}  // namespace

std::vector<fs::path> RecorderModel::audioFiles(const std::vector<RecordedTakeRef>& takes) {
    std::vector<fs::path> files;
    for (const RecordedTakeRef& take : takes) {
        if (!take) continue;
        for (const TakeTrackMeta& track : take->meta.tracks) files.push_back(take->folder() / track.file);
    }
    return files;
}

Menu RecorderModel::exportMenu() {
    const RecordedTakeRef selected = library_->selectedTake();
    const std::vector<RecordedTakeRef> checked = library_->checkedTakes();
    const std::vector<RecordedTakeRef> all = library_->takes();
    std::weak_ptr<RecorderModel*> weak = self_;
    auto with = [weak](auto f) {
        return [weak, f] {
            if (auto s = weak.lock()) f(**s);
        };
    };

    MenuEntry shareSelected = MenuEntry::command("Share Selected Take…", "square.and.arrow.up",
                                                 with([selected](RecorderModel& m) { m.share({selected}); }));
    shareSelected.enabled = selected != nullptr;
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
            m.exportTakes(checked.empty() ? std::vector<RecordedTakeRef>{selected} : checked);
        }));
    exportEntry.enabled = selected != nullptr || !checked.empty();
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
    std::vector<fs::path> files = audioFiles(takes);
    if (files.empty()) return;
    if (!presenter(view)) return;
    if (takes.size() >= 2) {
        std::weak_ptr<RecorderModel*> weak = self_;
        makeZip(takes, [weak, view, rect](std::optional<fs::path> archive) {
            auto s = weak.lock();
            if (!s || !archive) return;
            (*s)->presentShare({*archive}, view, rect);
        });
        return;
    }
    presentShare(std::move(files), view, rect);
}

void RecorderModel::shareAllAsZip(RecorderPresenter* view, std::optional<ControlRect> rect) {
    if (library_->takes().empty()) return;
    std::weak_ptr<RecorderModel*> weak = self_;
    makeZip(library_->takes(), [weak, view, rect](std::optional<fs::path> archive) {
        auto s = weak.lock();
        if (!s || !archive) return;
        (*s)->presentShare({*archive}, view, rect);
    });
}

void RecorderModel::exportTakes(const std::vector<RecordedTakeRef>& takes, RecorderPresenter* view) {
    std::vector<fs::path> files = audioFiles(takes);
    if (files.empty()) return;
    if (RecorderPresenter* p = presenter(view)) p->presentExport(std::move(files));
}

void RecorderModel::makeZip(const std::vector<RecordedTakeRef>& takes,
                            std::function<void(std::optional<fs::path>)> completion) {
    TakeZipJob job;
    const std::string stamp = env_.stamp ? env_.stamp() : localStamp();
    job.name = takes.size() == 1 && takes.front() ? takes.front()->meta.name : "Session Takes " + stamp;
    for (const RecordedTakeRef& take : takes)
        if (take) job.entries.push_back({take->folderName(), audioFiles({take})});
    std::error_code ec;
    job.temporaryDirectory = env_.temporaryDirectory.empty() ? fs::temp_directory_path(ec) : env_.temporaryDirectory;

    // Only plain values cross to the worker; the queue outlives the program's work (it is the
    // process's main queue, or a test's that waits for the completion).
    platform::MainQueue* queue = &queue_;
    std::thread([job = std::move(job), completion = std::move(completion), queue]() mutable {
        std::optional<fs::path> archive = buildTakeZip(job);
        queue->async([completion = std::move(completion), archive = std::move(archive)] {
            if (completion) completion(archive);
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
    for (const fs::path& file : audioFiles({take})) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        std::ifstream readable(file, std::ios::binary);
        if (readable) items.push_back(file);
    }
    return items;
}

}  // namespace ostrel::recorder
