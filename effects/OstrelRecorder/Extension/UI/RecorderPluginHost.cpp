/*
 * Connects one recorder unit to the panel scene. wire() takes the unit over, registers callbacks
 * on it, loads its takes and announces it; from then on changes come back as frame requests, and
 * the scene reads the new state through the getters. Before a unit arrives the getters give idle
 * answers and the actions do nothing. Callbacks hold self_ weakly rather than the host, so they
 * neither keep it alive nor call it once its destructor has begun.
 */
#include "RecorderPluginHost.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "MainQueue.h"
#include "RecorderAudioUnit.h"
#include "TakeLibrary.h"

namespace fs = std::filesystem;

namespace ostrel::recorder {
namespace {

// Has to match the unit's parameter table, where perform() looks the parameter up by this address.
constexpr uint32_t kArmedAddress = 4;
// Action numbers as the scene passes them to perform(); numbers other than these three fall
// through to its default case.
constexpr int32_t kActionArm = 1;
constexpr int32_t kActionRecord = 2;
constexpr int32_t kActionSelect = 3;

// Only differences between two readings mean anything; the steady clock does not jump when the
// system time is changed.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Uses the error_code overload, so a missing or unreadable folder gives nullopt instead of an
// exception.
std::optional<int64_t> freeBytes(const fs::path& folder) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (ec) return std::nullopt;
    return int64_t(space.available);
}

// Whether `file` names something inside `folder` (after "." and ".." are resolved).
bool inside(const fs::path& folder, const fs::path& file) {
    // Compares path text only and never touches the disk, so links are not followed here. For
    // folder /r/Good, the file /r/Good/../x.wav normalises to /r/x.wav, whose relative path
    // ../x.wav starts with ".." and is refused; /r/Good/a.wav gives a.wav and passes.
    const fs::path base = folder.lexically_normal();
    const fs::path rel = file.lexically_normal().lexically_relative(base);
    // An empty result means that no relative path exists between the two, for example when only
    // one of them is absolute.
    if (rel.empty() || rel.is_absolute()) return false;
    const std::string first = rel.begin()->string();
    // A first part of "." means the file is the folder itself, which is no audio file.
    return first != ".." && first != ".";
}

}  // namespace

// The queue is kept by reference and must outlive the host. self_ holds a heap cell with the
// host's address, which callbacks can watch weakly even in a host that no shared_ptr owns.
RecorderPluginHost::RecorderPluginHost(platform::MainQueue* queue)
    : availableCapacity(freeBytes),
      now(monotonicSeconds),
      main_(queue ? *queue : platform::mainQueue()),
      self_(std::make_shared<RecorderPluginHost*>(this)) {}

RecorderPluginHost::~RecorderPluginHost() {
    // Goes first: blocks still waiting on the main queue then fail to lock it and return, instead
    // of reaching a host that is half destroyed.
    self_.reset();
    if (unit_) {
        // A zero token means that no observer was registered, which is the case when the unit had
        // no parameter tree.
        if (parameterToken_ && unit_->parameterTree()) unit_->parameterTree()->removeParameterObserver(parameterToken_);
        if (observation_) unit_->removeChangeObserver(observation_);
        // The unit may outlive the host, so its two callback slots are emptied too.
        unit_->setViewConfigurationSelected({});
        unit_->setTakeFinished({});
    }
}

void RecorderPluginHost::setAudioUnit(std::shared_ptr<au::AUAudioUnit> unit) {
    // The cast gives null both for no unit and for a unit of another class, and either way the
    // host stays as it is.
    auto recorderUnit = std::dynamic_pointer_cast<RecorderAudioUnit>(std::move(unit));
    if (!recorderUnit) return;
    if (main_.isMainThread()) {
        wire(std::move(recorderUnit));
        return;
    }
    std::weak_ptr<RecorderPluginHost*> weak = self_;
    // The block owns a reference to the unit, which keeps it alive until the queue runs, but holds
    // the host only weakly.
    main_.async([weak, recorderUnit] {
        if (auto s = weak.lock()) (*s)->wire(recorderUnit);
    });
}

// The order matters: unit_ is set and the old library dropped before library() is called, because
// library() picks its folder by unit_. onUnit runs after the callbacks are in place, so its
// handler finds a fully connected host.
void RecorderPluginHost::wire(std::shared_ptr<RecorderAudioUnit> unit) {
    if (unit_) return;  // one unit per controller
    unit_ = std::move(unit);
    lazyLibrary_.reset();  // a library made without a unit lies over the temporary folder
    std::weak_ptr<RecorderPluginHost*> weak = self_;
    platform::MainQueue* main = &main_;
    // Callbacks that may fire on any thread only schedule a frame on the main queue.
    auto frameSoon = [weak, main] {
        main->async([weak] {
            if (auto s = weak.lock()) (*s)->frame();
        });
    };
    unit_->setViewConfigurationSelected([weak, main] {
        main->async([weak] {
            auto s = weak.lock();
            if (!s) return;
            if ((*s)->onViewConfiguration)
                (*s)->onViewConfiguration();
            else
                (*s)->frame();
        });
    });
    unit_->setTakeFinished([weak](const std::string& folder) {
        auto s = weak.lock();
        if (!s) return;
        (*s)->library().reload(fs::path(folder));
        (*s)->frame();
    });
    if (const auto tree = unit_->parameterTree())
        parameterToken_ = tree->tokenByAddingParameterObserver([frameSoon](au::AUParameterAddress, au::AUValue) { frameSoon(); });
    // Covers changes that replace the parameter values as a whole, beside the observer for single
    // parameters.
    observation_ = unit_->addChangeObserver(au::kAUKeyAllParameterValues, frameSoon);
    library().reload();
    if (onUnit) onUnit();
    frame();
}

