/*
 * Keeps the takes of one recordings folder as a sorted list with a selection and checked names,
 * and renames or removes them on disk. A reload copies what it needs, lets the queue move in
 * plug-in takes and list the folder, and posts the result to the main queue, where finishReload()
 * installs it. Queue work reaches the library only through a weak pointer, so list, selection and
 * checks change on the caller's side alone. Moves, recovery, renames and removals each run under
 * the folder's change lock. Changes to the list, selection or checks end in changed(), which tells
 * the listener.
 */
#include "TakeLibrary.h"

#include <algorithm>
#include <cerrno>

#include "KRRecorder.h"
#include "Log.h"
#include "TakeFormat.h"

namespace ostrel::recorder {

namespace fs = std::filesystem;

namespace {

const ostrel::log::Logger kLog("org.ostrel.recorder", "TakeLibrary");

// A path that ends in a separator has an empty file name and counts as hidden.
bool isHidden(const fs::path& entry) {
    const std::string name = entry.filename().string();
    return name.empty() || name[0] == '.';
}

// The visible real folders of `directory`, one level, in listing order. Links are left out:
// a take is a folder the recorder made here, and following a link would lead outside.
std::vector<fs::path> listFolders(const fs::path& directory) {
    std::vector<fs::path> out;
    // An error ends the walk, and what was gathered so far is returned; a folder that does not
    // exist gives an empty list.
    std::error_code ec;
    fs::directory_iterator it(directory, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (isHidden(p)) continue;
        // A code of its own, so that an entry whose status cannot be read is skipped without
        // ending the loop through ec.
        std::error_code sec;
        if (it->symlink_status(sec).type() != fs::file_type::directory) continue;
        out.push_back(p);
    }
    return out;
}

bool entryExists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// Any entry of that name counts, even a dangling link; whether it can be read is for
// RecordedTake::open() to decide.
bool hasSidecar(const fs::path& folder) { return entryExists(folder / ".take.json"); }

}  // namespace

void sortNewestFirst(std::vector<RecordedTakeRef>& takes) {
    // Stable, so takes with the same creation time keep their order.
    std::stable_sort(takes.begin(), takes.end(),
                     [](const RecordedTakeRef& a, const RecordedTakeRef& b) { return a->meta.created > b->meta.created; });
}

// The library has to be owned by a shared_ptr: reload() and recoverUnfinished() use
// weak_from_this(), which would be empty otherwise, and their results would be dropped.
std::shared_ptr<TakeLibrary> TakeLibrary::create(fs::path directory, std::optional<fs::path> pluginDirectory,
                                                 std::string queueLabel, platform::MainQueue* mainQueue) {
    return std::shared_ptr<TakeLibrary>(new TakeLibrary(std::move(directory), std::move(pluginDirectory),
                                                        std::move(queueLabel),
                                                        mainQueue ? *mainQueue : platform::mainQueue()));
}

std::shared_ptr<TakeLibrary> TakeLibrary::createForPlugin(fs::path directory, std::string queueLabel,
                                                          platform::MainQueue* mainQueue) {
    auto library = create(std::move(directory), std::nullopt, std::move(queueLabel), mainQueue);
    // Turns off recovery, checking and renaming; reload() and remove() still work.
    library->plugin_ = true;
    return library;
}

TakeLibrary::TakeLibrary(fs::path directory, std::optional<fs::path> pluginDirectory, std::string queueLabel,
                         platform::MainQueue& mainQueue)
    : directory_(std::move(directory)),
      pluginDirectory_(std::move(pluginDirectory)),
      main_(mainQueue),
      queue_(std::move(queueLabel)) {
    std::error_code ec;
    // Made before the presence, whose lock file is opened inside this folder. If that fails,
    // beginSole() tries to open the file again later.
    fs::create_directories(directory_, ec);
    presence_ = std::make_unique<FolderPresence>(directory_);
}

TakeLibrary::~TakeLibrary() = default;

void TakeLibrary::changed() {
    // Counted up before the callback, so a listener already sees the new revision.
    ++revision_;
    if (onChange) onChange();
}

void TakeLibrary::setSelected(int index) {
    // The upper end is not checked here; selectedTake() gives null for an index past the list.
    selected_ = index >= 0 ? index : -1;
    changed();
}

RecordedTakeRef TakeLibrary::selectedTake() const {
    return selected_ >= 0 && selected_ < int(takes_.size()) ? takes_[size_t(selected_)] : nullptr;
}

std::vector<RecordedTakeRef> TakeLibrary::checkedTakes() const {
    std::vector<RecordedTakeRef> out;
    // Checks are kept by folder name, so they outlast the take objects a reload replaces; the
    // result follows the list's order.
    for (const auto& t : takes_)
        if (checked_.count(t->folderName())) out.push_back(t);
    return out;
}

void TakeLibrary::reload(const std::optional<fs::path>& select) {
    // One pass runs at a time, and calls made meanwhile share a single further pass: three calls
    // in a row list the folder twice.
    if (reloading_) {
        reloadAgain_ = true;
        return;
    }
    reloading_ = true;
    // The selection travels as a folder name, because indexes shift when takes come or go.
    std::optional<std::string> selectName;
    if (select)
        selectName = select->filename().string();
    else if (auto current = selectedTake())
        selectName = current->folderName();

    // The queue's work holds no strong reference: the library may go while it runs, and its
    // last reference must never be dropped on the queue (that would join the queue from itself).
    std::weak_ptr<TakeLibrary> weak = weak_from_this();
    platform::MainQueue* main = &main_;
    // The folders are copied here: the main thread may rename a take while the queue lists.
    std::vector<std::pair<fs::path, RecordedTakeRef>> snapshot;
    snapshot.reserve(takes_.size());
    for (const auto& t : takes_) snapshot.emplace_back(t->folder(), t);
    queue_.async([weak, main, snapshot = std::move(snapshot), directory = directory_, plugin = pluginDirectory_,
                  reported = reportedRefusals_, selectName] {
        // Comes before the listing, so takes moved in appear in this same reload.
        if (plugin) moveTakes(*plugin, directory);
        std::vector<RecordedTakeRef> list;
        for (const fs::path& entry : listFolders(directory)) {
            const std::string name = entry.filename().string();
            // A take whose folder is unchanged and still has a sidecar keeps its object, so
            // pointers to it stay good and its files are not read again. The comparison uses the
            // copied path, not folder(), which a rename may be changing.
            auto reused = std::find_if(snapshot.begin(), snapshot.end(), [&](const auto& t) {
                return t.first.filename() == name && t.first == entry && hasSidecar(entry);
            });
            if (reused != snapshot.end()) {
                list.push_back(reused->second);
                continue;
            }
            std::string refusal;
            if (auto take = RecordedTake::open(entry, &refusal)) {
                // Forgetting the name lets a later refusal be logged again; until then insert()
                // reports each refused name once, not on every reload.
                reported->erase(name);
                list.push_back(std::move(take));
            } else if (!refusal.empty() && reported->insert(name).second) {
                kLog.error("Take \"%s\" refused: %s", name.c_str(), refusal.c_str());
            }
        }
        sortNewestFirst(list);
        main->async([weak, list = std::move(list), selectName]() mutable {
            if (auto self = weak.lock()) self->finishReload(std::move(list), std::move(selectName));
        });
    });
}

void TakeLibrary::finishReload(std::vector<RecordedTakeRef> list, std::optional<std::string> selectName) {
    takes_ = std::move(list);
    // Names no longer listed are dropped, or a later take of the same name would turn up checked.
    std::set<std::string> kept;
    for (const auto& t : takes_)
        if (checked_.count(t->folderName())) kept.insert(t->folderName());
    checked_ = std::move(kept);

    int found = -1;
    if (selectName) {
        for (size_t i = 0; i < takes_.size(); ++i)
            if (takes_[i]->folderName() == *selectName) {
                found = int(i);
                break;
            }
    }
    // When the name is gone the index stays, cut to the last row: 4 in a list of three becomes 2,
    // and in an empty list -1.
    if (found >= 0)
        selected_ = found;
    else if (selected_ >= int(takes_.size()))
        selected_ = int(takes_.size()) - 1;

    // Cleared before the follow-up below, since reload() would otherwise only set the flag again
    // and return.
    reloading_ = false;
    changed();
    if (reloadAgain_) {
        reloadAgain_ = false;
        reload();
    }
}

// The completion runs on the main queue after the attempt, also when recovery was skipped. It is
// not called for a plug-in library, when nothing is unfinished, or once the library is gone.
void TakeLibrary::recoverUnfinished(const std::string& source, std::function<void()> completion) {
    if (plugin_) return;
    std::vector<fs::path> unfinished;
    for (const fs::path& entry : listFolders(directory_))
        if (!hasSidecar(entry)) unfinished.push_back(entry);
    if (unfinished.empty()) return;

    std::weak_ptr<TakeLibrary> weak = weak_from_this();
    platform::MainQueue* main = &main_;
    FolderPresence* presence = presence_.get();  // lives until the queue has finished
    queue_.async([weak, main, presence, unfinished = std::move(unfinished), source, directory = directory_,
                  completion = std::move(completion)]() mutable {
        {
            FolderChangeLock lock(directory);
            if (presence->beginSole()) {
                for (const fs::path& folder : unfinished) KRRecoverTake(folder.c_str(), source.c_str());
                // Must follow a successful beginSole(): another copy opening this folder waits for
                // its shared lock as long as the presence is exclusive.
                presence->endSole();
            } else {
                kLog.notice("Recovery skipped: another copy of the application is using %s", directory.c_str());
            }
        }
        main->async([weak, completion = std::move(completion)] {
            if (weak.lock() && completion) completion();
        });
    });
}

void TakeLibrary::toggleChecked(const RecordedTake& take) {
    if (plugin_) return;
    const std::string name = take.folderName();
    if (!checked_.erase(name)) checked_.insert(name);
    changed();
}

void TakeLibrary::clearChecked() {
    if (plugin_) return;
    checked_.clear();
    changed();
}

std::error_code TakeLibrary::rename(const RecordedTakeRef& take, std::string_view to) {
    if (!take) return std::make_error_code(std::errc::invalid_argument);
    if (plugin_) return std::make_error_code(std::errc::operation_not_supported);
    std::error_code error;
    {
        // The block ends the lock before changed(), so listeners do not run while other copies
        // wait for the folder.
        FolderChangeLock lock(directory_);
        error = take->rename(to);
    }
    if (error) return error;
    sortNewestFirst(takes_);
    changed();
    return {};
}

void TakeLibrary::remove(const std::vector<RecordedTakeRef>& doomed) {
    // Held by reference, since removing earlier rows shifts the index.
    RecordedTakeRef keep = selectedTake();
    {
        FolderChangeLock lock(directory_);
        for (const auto& take : doomed) {
            if (!take) continue;
            // Only a folder directly inside our directory is ours to remove; remove_all takes a
            // link away as a link and never follows one.
            const std::string name = take->folderName();
            // equivalent() compares the folders themselves, not their spelling; if it fails it
            // gives false and nothing is deleted.
            std::error_code ec;
            if (isSafePathComponent(name) && fs::equivalent(take->folder().parent_path(), directory_, ec))
                fs::remove_all(take->folder(), ec);
            checked_.erase(name);
        }
    }
    std::erase_if(takes_, [&](const RecordedTakeRef& t) {
        return std::find(doomed.begin(), doomed.end(), t) != doomed.end();
    });
    // A surviving selection is found again at its new row. If it was removed, the index is
    // clamped: removing row 2 of three takes selects row 1.
    auto at = std::find(takes_.begin(), takes_.end(), keep);
    if (keep && at != takes_.end())
        selected_ = int(at - takes_.begin());
    else if (takes_.empty())
        selected_ = -1;
    else
        selected_ = std::clamp(selected_, 0, int(takes_.size()) - 1);
    changed();
}

void TakeLibrary::moveTakes(const fs::path& from, const fs::path& to) {
    std::vector<fs::path> finished;
    // Listed before locking, so a reload with nothing to move does not wait for another copy.
    for (const fs::path& entry : listFolders(from))
        if (hasSidecar(entry)) finished.push_back(entry);  // unfinished takes stay put
    if (finished.empty()) return;
    FolderChangeLock lock(to);
    for (const fs::path& entry : finished) {
        const std::string name = entry.filename().string();
        // With "Take" and "Take (2)" already present, the entry becomes "Take (3)".
        for (int n = 1;; ++n) {
            const fs::path destination = n == 1 ? to / name : to / (name + " (" + std::to_string(n) + ")");
            if (entryExists(destination)) continue;
            // A failed move is left for the next reload; a name taken meanwhile tries the next.
            if (moveEntryNoReplace(entry, destination) != EEXIST) break;
        }
    }
}

}  // namespace ostrel::recorder
