/*
 * Brings together a unit that may arrive on any thread and a view that loads on the main thread.
 * Both orders lead to the same calls: the queued half of adoptAudioUnit() and viewDidLoad() each
 * bind the scene and try installPresetButton(), which waits for whichever side is missing. The
 * appearance callbacks then drive the frame loop through start() and stop(). Queued work checks
 * alive_ before it touches the controller.
 */
#include "EffectViewController.h"

#include "MainQueue.h"

namespace ostrel::effects {

EffectViewController::EffectViewController(std::shared_ptr<EffectPanelScene> scene,
                                           const char* logSubsystem, UnitMaker makeUnit)
    : scene_(std::move(scene)), log_(logSubsystem, "AudioUnitViewController"),
      makeUnit_(std::move(makeUnit)) {}

EffectViewController::~EffectViewController() {
    // A subclass that has called releaseView() leaves loop_ null, so this returns at once instead
    // of reaching into a deleted view.
    stop();
    if (valuesToken_ != 0)
        if (auto unit = audioUnit()) unit->removeChangeObserver(valuesToken_);
}

std::shared_ptr<au::AUAudioUnit> EffectViewController::audioUnit() const {
    std::lock_guard<std::mutex> lock(unitMutex_);
    return unit_;
}

std::shared_ptr<au::AUAudioUnit> EffectViewController::createAudioUnit(
    const au::AudioComponentDescription& d, au::AUError* error) {
    auto unit = makeUnit_ ? makeUnit_(d, error) : nullptr;
    if (!unit) return nullptr;
    adoptAudioUnit(unit);
    return unit;
}

void EffectViewController::adoptAudioUnit(std::shared_ptr<au::AUAudioUnit> unit) {
    if (!unit) return;
    {
        // The lock covers only the assignment; audioUnit() takes the same non-recursive mutex, so
        // holding it across the calls below could deadlock.
        std::lock_guard<std::mutex> lock(unitMutex_);
        unit_ = unit;
    }
    auto& queue = platform::mainQueue();
    log_.info("createAudioUnit (main thread: %d)", queue.isMainThread() ? 1 : 0);
    std::weak_ptr<int> alive = alive_;
    setViewConfigurationHandler(*unit, [this, alive] {
        platform::mainQueue().async([this, alive] {
            if (alive.expired()) return;
            if (loop_) loop_->setNeedsWarmup();
        });
    });
    // A preset or state load changes every value at once: the scene rereads them all.
    const auto token = unit->addChangeObserver(au::kAUKeyAllParameterValues, [this, alive] {
        // The expiry test runs inside the main-queue task, on the thread that destroys the
        // controller, so the object cannot go away between the test and the use.
        platform::mainQueue().async([this, alive] {
            if (!alive.expired()) scene_->refreshAllValues();
        });
    });
    queue.async([this, alive, token, weakUnit = std::weak_ptr<au::AUAudioUnit>(unit)] {
        if (alive.expired()) return;
        valuesToken_ = token;
        auto held = weakUnit.lock();
        // If units A and B are adopted in quick succession, A's task finds B in unit_ and leaves
        // the scene alone; B's task binds it.
        if (!held || held != audioUnit()) return;
        scene_->bind(held);
        installPresetButton();
    });
}

void EffectViewController::viewDidLoad() {
    if (viewLoaded_) return;
    viewLoaded_ = true;
    log_.info("viewDidLoad");
    loop_ = loadView();
    if (loop_) loop_->setScene(scene_);
    installPresetButton();
    if (auto unit = audioUnit()) scene_->bind(unit);
}

void EffectViewController::installPresetButton() {
    // The flag is set only after makePresetButton() succeeds, so a failed attempt can be repeated
    // by a later call.
    if (presetButton_ || !viewLoaded_) return;
    auto unit = audioUnit();
    if (!unit) return;
    if (makePresetButton(unit)) {
        presetButton_ = true;
        ++presetButtons_;
    }
}

void EffectViewController::start() {
    // Reached from viewWillAppear, viewDidAppear and layouts in a window, so it must bear repeated
    // calls; each one asks for a warm-up again.
    if (!loop_) return;
    loop_->setWantsDisplayLink(true);
    loop_->updateVisibility("start");
    loop_->setNeedsWarmup();
}

void EffectViewController::stop() {
    if (!loop_) return;
    loop_->setWantsDisplayLink(false);
    loop_->updateDisplayLink("stop");
}

void EffectViewController::viewWillAppear() { start(); }

void EffectViewController::viewDidAppear() {
    if (loop_) {
        const QelRect b = loop_->frameInfo().bounds;
        log_.info("viewDidAppear: %ldx%ld", long(b.width), long(b.height));
    }
    start();
    if (loop_) loop_->armFirstFrameWatchdog(0.5);
}

void EffectViewController::viewDidLayoutSubviews() {
    if (!loop_) return;
    if (viewInWindow())
        start();
    else
        loop_->setNeedsFrame();
}

// The display link keeps running here and stops in viewDidDisappear().
void EffectViewController::viewWillDisappear() { log_.info("viewWillDisappear"); }

void EffectViewController::viewDidDisappear() {
    log_.info("viewDidDisappear");
    stop();
}

}  // namespace ostrel::effects