void RecorderPluginHost::frame() const {
    // The scene is held weakly; with none set, or one already gone, the request is dropped.
    if (const auto scene = scene_.lock()) scene->setNeedsFrame();
}

KRRecorder* RecorderPluginHost::recorder() const { return unit_ ? unit_->recorder() : nullptr; }

// Made on first use and replaced when a unit arrives, so a caller must not keep the reference
// across wire().
TakeLibrary& RecorderPluginHost::library() const {
    if (lazyLibrary_) return *lazyLibrary_;
    // Without a unit: one empty library over the temporary folder, never loaded, replaced by
    // the unit's as soon as it arrives.
    std::optional<fs::path> directory;
    if (unit_) directory = RecorderAudioUnit::recordingsDirectory();
    lazyLibrary_ = TakeLibrary::createForPlugin(directory.value_or(fs::temp_directory_path()),
                                                "org.ostrel.recorder.plugin.library", &main_);
    std::weak_ptr<RecorderPluginHost*> weak = self_;
    lazyLibrary_->onChange = [weak] {
        if (auto s = weak.lock()) (*s)->frame();
    };
    return *lazyLibrary_;
}

std::string RecorderPluginHost::presetName() const {
    if (!unit_) return {};
    const au::AUPresetRef preset = unit_->currentPreset();
    return preset ? preset->name : std::string();
}

const QelBeatShared* RecorderPluginHost::beatShared() const { return unit_ ? unit_->beatShared() : nullptr; }

// Tries the live parameter first, then the default from the static table, then 0 for an address
// that is in neither.
float RecorderPluginHost::value(uint32_t address) const {
    if (unit_) {
        if (const auto tree = unit_->parameterTree())
            if (const auto p = tree->parameterWithAddress(address)) return p->value();
    }
    const KRParamInfo* info = KRParamInfoAt(address);
    return info ? info->defaultValue : 0.0f;
}

float RecorderPluginHost::viewOption(uint32_t address) const { return unit_ ? unit_->viewOption(address) : -1.0f; }

void RecorderPluginHost::setValue(uint32_t address, float value, int32_t phase) {
    if (!unit_) return;
    const auto tree = unit_->parameterTree();
    const auto p = tree ? tree->parameterWithAddress(address) : nullptr;
    if (!p) return;
    // Phase 0 begins a gesture and 2 ends it; any other number counts as a change in between.
    const au::AUParameterAutomationEventType type = phase == 0   ? au::AUParameterAutomationEventTypeTouch
                                                    : phase == 2 ? au::AUParameterAutomationEventTypeRelease
                                                                 : au::AUParameterAutomationEventTypeValue;
    // Clamped to the parameter's own range, so a drag past the end of a control still writes a
    // valid value.
    p->setValue(std::clamp(value, p->minValue(), p->maxValue()), parameterToken_, 0, type);
}

std::vector<std::string> RecorderPluginHost::trackLabels() const {
    return {unit_ ? unit_->trackLabel() : std::string("Track")};
}

std::string RecorderPluginHost::storageText() const {
    if (!unit_) return storageCache_;  // empty
    const double t = now();
    // The first call always queries, whatever the clock says. With the interval of 3 s, a query at
    // 100 is reused at 102.9 and repeated at 103.1.
    if (storageAsked_ && t - storageTime_ <= kStorageInterval) return storageCache_;
    storageAsked_ = true;
    // Stamped before the query, so a failing one also waits out the interval while the last good
    // text stays.
    storageTime_ = t;
    if (const auto directory = RecorderAudioUnit::recordingsDirectory())
        if (const auto bytes = availableCapacity(*directory)) storageCache_ = RecordedTake::byteCountText(*bytes) + " free";
    return storageCache_;
}

