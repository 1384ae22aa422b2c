#pragma once
// What the recorder panel scene asks of the one that hosts it: the engine to poll, the takes,
// the player's state, parameter and view-option values, the lane, storage and note texts, and
// what to do with the panel's actions, a take's menu and a take dragged out. The application's
// host is its model (RecorderModelPanelHost); the recorder plug-in's view controller is another.
//
// Threads: the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KRRecorder.h"
#include "RecordedTake.h"
#include "RecorderMenu.h"
#include "RecorderModel.h"

struct QelBeatShared;

namespace ostrel::recorder {

class TakeLibrary;

class RecorderPanelHost {
public:
    virtual ~RecorderPanelHost() = default;

    // The engine to poll; null: no status.
    virtual KRRecorder* recorder() const = 0;
    virtual TakeLibrary& library() const = 0;
    virtual bool isPlugin() const = 0;
    // The selected take is playing.
    virtual bool isPlaying() const = 0;
    // Seconds into the selected take.
    virtual double playbackPosition() const = 0;
    virtual std::string presetName() const = 0;
    // The transport record of the bar/beat grid; null: none.
    virtual const QelBeatShared* beatShared() const = 0;

    virtual float value(uint32_t address) const = 0;
    // View options 900…912; negative when unset.
    virtual float viewOption(uint32_t address) const = 0;
    // A parameter gesture: phase 0 begin, 1 change, 2 end.
    virtual void setValue(uint32_t address, float value, int32_t phase) = 0;

    virtual std::vector<std::string> trackLabels() const = 0;
    virtual std::string storageText() const = 0;
    virtual std::optional<std::string> noteText() const = 0;

    // A panel action, with the control's rectangle in the view's points; `view` is what alerts
    // start from.
    virtual void perform(int32_t action, int index, float value, ControlRect rect, RecorderPresenter* view) = 0;
    // The menu of one take; none: no menu.
    virtual std::optional<Menu> contextMenu(const RecordedTakeRef& take, int index, RecorderPresenter* view,
                                            ControlRect viewBounds) = 0;
    // The files to drag out for one take; none or empty: nothing is dragged.
    virtual std::optional<std::vector<std::filesystem::path>> dragItems(const RecordedTakeRef& take) = 0;
};

// The application's host: the model answers every requirement.
class RecorderModelPanelHost final : public RecorderPanelHost {
public:
    explicit RecorderModelPanelHost(RecorderModel& model) : model_(model) {}

    KRRecorder* recorder() const override { return model_.recorder(); }
    TakeLibrary& library() const override { return model_.library(); }
    bool isPlugin() const override { return false; }
    bool isPlaying() const override;
    double playbackPosition() const override { return model_.playbackPosition(); }
    std::string presetName() const override { return model_.presetName(); }
    const QelBeatShared* beatShared() const override { return model_.beatShared(); }
    float value(uint32_t address) const override { return model_.value(address); }
    float viewOption(uint32_t address) const override;
    void setValue(uint32_t address, float value, int32_t phase) override { model_.setValue(address, value, phase); }
    std::vector<std::string> trackLabels() const override { return model_.trackLabels(); }
    std::string storageText() const override { return model_.storageCache(); }
    std::optional<std::string> noteText() const override { return model_.noteText(); }
    void perform(int32_t action, int index, float value, ControlRect rect, RecorderPresenter* view) override {
        model_.perform(action, index, value, rect, view);
    }
    std::optional<Menu> contextMenu(const RecordedTakeRef& take, int index, RecorderPresenter* view,
                                    ControlRect viewBounds) override {
        return model_.contextMenu(take, index, view, viewBounds);
    }
    std::optional<std::vector<std::filesystem::path>> dragItems(const RecordedTakeRef& take) override {
        return model_.dragItems(take);
    }

    RecorderModel& model() const { return model_; }

private:
    RecorderModel& model_;
};

}  // namespace ostrel::recorder
