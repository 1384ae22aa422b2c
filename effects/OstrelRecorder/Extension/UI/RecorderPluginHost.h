#pragma once
// The recorder plug-in's answers to the panel scene, over its Audio Unit: engine status and
// waves, parameters and view options, the track label, the preset name and the beat record come
// from the unit; the takes from a library over the unit's recordings folder (the plug-in never
// moves takes in). The panel's actions reach the engine only as an arm gesture on "Armed",
// manual start and stop, and take selection; a take offers share, export and delete through its
// menu and its files for dragging.
//
// Threads: the main thread, except setAudioUnit, which may be called from any thread and hands
// the unit over through the main queue.
#include <functional>
#include <memory>
#include <string>

#include "AUAudioUnit.h"
#include "AUParameters.h"
#include "RecorderPanelHost.h"

namespace ostrel::recorder {

class RecorderAudioUnit;
class RecorderScene;

class RecorderPluginHost final : public RecorderPanelHost, public std::enable_shared_from_this<RecorderPluginHost> {
public:
    // `queue` runs the main-thread work (the process's main queue when null).
    explicit RecorderPluginHost(platform::MainQueue* queue = nullptr);
    ~RecorderPluginHost() override;

    // Hands the unit over; from any thread. On the main thread it is wired at once, otherwise
    // on the main queue (held weakly: a host gone meanwhile drops it). A unit of another class
    // or none leaves the host without a unit.
    void setAudioUnit(std::shared_ptr<au::AUAudioUnit> unit);
    const std::shared_ptr<RecorderAudioUnit>& audioUnit() const { return unit_; }
    // Who gets a frame request after every change the host notices.
    void setScene(std::weak_ptr<RecorderScene> scene) { scene_ = std::move(scene); }
    // Called on the main thread once a unit has arrived (the controller installs its preset
    // button then).
    std::function<void()> onUnit;
    // On the main thread after the host selected a view configuration: the controller warms its
    // view up. Without one, the scene only gets a frame.
    std::function<void()> onViewConfiguration;

    // ---- RecorderPanelHost
    KRRecorder* recorder() const override;
    TakeLibrary& library() const override;
    bool isPlugin() const override { return true; }
    bool isPlaying() const override { return false; }
    double playbackPosition() const override { return 0; }
    std::string presetName() const override;
    const QelBeatShared* beatShared() const override;
    float value(uint32_t address) const override;
    float viewOption(uint32_t address) const override;
    void setValue(uint32_t address, float value, int32_t phase) override;
    std::vector<std::string> trackLabels() const override;
    std::string storageText() const override;
    std::optional<std::string> noteText() const override { return std::nullopt; }
    void perform(int32_t action, int index, float value, ControlRect rect, RecorderPresenter* view) override;
    std::optional<Menu> contextMenu(const RecordedTakeRef& take, int index, RecorderPresenter* view,
                                    ControlRect viewBounds) override;
    std::optional<std::vector<std::filesystem::path>> dragItems(const RecordedTakeRef& take) override;

    // The take's audio files (its folder plus each track's file from the sidecar, in track
    // order); a track file that would lie outside the take's folder is left out, and so is one
    // that is a link or a special file (named in *leftOut, RecordedTake::trackFiles).
    static std::vector<std::filesystem::path> audioFiles(
        const RecordedTake& take, std::vector<std::string>* leftOut = nullptr);

    // The seconds between two free-space queries.
    static constexpr double kStorageInterval = 3.0;
    // The free space at a folder, bytes; none when the query fails. Replaceable for tests.
    std::function<std::optional<int64_t>(const std::filesystem::path&)> availableCapacity;
    // Seconds of a monotonic clock. Replaceable for tests.
    std::function<double()> now;

private:
    void wire(std::shared_ptr<RecorderAudioUnit> unit);
    void frame() const;

    platform::MainQueue& main_;
    std::shared_ptr<RecorderAudioUnit> unit_;
    std::weak_ptr<RecorderScene> scene_;
    au::AUParameterObserverToken parameterToken_ = 0;
    uint64_t observation_ = 0;
    mutable std::shared_ptr<TakeLibrary> lazyLibrary_;
    mutable std::string storageCache_;
    mutable double storageTime_ = 0;
    mutable bool storageAsked_ = false;
    std::shared_ptr<RecorderPluginHost*> self_;
};

}  // namespace ostrel::recorder
