#pragma once
// A scripted stand-in for the toolkit view: window, geometry and visibility are plain fields,
// the display link, timers and delayed work run only when the test says so, and the nanovg
// context has a back end that draws nothing and can make each flush take a set time on the
// manual host clock.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "HostTime.h"
#include "QelNanoFrameLoop.h"
#include "nanovg.h"

namespace qeltest {

struct FakePlatform;

struct FakeLink : QelDisplayLink {
    FakePlatform* owner;
    QelNanoViewPlatform::LinkTick tick;
    QelFrameRateRange range{};
    int rangeSets = 0;
    bool invalidated = false;
    FakeLink(FakePlatform* o, QelNanoViewPlatform::LinkTick t) : owner(o), tick(std::move(t)) {}
    ~FakeLink() override;
    void setPreferredFrameRateRange(QelFrameRateRange r) override {
        range = r;
        ++rangeSets;
    }
    void invalidate() override { invalidated = true; }
};

struct FakeTimer : QelRepeatingTimer {
    FakePlatform* owner;
    double interval;
    std::function<void()> fire;
    bool invalidated = false;
    FakeTimer(FakePlatform* o, double i, std::function<void()> f)
        : owner(o), interval(i), fire(std::move(f)) {}
    ~FakeTimer() override;
    void invalidate() override { invalidated = true; }
};

struct FakePlatform : QelNanoViewPlatform {
    ostrel::platform::ManualHostClock& clock;
    bool window = false;
    QelRect viewBounds{0, 0, 200, 100};
    double scale = 2;
    bool ancestorsVisible = true;
    int sceneToken = 0;  // the window scene's identity is this field's address
    int screenFps = 120;
    bool canRender = true;
    bool keepsFrames = true;           // partial renders possible
    std::vector<QelRect> regions;      // of the last partial render, device pixels
    std::vector<bool> coveredRegions;  // whether each was to be covered by a kept image
    int partialRenders = 0;
    bool contextFails = false;
    double flushSeconds = 0;  // how long each nvgEndFrame takes on the manual clock

    FakeLink* link = nullptr;  // the live link, owned by the loop
    FakeTimer* timer = nullptr;
    int linksCreated = 0, timersCreated = 0, layoutRequests = 0, renders = 0;
    int contextsCreated = 0, contextsDeleted = 0;
    struct Delayed {
        double due;
        std::function<void()> work;
    };
    std::vector<Delayed> delayed;
    std::vector<NVGcontext*> contexts;

    explicit FakePlatform(ostrel::platform::ManualHostClock& c) : clock(c) {}
    ~FakePlatform() override {
        for (auto* vg : contexts) nvgDeleteInternal(vg);
    }

    double now() const { return ostrel::platform::hostTicksToSeconds(clock.now()); }

    bool hasWindow() const override { return window; }
    QelRect bounds() const override { return viewBounds; }
    double displayScale() const override { return scale; }
    int screenMaximumFramesPerSecond() const override { return screenFps; }
    bool ancestorsShowView() const override { return ancestorsVisible; }
    const void* windowScene() const override { return window ? &sceneToken : nullptr; }

    std::unique_ptr<QelDisplayLink> createDisplayLink(LinkTick tick) override {
        ++linksCreated;
        auto l = std::make_unique<FakeLink>(this, std::move(tick));
        link = l.get();
        return l;
    }
    std::unique_ptr<QelRepeatingTimer> createRepeatingTimer(double interval, double,
                                                            std::function<void()> fire) override {
        ++timersCreated;
        auto t = std::make_unique<FakeTimer>(this, interval, std::move(fire));
        timer = t.get();
        return t;
    }
    void dispatchAfter(double seconds, std::function<void()> work) override {
        delayed.push_back({now() + seconds, std::move(work)});
    }
    void setNeedsLayout() override { ++layoutRequests; }

    NVGcontext* createContext(int) override {
        if (contextFails) return nullptr;
        NVGparams p{};
        p.userPtr = this;
        p.edgeAntiAlias = 1;
        p.renderCreate = [](void*, void*) { return 1; };
        p.renderCreateTexture = [](void*, int, int, int, int, const unsigned char*) { return 1; };
        p.renderDeleteTexture = [](void*, int) { return 1; };
        p.renderUpdateTexture = [](void*, int, int, int, int, int, const unsigned char*) {
            return 1;
        };
        p.renderGetTextureSize = [](void*, int, int* w, int* h) {
            *w = *h = 1;
            return 1;
        };
        p.renderViewport = [](void*, float, float, float) {};
        p.renderCancel = [](void*) {};
        p.renderFlush = [](void* u) {
            auto* self = static_cast<FakePlatform*>(u);
            self->clock.advanceSeconds(self->flushSeconds);
        };
        p.renderFill = [](void*, NVGpaint*, NVGcompositeOperationState, NVGscissor*, float,
                          const float*, const NVGpath*, int) {};
        p.renderStroke = [](void*, NVGpaint*, NVGcompositeOperationState, NVGscissor*, float, float,
                            const NVGpath*, int) {};
        p.renderTriangles = [](void*, NVGpaint*, NVGcompositeOperationState, NVGscissor*,
                               const NVGvertex*, int, float) {};
        p.renderDelete = [](void*) {};
        NVGcontext* vg = nvgCreateInternal(&p, nullptr);
        ++contextsCreated;
        contexts.push_back(vg);
        return vg;
    }
    void deleteContext(NVGcontext* vg) override {
        ++contextsDeleted;
        contexts.erase(std::remove(contexts.begin(), contexts.end(), vg), contexts.end());
        nvgDeleteInternal(vg);
    }
    bool performRender(const std::function<void()>& frame) override {
        if (!canRender) return false;
        frame();
        ++renders;
        return true;
    }
    bool performPartialRender(const std::function<void()>& frame) override {
        if (!canRender || !keepsFrames) return false;
        regions.clear();
        coveredRegions.clear();
        frame();
        ++renders;
        ++partialRenders;
        return true;
    }
    void beginRegion(QelRect pixels, bool covered) override {
        regions.push_back(pixels);
        coveredRegions.push_back(covered);
    }

    // One display-link tick at the current time, then the clock moves on by `step` seconds.
    // False when there was no link to tick.
    bool tick(double step = 1.0 / 60, double interval = 1.0 / 60) {
        if (!link) return false;
        auto fn = link->tick;  // the loop may drop the link inside its own tick
        FakeLink* l = link;
        const double t = now();
        fn(*l, {t, t + interval});
        clock.advanceSeconds(step);
        return true;
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    void firePoll() {
        if (!timer) return;
        auto fn = timer->fire;
        fn();
    }
    // Runs the delayed work that is due after moving the clock on by `seconds`.
    void runDelayed(double seconds) {
        clock.advanceSeconds(seconds);
        auto due = std::move(delayed);
        delayed.clear();
        for (auto& d : due) {
            if (d.due <= now() + 1e-9)
                d.work();
            else
                delayed.push_back(std::move(d));
        }
    }
};

inline FakeLink::~FakeLink() {
    if (owner->link == this) owner->link = nullptr;
}
inline FakeTimer::~FakeTimer() {
    if (owner->timer == this) owner->timer = nullptr;
}

}  // namespace qeltest