void RecorderPluginHost::perform(int32_t action, int index, float value, ControlRect, RecorderPresenter*) {
    switch (action) {
        case kActionArm: {
            if (!unit_) return;
            const auto tree = unit_->parameterTree();
            const auto p = tree ? tree->parameterWithAddress(kArmedAddress) : nullptr;
            if (!p) return;
            // One complete gesture, as the host records it.
            const float v = std::clamp(value, p->minValue(), p->maxValue());
            // Touch and release carry the same clamped value, so no gesture is left open.
            p->setValue(v, parameterToken_, 0, au::AUParameterAutomationEventTypeTouch);
            p->setValue(v, parameterToken_, 0, au::AUParameterAutomationEventTypeRelease);
            return;
        }
        case kActionRecord:
            // A value of 0.5 or more starts a take, anything lower stops it; without a unit there
            // is no engine and nothing is sent.
            if (KRRecorder* engine = recorder()) KRRecorderManual(engine, value >= 0.5f ? 1 : 0);
            return;
        case kActionSelect:
            if (!unit_) return;  // nothing lasting without a unit
            library().setSelected(index);
            frame();
            return;
        default:
            return;  // playback, checks, stars and the like are the application's
    }
}

std::vector<fs::path> RecorderPluginHost::audioFiles(const RecordedTake& take,
                                                     std::vector<std::string>* leftOut) {
    std::vector<fs::path> files;
    // Keeps the track order. trackFiles() reports links and special files in leftOut, while files
    // dropped by the folder check are not reported.
    for (fs::path& file : take.trackFiles(leftOut))
        if (inside(take.folder(), file)) files.push_back(std::move(file));
    return files;
}

// The file list is fixed when the menu is built, so a later change to the take needs a new menu.
// The entries keep the raw view pointer, so the presenter must live as long as the menu and its
// alert.
std::optional<Menu> RecorderPluginHost::contextMenu(const RecordedTakeRef& take, int, RecorderPresenter* view,
                                                    ControlRect viewBounds) {
    if (!take) return std::nullopt;
    std::weak_ptr<RecorderPluginHost*> weak = self_;
    std::weak_ptr<RecordedTake> weakTake = take;
    std::vector<std::string> leftOut;
    const std::vector<fs::path> files = audioFiles(*take, &leftOut);
    // Said before the files are handed on: which of the take's files are links or special files.
    auto sayLeftOut = [view, name = take->meta.name, leftOut] {
        if (!view || leftOut.empty()) return;
        std::string message =
            "Only a take's own audio files are handed on. Left out, as links or special files:";
        for (const std::string& file : leftOut)
            message += "\n" + file + " in \u00AB" + name + "\u00BB";
        view->presentError("Some Files Were Left Out", message);
    };
    // A one-point rectangle at the centre of the view: bounds of 720 by 420 at the origin give
    // 360, 210.
    const ControlRect anchor{viewBounds.x + viewBounds.width / 2, viewBounds.y + viewBounds.height / 2, 1, 1};
    Menu menu;
    menu.title = take->meta.name;
    menu.entries.push_back(
        MenuEntry::command("Share…", "square.and.arrow.up", [view, files, anchor, sayLeftOut] {
            sayLeftOut();
            if (view && !files.empty()) view->presentShare(files, anchor);
        }));
    menu.entries.push_back(MenuEntry::command("Export…", "folder", [view, files, sayLeftOut] {
        sayLeftOut();
        if (view && !files.empty()) view->presentExport(files);
    }));
    MenuEntry remove = MenuEntry::command("Delete…", "trash", [view, weak, weakTake] {
        // The take is looked up again, since it may have gone from the library while the menu was
        // open.
        const RecordedTakeRef doomed = weakTake.lock();
        if (!view || !doomed) return;
        Alert alert;
        alert.title = "Delete «" + doomed->meta.name + "»?";
        alert.message = "The audio files are deleted.";
        alert.actions.push_back({"Cancel", Alert::Action::Style::cancel, {}});
        // Both are locked once more here, because the alert can stay open long after the menu
        // entry ran.
        alert.actions.push_back({"Delete", Alert::Action::Style::destructive, [weak, weakTake](const std::string&) {
                                     auto s = weak.lock();
                                     const RecordedTakeRef t = weakTake.lock();
                                     if (s && t) (*s)->library().remove({t});
                                 }});
        view->presentAlert(std::move(alert));
    });
    remove.destructive = true;
    menu.entries.push_back(MenuEntry::group("", {std::move(remove)}));
    return menu;
}

// Null means there is no take to drag; a take with no usable file gives an empty list instead.
std::optional<std::vector<fs::path>> RecorderPluginHost::dragItems(const RecordedTakeRef& take) {
    if (!take) return std::nullopt;
    std::vector<fs::path> items;
    for (const fs::path& file : audioFiles(*take)) {
        std::error_code ec;
        // symlink_status() does not follow links, so a link shows up as a link and is skipped, as
        // is a missing file.
        if (fs::symlink_status(file, ec).type() != fs::file_type::regular) continue;
        // Opening the file is the check that it can really be read; the stream closes at the end
        // of the round.
        std::ifstream readable(file, std::ios::binary);
        if (readable) items.push_back(file);
    }
    return items;
}

}  // namespace ostrel::recorder
