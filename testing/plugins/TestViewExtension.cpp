// A plug-in for the live host's tests that has a view: a pass-through unit and a view controller
// whose view is a vector view filled with one colour. It tells each step of the controller's life
// on stderr ("test view: ..."), so a test can check what the host drove and in which order.
#include <cstdio>
#include <cstring>
#include <memory>

#include "AUExtension.h"
#include "QelNanoVGView.h"

namespace {

using namespace ostrel::au;

// Both the listing in components() and the check in createAudioUnit use this one description, so
// what is advertised is what can be made.
constexpr AudioComponentDescription kComponent{kAudioUnitType_Effect, fourCC("tvew"),
                                               fourCC("Test"), 0, 0};

void say(const char* what) {
    std::fprintf(stderr, "test view: %s\n", what);
    // Flushed per line, so a step already reported is not lost in a buffer if the process dies in
    // the next one.
    std::fflush(stderr);
}

class PassUnit final : public AUAudioUnit {
public:
    explicit PassUnit(const AudioComponentDescription& d) : AUAudioUnit(d) {
        // Called once for each direction, so input and output get separate bus objects and a
        // format set on one does not touch the other.
        auto bus = [] {
            return std::vector{std::make_shared<AUAudioUnitBus>(AUAudioFormat::standard(44100, 2))};
        };
        inputs_ = std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeInput, bus());
        outputs_ = std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeOutput, bus());
    }
    AUAudioUnitBusArray* inputBusses() override { return inputs_.get(); }
    AUAudioUnitBusArray* outputBusses() override { return outputs_.get(); }
    AUInternalRenderBlock internalRenderBlock() override {
        // The host's output list is handed straight to the pull block, so the input arrives in the
        // output buffers without a copy here, and a pull error is returned as it is. The block
        // captures nothing and so holds no pointer to the unit.
        return [](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                  AUAudioFrameCount frames, int64_t, AudioBufferList* out, const AURenderEvent*,
                  const AURenderPullInputBlock& pull) -> OSStatus {
            return pull ? pull(flags, ts, frames, 0, out) : OSStatus(kAudioUnitErr_NoConnection);
        };
    }

private:
    std::unique_ptr<AUAudioUnitBusArray> inputs_, outputs_;
};

struct ColourScene final : QelNanoScene {
    bool tick(QelNanoFrameLoop&) override { return false; }
    void draw(NVGcontext* vg, QelNanoUI&, const QelNanoFrame& frame) override {
        nvgBeginPath(vg);
        nvgRect(vg, 0, 0, float(frame.bounds.width), float(frame.bounds.height));
        nvgFillColor(vg, nvgRGBA(40, 160, 90, 255));
        nvgFill(vg);
    }
};

// The widget is made by the first view() call. The appearance and layout callbacks use view_
// without a test, so the host must have called view() before any of them.
class ViewController final : public AUViewController {
public:
    ~ViewController() override {
        // view_ is null if the host never asked for the view. Otherwise the display link is turned
        // off while the widget still exists, and the message comes last, once the widget is gone.
        if (view_) stop();
        view_.reset();
        say("controller destroyed");
    }
    QWidget* view() override {
        // Later calls return the same widget, so "viewDidLoad" is told at most once per
        // controller. The controller keeps ownership and hands out a bare pointer.
        if (!view_) {
            view_ = std::make_unique<QelNanoVGView>();
            view_->setScene(scene_);
            say("viewDidLoad");
        }
        return view_.get();
    }
    AUViewSize preferredContentSize() const override { return {400, 300}; }
    void viewWillAppear() override {
        say("viewWillAppear");
        start();
    }
    void viewDidAppear() override {
        say("viewDidAppear");
        // This repeats the start() of viewWillAppear, so start() must bear being run twice in one
        // appearance.
        start();
        view_->armFirstFrameWatchdog(0.5);
    }
    void viewDidLayoutSubviews() override {
        char line[64];
        // The longest line, with two 11-character numbers, takes 46 bytes with its terminator, so
        // 64 is enough.
        std::snprintf(line, sizeof line, "viewDidLayoutSubviews %dx%d", view_->width(),
                      view_->height());
        say(line);
    }
    // Only reports; the display link stays wanted until viewDidDisappear calls stop().
    void viewWillDisappear() override { say("viewWillDisappear"); }
    void viewDidDisappear() override {
        say("viewDidDisappear");
        stop();
    }

private:
    void start() {
        view_->setWantsDisplayLink(true);
        view_->updateVisibility("start");
        view_->setNeedsWarmup();
    }
    void stop() {
        view_->setWantsDisplayLink(false);
        view_->updateDisplayLink("stop");
    }
    // Declared before view_, so the scene is destroyed after the view that draws it.
    std::shared_ptr<ColourScene> scene_ = std::make_shared<ColourScene>();
    std::unique_ptr<QelNanoVGView> view_;
};

class Factory final : public AUAudioUnitFactory {
public:
    std::vector<AUComponentInfo> components() const override {
        return {{kComponent, "Test: Viewed", 1}};
    }
    std::shared_ptr<AUAudioUnit> createAudioUnit(const AudioComponentDescription& d,
                                                 AUError* error) override {
        if (!sameComponent(d, kComponent)) {
            setError(error, kAudioUnitErr_InvalidPropertyValue, "unknown component");
            return nullptr;
        }
        return std::make_shared<PassUnit>(d);
    }
    // The unit is not used: each call gives a new controller with a scene and view of its own.
    std::unique_ptr<AUViewController> createViewController(
        const std::shared_ptr<AUAudioUnit>&) override {
        return std::make_unique<ViewController>();
    }
};

}  // namespace

OSTREL_AU_EXTENSION_ENTRY {
    static Factory factory;
    return &factory;
}
