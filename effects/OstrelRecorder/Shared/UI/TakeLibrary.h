#pragma once
// The list of finished takes of a recordings folder, newest first, with one selected take, a set
// of checked takes and a revision counter the user interface watches. Each reload first moves
// the takes the recorder plug-in left in its shared folder into ours. It also recovers
// unfinished takes and carries out rename, check and delete.
//
// Threads: every member function is for the main thread (the queue given by platform/mainqueue).
// The file work of a reload and the recovery run on the library's own serial queue over a
// snapshot; results come back to the main thread, and the fields change only there.
//
// Sharing a folder: changes to the folder (moving takes in, recovery, rename, delete) happen
// under the folder's change lock, and recovery runs only while no other library has the folder
// open; see FolderLock.h.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "FolderLock.h"
#include "MainQueue.h"
#include "RecordedTake.h"
#include "SerialQueue.h"

namespace ostrel::recorder {

class TakeLibrary : public std::enable_shared_from_this<TakeLibrary> {
public:
    // Creates `directory` with its missing parents (a failure is ignored); loads nothing.
    // `queueLabel` names the serial queue ("<bundle identifier>.library"). Work for the main
    // thread goes to `mainQueue` (the process's main queue when null), which must outlive the
    // library.
    static std::shared_ptr<TakeLibrary> create(std::filesystem::path directory,
                                               std::optional<std::filesystem::path> pluginDirectory,
                                               std::string queueLabel = "org.ostrel.recorder.library",
                                               platform::MainQueue* mainQueue = nullptr);
    // The recorder plug-in's library over `directory`: it lists, selects and deletes, and
    // nothing else: no plug-in folder (it never moves takes in), no recovery, no rename and no
    // checked takes (those calls do nothing and the set stays empty).
    static std::shared_ptr<TakeLibrary> createForPlugin(std::filesystem::path directory,
                                                        std::string queueLabel = "org.ostrel.recorder.plugin.library",
                                                        platform::MainQueue* mainQueue = nullptr);
    bool isPlugin() const { return plugin_; }
    ~TakeLibrary();
    TakeLibrary(const TakeLibrary&) = delete;
    TakeLibrary& operator=(const TakeLibrary&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const std::optional<std::filesystem::path>& pluginDirectory() const { return pluginDirectory_; }

    const std::vector<RecordedTakeRef>& takes() const { return takes_; }
    // Incremented after every change of takes, selected or checked; 0 at start.
    int64_t revision() const { return revision_; }
    // Index into takes(), −1 for none.
    int selected() const { return selected_; }
    // Sets the selection, then revision + 1 and onChange. An index past the list is kept as it
    // is (no take is selected then; a later reload holds it to the list); below 0 is −1.
    void setSelected(int index);
    // Revision + 1 and onChange, after the owner changed a take's `meta` in place (the star).
    void takeChanged() { changed(); }
    // Folder names of the checked takes.
    const std::set<std::string>& checked() const { return checked_; }

    // Called on the main thread after every change.
    std::function<void()> onChange;

    RecordedTakeRef selectedTake() const;
    std::vector<RecordedTakeRef> checkedTakes() const;

    // Rebuilds the list. With a folder, the take of that folder name becomes the selected one;
    // without, the selected take stays selected. While a reload runs, further requests collapse
    // into one more reload afterwards (their folders are not kept).
    void reload(const std::optional<std::filesystem::path>& select = std::nullopt);
    bool reloading() const { return reloading_; }

    // Repairs the folders of `directory` that have no sidecar (KRRecoverTake with `source`),
    // then calls `completion` on the main thread. Nothing to repair: returns at once and never
    // calls `completion`. It does not reload; the completion does.
    void recoverUnfinished(const std::string& source, std::function<void()> completion);

    // Adds the take's folder name to checked or removes it.
    void toggleChecked(const RecordedTake& take);
    // Empties checked, then revision + 1 and onChange.
    void clearChecked();

    // RecordedTake::rename under the folder lock; on success the list is sorted again.
    // `selected` is left as it is. Errors change nothing else. The plug-in's library refuses
    // with operation_not_supported.
    std::error_code rename(const RecordedTakeRef& take, std::string_view to);

    // Removes the takes' folders (failures are ignored) and the takes from the list; the
    // selected take stays selected when it survives, else the index is clamped.
    void remove(const std::vector<RecordedTakeRef>& doomed);

    // Moves every finished take folder of `from` into `to`, as "X (2)", "X (3)", … when the name
    // is taken. Unfinished folders stay. Errors are ignored. Any thread; takes `to`'s change lock.
    static void moveTakes(const std::filesystem::path& from, const std::filesystem::path& to);

    // Blocks until the queue's work posted so far has run (tests, orderly shutdown).
    void waitForQueue() { queue_.sync(); }

private:
    TakeLibrary(std::filesystem::path directory, std::optional<std::filesystem::path> pluginDirectory,
                std::string queueLabel, platform::MainQueue& mainQueue);
    void finishReload(std::vector<RecordedTakeRef> list, std::optional<std::string> selectName);
    void changed();

    const std::filesystem::path directory_;
    const std::optional<std::filesystem::path> pluginDirectory_;
    bool plugin_ = false;
    std::vector<RecordedTakeRef> takes_;
    int64_t revision_ = 0;
    int selected_ = -1;
    std::set<std::string> checked_;
    bool reloading_ = false;
    bool reloadAgain_ = false;
    platform::MainQueue& main_;
    // Touched only on the queue: folder names already reported as refused, so a tampered take
    // is logged once and not on every reload.
    std::shared_ptr<std::set<std::string>> reportedRefusals_ = std::make_shared<std::set<std::string>>();
    std::unique_ptr<FolderPresence> presence_;
    // Last member: it is destroyed first, finishing queued work while the rest still exists.
    platform::SerialQueue queue_;
};

// Stable newest-first order: a take comes first when its `created` is greater.
void sortNewestFirst(std::vector<RecordedTakeRef>& takes);

}  // namespace ostrel::recorder
