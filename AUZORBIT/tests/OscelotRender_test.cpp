// One rendered frame: a 1 kHz sine through the Audio Unit under a 120 BPM MIDI clock, read by the
// scene at 60 frames a second and drawn with nanovg's GL back end; written as a PNG and probed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "GlOffscreen.h"
#include "HostTime.h"
#include "OscelotExtensionAudioUnit.h"
#include "QelNanoFrameLoop.h"
#include "ScopeTestSupport.h"
#include "UnitRenderHost.h"
#include "ostrel_nanovg_gl.h"

namespace {

using namespace ostrel::au;
using ostrel::scope::OscelotExtensionAudioUnit;

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 800;  // one display frame at 60 Hz

// The scope's unit in stereo at kRate, ready to render; null (and a failure) when it is not.
std::shared_ptr<OscelotExtensionAudioUnit> readyUnit() {
    AUError error;
    auto unit = OscelotExtensionAudioUnit::create(OscelotExtensionAudioUnit::kComponent, 0, &error);
    if (!unit) {
        ADD_FAILURE() << "the unit was not created";
        return nullptr;
    }
    (*unit->inputBusses())[0].setFormat(AUAudioFormat::standard(kRate, 2));
    (*unit->outputBusses())[0].setFormat(AUAudioFormat::standard(kRate, 2));
    if (!unit->allocateRenderResources(&error)) {
        ADD_FAILURE() << "the unit's render resources were not allocated";
        return nullptr;
    }
    return unit;
}

// A 1 kHz sine at -6 dB through the unit under a 120 BPM MIDI clock for 3.5 s, read by the
// scene at 60 ticks a second: the clock locks, then the sweep runs past one 2-second bar into the
// next, so the current and the previous sweep are both drawn. Swelling: the sine's level follows
// the positive half of a 0.75 Hz sine, silent in between.
struct ScopeUnderClock {
    ostrel::platform::ManualHostClock clock;
    std::shared_ptr<OscelotExtensionAudioUnit> unit;
    OscelotScene scene;

    void run(const QelNanoFrame& frame, bool swelling = false) {
        clock.install();
        unit = readyUnit();
        ASSERT_NE(unit, nullptr);
        auto render = unit->renderBlock();
        scene.layout(*static_cast<QelNanoFrameLoop*>(nullptr), frame);
        scene.setTap(unit->tap());
        scene.tick();  // aligns with the tap

        ostrel::testing::UnitRenderHost host(2, kBlock);
        host.inputAt = ostrel::testing::UnitRenderHost::InputAt::SampleTime;
        host.signal = [swelling](uint32_t, int64_t at) {
            const double t = double(at) / kRate;
            const double level = swelling ? std::max(0.0, std::sin(2 * M_PI * 0.75 * t)) : 1;
            return float(0.5 * level * std::sin(2 * M_PI * 1000 * t));
        };
        // MIDI clock: Start, then a clock every 1/48 s, each in the block that holds it.
        long nextClock = 0;
        const double clockFrames = kRate / 48;
        for (int k = 0; k < 210; ++k) {
            if (k == 0) host.events.midi(0, {0xFA});
            for (; nextClock * clockFrames < host.sampleTime + kBlock; ++nextClock)
                host.events.midi(0, {0xF8});
            ASSERT_EQ(host.render(render, kBlock, {.hostTime = clock.now(), .inPlace = true}),
                      noErr);
            clock.advanceSeconds(kBlock / kRate);
            scene.tick();
        }
        ASSERT_TRUE(scene.hostTimed);
        ASSERT_EQ(scene.windowBeats, 4);
        ASSERT_TRUE(scene.hasPrevious);
    }
};

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

TEST(OscelotRender, SineUnderMidiClock) {
    constexpr int W = 480, H = 270;
    ostrel::testing::GlOffscreen gl(W, H);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ScopeUnderClock s;
    const QelNanoFrame frame = scope_test::frameOf(W, H);
    s.run(frame);
    if (HasFatalFailure()) return;
    OscelotScene& scene = s.scene;

    QelNanoUI ui;
    gl.beginFrame();
    scene.draw(gl.context(), ui, frame);
    gl.endFrame();
    const auto image = gl.read();
    ASSERT_TRUE(image.writePng("oscelot_scope.png"));

    // The centre line lies inside the sweep's RMS body: yellow (1, 0.9, 0) over the pane.
    const int cy = H / 2;
    const int x = scene.currentEnd / 2;
    const auto c = image.at(x, cy);
    EXPECT_GT(c.r, 200);
    EXPECT_GT(c.g, 180);
    EXPECT_LT(c.b, 110);
    // A 1 kHz sine at −6 dB peak reaches 0.88 of the half height: the pane edge stays clear.
    const auto edge = image.at(x, 3);
    EXPECT_LT(edge.r, 90);
    // Bar lines at both pane edges, lighter than the background beside them; a beat line at a
    // quarter of the width. Probed above the waveform and the meters.
    for (int bx : {0, W - 1}) {
        const auto line = image.at(bx, 20), beside = image.at(bx == 0 ? 4 : W - 5, 20);
        EXPECT_GT(line.r + line.g + line.b, beside.r + beside.g + beside.b + 30) << bx;
    }
    const auto beat = image.at(W / 4, 20), nearBeat = image.at(W / 4 + 4, 20);
    EXPECT_GT(beat.r + beat.g + beat.b, nearBeat.r + nearBeat.g + nearBeat.b + 10);
}

// The live panel's size, both panes and one pane: written as PNGs, and what a frame costs the
// software rasteriser printed (CPU of the whole process, its rasteriser threads included).
TEST(OscelotRender, PanelSizeFramesSingleAndSplit) {
    constexpr int W = 720, H = 420;
    ostrel::testing::GlOffscreen gl(W, H);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ScopeUnderClock s;
    s.run(scope_test::frameOf(W, H), true);
    if (HasFatalFailure()) return;
    for (const bool split : {false, true}) {
        s.scene.split = split;
        QelNanoUI ui;
        auto frame = [&] {
            gl.beginFrame();
            s.scene.draw(gl.context(), ui, scope_test::frameOf(W, H));
            gl.endFrame();
        };
        frame();
        const auto image = gl.read();
        ASSERT_TRUE(image.writePng(split ? "oscelot_scope_720x420_split.png"
                                         : "oscelot_scope_720x420.png"));
        const double t0 = processCpuSeconds();
        constexpr int kFrames = 20;
        for (int k = 0; k < kFrames; ++k) frame();
        (void)gl.read();  // waits for the rasteriser
        std::printf("%s: %.1f ms CPU per frame\n", split ? "split" : "single",
                    (processCpuSeconds() - t0) * 1000 / kFrames);
        // The sweep's RMS body on the centre line of the (upper) pane, at the loudest column.
        const int cy = split ? int(std::floor((H - 2) * 0.5)) / 2 : H / 2;
        const auto& rms = s.scene.current.rms;
        const int loudest =
            int(std::max_element(rms.begin(), rms.begin() + s.scene.currentEnd) - rms.begin());
        const auto c = image.at(loudest, cy);
        EXPECT_GT(c.r, 200) << split;
        EXPECT_GT(c.g, 180) << split;
        EXPECT_LT(c.b, 110) << split;
    }
}

// --- The sweep's layers cut into pieces ---------------------------------------------------------

// A layer as one concave fill of all its runs, each run one outline: how the scope drew its
// sweeps before they were cut into pieces, and what the pieces must look like.
void outlineLayer(NVGcontext* vg, const float* a, const float* b, const float* litA,
                  const float* litB, int n, double left, double cy, double hh, double p,
                  NVGcolor c) {
    auto x = [&](int k) { return float(left + k / p); };
    const float half = float(0.5 / p);
    auto lit = [&](int k) { return litA[k] > 0 || (litB && litB[k] > 0); };
    nvgBeginPath(vg);
    for (int k = 0; k < n;) {
        if (!lit(k)) {
            ++k;
            continue;
        }
        const int i = k;
        while (k < n && lit(k)) ++k;
        nvgMoveTo(vg, x(i), float(cy));
        for (int m = i; m < k; ++m) nvgLineTo(vg, x(m) + half, float(cy - a[m] * hh));
        nvgLineTo(vg, x(k), float(cy));
        for (int m = k - 1; m >= i; --m) nvgLineTo(vg, x(m) + half, float(cy + b[m] * hh));
        nvgClosePath(vg);
    }
    nvgFillColor(vg, c);
    nvgFill(vg);
}

// Levels of one sweep: top, bottom and rms per column.
struct Levels {
    std::vector<float> top, bottom, rms;
};

// Music-like levels: a wandering loudness with jumps, ragged column to column, uneven peaks above
// and below, and stretches of silence.
Levels ragged(int n, uint32_t seed) {
    Levels l{std::vector<float>(size_t(n)), std::vector<float>(size_t(n)),
             std::vector<float>(size_t(n))};
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    float loud = 0.6f;
    for (int k = 0; k < n; ++k) {
        loud = std::clamp(loud + 0.08f * (next() - 0.5f) + (next() < 0.02f ? next() - 0.5f : 0),
                          0.05f, 1.0f);
        const bool silent = (k / 37) % 9 == 4;
        const float t = silent ? 0 : std::min(1.0f, loud * (0.7f + 0.3f * next()));
        const float b = silent ? 0 : std::min(1.0f, loud * (0.7f + 0.3f * next()));
        l.top[size_t(k)] = t;
        l.bottom[size_t(k)] = next() < 0.01f ? 0 : b;
        l.rms[size_t(k)] = silent ? 0 : std::min(t, b) * (0.6f + 0.2f * next());
    }
    return l;
}

// A steady tone as the scope shows it unsynced: `hz` at `amplitude`, 0.5 s across n columns, so a
// column holds a fraction of a period and its peaks and level jump from column to column.
Levels tone(int n, double hz, float amplitude, double phase) {
    Levels l{std::vector<float>(size_t(n)), std::vector<float>(size_t(n)),
             std::vector<float>(size_t(n))};
    const double rate = 48000, perColumn = 0.5 * rate / n;
    for (int k = 0; k < n; ++k) {
        OscelotScene::Acc acc;
        float frames = 0;
        for (int f = int(k * perColumn); f < int((k + 1) * perColumn); ++f, ++frames) {
            const float v = float(amplitude * std::sin(2 * M_PI * hz * f / rate + phase));
            acc.sum += v * v;
            acc.maxV = acc.any ? std::max(acc.maxV, v) : v;
            acc.minV = acc.any ? std::min(acc.minV, v) : v;
            acc.any = true;
        }
        const auto v = acc.levels(frames);
        l.rms[size_t(k)] = v[0];
        l.top[size_t(k)] = v[1];
        l.bottom[size_t(k)] = v[2];
    }
    return l;
}

// The pane as the scope draws it: backdrop, the previous sweep's two layers over the whole width,
// the current sweep's two up to `end`; each layer through `layer`.
template <typename Layer>
void drawPaneLayers(NVGcontext* vg, const Levels& previous, const Levels& current, int end, int n,
                    double cy, double hh, double p, Layer layer) {
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, float(n / p), float(2 * cy));
    nvgFillPaint(vg, nvgLinearGradient(vg, 0, 0, 0, float(cy), nvgRGBAf(0.18f, 0.2f, 0.2f, 1),
                                       nvgRGBAf(0.4f, 0.4f, 0.4f, 1)));
    nvgFill(vg);
    const Levels* passes[2] = {&previous, &current};
    const NVGcolor colors[2][2] = {
        {nvgRGBAf(0.2f, 0.2f, 0.2f, 0.2f), nvgRGBAf(0.2f, 0.2f, 0.2f, 0.3f)},
        {nvgRGBAf(1, 0.9f, 0, 0.35f), nvgRGBAf(1, 0.9f, 0, 0.8f)}};
    for (int k = 0; k < 2; ++k) {
        const Levels& l = *passes[k];
        const int count = k == 0 ? n : end;
        layer(vg, l.top.data(), l.bottom.data(), l.top.data(), l.bottom.data(), count, 0.0, cy, hh,
              p, colors[k][0]);
        layer(vg, l.rms.data(), l.rms.data(), l.rms.data(), nullptr, count, 0.0, cy, hh, p,
              colors[k][1]);
    }
}

struct Difference {
    int pixels = 0, over2 = 0, largest = 0;
};

Difference compare(const ostrel::testing::RgbaImage& a, const ostrel::testing::RgbaImage& b) {
    Difference d;
    for (size_t i = 0; i + 3 < a.pixels.size(); i += 4) {
        int m = 0;
        for (size_t c = 0; c < 3; ++c)
            m = std::max(m, std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])));
        d.pixels += m > 0;
        d.over2 += m > 2;
        d.largest = std::max(d.largest, m);
    }
    return d;
}

// A whole layer through OscelotScene::drawSweepLayer.
void piecesLayer(NVGcontext* vg, const float* a, const float* b, const float* litA,
                 const float* litB, int n, double left, double cy, double hh, double p,
                 NVGcolor c) {
    OscelotScene::drawSweepLayer(vg, a, b, litA, litB, n, left, cy, hh, p, c, -INFINITY, INFINITY);
}

// The pieces a sweep's layers are cut into cover what one outline of each run covered, with the
// same smoothing along the outline: on steady, swelling and ragged levels, at one and two device
// pixels a point. And they shade far fewer pixels: what each way costs is printed.
TEST(OscelotRender, SweepPiecesLookLikeOneOutlinePerRun) {
    constexpr int W = 720, H = 420;
    ostrel::testing::GlOffscreen gl(W, H);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    ScopeUnderClock swelling;
    swelling.run(scope_test::frameOf(W, H), true);
    if (HasFatalFailure()) return;
    const OscelotScene& sw = swelling.scene;
    auto steady = [](int n, float level) {
        Levels l{std::vector<float>(size_t(n), level), std::vector<float>(size_t(n), level),
                 std::vector<float>(size_t(n), level - 0.06f)};
        return l;
    };
    struct Case {
        const char* name;
        double ratio;
        Levels previous, current;
        int end;
    };
    std::vector<Case> cases;
    cases.push_back({"steady", 1, steady(W, 0.76f), steady(W, 0.76f), 537});
    cases.push_back({"swelling",
                     1,
                     {sw.previous.top, sw.previous.bottom, sw.previous.rms},
                     {sw.current.top, sw.current.bottom, sw.current.rms},
                     sw.currentEnd});
    cases.push_back({"tone", 1, tone(W, 440, 0.25f, 0), tone(W, 440, 0.25f, 1), 400});
    cases.push_back({"ragged", 1, ragged(W, 7), ragged(W, 11), 430});
    cases.push_back({"ragged at 2 pixels a point", 2, ragged(W, 3), ragged(W, 5), 611});
    for (const Case& c : cases) {
        const double p = c.ratio, cy = std::round(H / 2.0 / p * p) / p, hh = H / 2.0 / p;
        auto draw = [&](auto layer) {
            gl.beginFrame();
            nvgBeginFrame(gl.context(), float(W / p), float(H / p), float(p));
            drawPaneLayers(gl.context(), c.previous, c.current, c.end, W, cy, hh, p, layer);
            gl.endFrame();
            return gl.read();
        };
        const auto outline = draw(outlineLayer);
        const auto pieces = draw(piecesLayer);
        const std::string name =
            std::string("oscelot_sweep_") + (c.name[0] == 'r' && p > 1 ? "ragged2x" : c.name);
        ASSERT_TRUE(outline.writePng(name + "_outline.png"));
        ASSERT_TRUE(pieces.writePng(name + "_pieces.png"));
        const Difference d = compare(outline, pieces);
        std::printf("%s: %d of %d pixels differ, %d by more than 2 levels, at most %d\n", c.name,
                    d.pixels, W * H, d.over2, d.largest);
        EXPECT_LT(d.over2, W * H / 500) << c.name;
        EXPECT_LT(d.pixels, W * H / 100) << c.name;

        // The least of five frames, as other work on the machine only adds.
        auto cost = [&](auto layer) {
            double least = 1e9;
            for (int k = 0; k < 5; ++k) {
                const double t0 = processCpuSeconds();
                (void)draw(layer);
                least = std::min(least, processCpuSeconds() - t0);
            }
            return least * 1000;
        };
        std::printf("  CPU per frame: one outline per run %.1f ms, pieces %.1f ms\n",
                    cost(outlineLayer), cost(piecesLayer));
    }
}

// A hairline alone in its fill looks as it does among others in one fill (how the grid and the
// guides were drawn): vertical and horizontal, on and between device pixels, over the backdrop.
TEST(OscelotRender, AHairlineAloneLooksAsAmongOthersInOneFill) {
    constexpr int W = 200, H = 120;
    ostrel::testing::GlOffscreen gl(W, H);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    const float xs[] = {20, 40.5f, 60.25f, 80.7f, 100};
    const float ys[] = {30, 50.5f, 70.3f};
    auto draw = [&](bool alone) {
        gl.beginFrame(0.18f, 0.2f, 0.2f, 1);
        NVGcontext* vg = gl.context();
        nvgFillColor(vg, nvgRGBAf(1, 0.975f, 0.75f, 0.38f));
        if (alone) {
            for (float x : xs) OscelotScene::hairline(vg, x, 10, 1, 100);
            for (float y : ys) OscelotScene::hairline(vg, 120, y, 70, 1);
        } else {
            nvgBeginPath(vg);
            for (float x : xs) nvgRect(vg, x, 10, 1, 100);
            nvgFill(vg);
            nvgBeginPath(vg);
            for (float y : ys) nvgRect(vg, 120, y, 70, 1);
            nvgFill(vg);
        }
        gl.endFrame();
        return gl.read();
    };
    const auto together = draw(false), alone = draw(true);
    ASSERT_TRUE(together.writePng("oscelot_hairlines_together.png"));
    ASSERT_TRUE(alone.writePng("oscelot_hairlines_alone.png"));
    // Along the lines the same to a level; only the few pixels at a line's two ends differ.
    const Difference d = compare(together, alone);
    std::printf("%d pixels differ, %d by more than 2 levels, at most %d\n", d.pixels, d.over2,
                d.largest);
    EXPECT_LE(d.pixels, 2 * 8);  // two ends of eight lines
    // The middle of each line as it was.
    for (float x : xs) {
        const auto a = together.at(int(x), 60), b = alone.at(int(x), 60);
        EXPECT_NEAR(a.r, b.r, 2) << x;
        EXPECT_NEAR(a.g, b.g, 2) << x;
    }
}

// --- Frames of damage ----------------------------------------------------------------------------

// A 440 Hz tone at -12 dB into the unit, read by the scene at `fps` ticks a second: without a
// musical clock what the live panel shows (a 0.5 s sweep, a third of a period per column); under
// a 120 BPM MIDI clock a sweep of a bar, with its grid and bar numbers.
struct PlayingTone {
    ostrel::platform::ManualHostClock clock;
    std::shared_ptr<OscelotExtensionAudioUnit> unit;
    AUInternalRenderBlock render;
    std::unique_ptr<ostrel::testing::UnitRenderHost> host;
    OscelotScene scene;
    uint32_t block = 0;
    bool clocked = false;
    long clocks = -1;  // MIDI clocks sent; -1 before Start

    void start(const QelNanoFrame& frame, double fps, bool midiClock) {
        clocked = midiClock;
        clock.install();
        unit = readyUnit();
        ASSERT_NE(unit, nullptr);
        render = unit->renderBlock();
        scene.layout(*static_cast<QelNanoFrameLoop*>(nullptr), frame);
        scene.setTap(unit->tap());
        scene.tick();
        block = uint32_t(kRate / fps);
        host = std::make_unique<ostrel::testing::UnitRenderHost>(2, block);
        host->inputAt = ostrel::testing::UnitRenderHost::InputAt::SampleTime;
        host->signal = [](uint32_t, int64_t at) {
            return float(0.2512 * std::sin(2 * M_PI * 440 * double(at) / kRate));
        };
    }
    void step() {
        if (clocked && clocks < 0) {
            host->events.midi(0, {0xFA});
            clocks = 0;
        }
        for (; clocked && double(clocks) * kRate / 48 < double(host->sampleTime + block); ++clocks)
            host->events.midi(0, {0xF8});
        ASSERT_EQ(host->render(render, block, {.hostTime = clock.now(), .inPlace = true}), noErr);
        clock.advanceSeconds(block / kRate);
        scene.tick();
    }
};

// One frame drawn as the view draws it: whole, or once per rectangle of damage, each pass in its
// rectangle alone (viewport, cleared to the backdrop, the frame moved to its origin).
struct FrameCounts {
    int whole = 0, passes = 0;
    double wholeSeconds = 0, damageSeconds = 0;
};

void drawAsTheView(ostrel::testing::GlOffscreen& gl, OscelotScene& scene, const QelNanoFrame& frame,
                   FrameCounts& counts) {
    NVGcontext* vg = gl.context();
    QelRect rects[4];
    const int n = std::clamp(scene.frameDamage(frame, rects, 4), 0, 4);
    const double t0 = processCpuSeconds();
    QelNanoUI ui;
    if (n == 0) {
        gl.beginFrame(0.18f, 0.2f, 0.2f, 1);
        scene.draw(vg, ui, frame);
        gl.endFrame();
        ++counts.whole;
    }
    QelNanoFrame f = frame;
    for (int k = 0; k < n; ++k) {
        const double x0 = std::max(0.0, std::floor(rects[k].minX()));
        const double y0 = std::max(0.0, std::floor(rects[k].minY()));
        const double x1 = std::min(double(gl.width()), std::ceil(rects[k].maxX()));
        const double y1 = std::min(double(gl.height()), std::ceil(rects[k].maxY()));
        if (!(x1 > x0 && y1 > y0)) continue;
        const int gy = gl.height() - int(y1);
        glViewport(int(x0), gy, int(x1 - x0), int(y1 - y0));
        glEnable(GL_SCISSOR_TEST);
        glScissor(int(x0), gy, int(x1 - x0), int(y1 - y0));
        glClearColor(0.18f, 0.2f, 0.2f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        nvgBeginFrame(vg, float(x1 - x0), float(y1 - y0), 1);
        nvgTranslate(vg, float(-x0), float(-y0));
        f.region = {x0, y0, x1 - x0, y1 - y0};
        scene.draw(vg, ui, f);
        nvgEndFrame(vg);
        ++f.pass;
        ++counts.passes;
    }
    glViewport(0, 0, gl.width(), gl.height());
    glFinish();
    (n == 0 ? counts.wholeSeconds : counts.damageSeconds) += processCpuSeconds() - t0;
}

// While a tone plays, frames drawn as their damage (the sweep strip and the meters, each pass
// handing nanovg only what reaches it) show what a whole frame shows; what each way costs is
// printed.
TEST(OscelotRender, APlayingToneDrawnAsItsDamageLooksAsWholeFrames) {
    constexpr int W = 720, H = 420;
    ostrel::testing::GlOffscreen gl(W, H);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    const QelNanoFrame frame = scope_test::frameOf(W, H);
    for (const bool midiClock : {false, true}) {
        SCOPED_TRACE(midiClock ? "under a MIDI clock" : "free");
        PlayingTone tone;
        tone.start(frame, 50, midiClock);
        if (HasFatalFailure()) return;
        FrameCounts counts;
        const long calls0 = ostrelNanovgLeanCalls(gl.context());
        constexpr int kFrames = 80;
        for (int k = 0; k < kFrames; ++k) {
            tone.step();
            if (HasFatalFailure()) return;
            drawAsTheView(gl, tone.scene, frame, counts);
        }
        const long calls = ostrelNanovgLeanCalls(gl.context()) - calls0;
        EXPECT_EQ(tone.scene.hostTimed, midiClock);
        EXPECT_GT(counts.passes, kFrames / 2);
        const std::string name = midiClock ? "oscelot_tone_clocked" : "oscelot_tone";
        const auto damaged = gl.read();
        ASSERT_TRUE(damaged.writePng(name + "_damage.png"));
        // The same frame again, whole (a later pass of it advances nothing).
        QelNanoFrame again = frame;
        again.pass = 1;
        QelNanoUI ui;
        gl.beginFrame(0.18f, 0.2f, 0.2f, 1);
        tone.scene.draw(gl.context(), ui, again);
        gl.endFrame();
        const auto whole = gl.read();
        ASSERT_TRUE(whole.writePng(name + "_whole.png"));
        const Difference d = compare(damaged, whole);
        std::printf(
            "%d whole frames, %.2f ms CPU each; %d frames of damage in %d passes, %.2f ms "
            "each; %.0f calls a frame\n",
            counts.whole, 1000 * counts.wholeSeconds / std::max(1, counts.whole),
            kFrames - counts.whole, counts.passes,
            1000 * counts.damageSeconds / std::max(1, kFrames - counts.whole),
            double(calls) / kFrames);
        std::printf(
            "damage against whole: %d of %d pixels differ, %d by more than 2 levels, at most "
            "%d\n",
            d.pixels, W * H, d.over2, d.largest);
        // A steady tone's run is cut into pieces where its outline is level, and as the run
        // grows its last cut may move: by a cut point the pixels left of the strip then differ
        // from a whole frame's until the sweep comes round again. The ragged free tone has none.
        EXPECT_LE(d.over2, midiClock ? W * H / 5000 : 0);
        EXPECT_LT(d.pixels, W * H / 50);
    }
}

// A sweep layer drawn in passes, each clipped to its rectangle and handed only what reaches it,
// gives the pixels of the layer drawn whole: steady, tone and ragged levels, at one and two
// device pixels a point, with rectangle edges across runs, caps and teeth.
TEST(OscelotRender, ASweepLayerDrawnInRectanglesLooksAsDrawnWhole) {
    constexpr int W = 720, H = 420;
    ostrel::testing::GlOffscreen gl(W, H);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    struct Case {
        const char* name;
        double ratio;
        Levels levels;
    };
    auto steady = [](int n, float level) {
        return Levels{std::vector<float>(size_t(n), level), std::vector<float>(size_t(n), level),
                      std::vector<float>(size_t(n), level - 0.06f)};
    };
    const std::vector<Case> cases = {{"steady", 1, steady(W, 0.76f)},
                                     {"tone", 1, tone(W, 440, 0.25f, 0)},
                                     {"ragged", 1, ragged(W, 7)},
                                     {"tone at 2 pixels a point", 2, tone(W, 440, 0.25f, 2)},
                                     {"ragged at 2 pixels a point", 2, ragged(W, 5)}};
    const int edges[] = {0, 97, 128, 301, 517, W};
    NVGcontext* vg = gl.context();
    for (const Case& c : cases) {
        const double p = c.ratio, cy = std::round(H / 2.0), hh = H / 2.0;
        auto layers = [&](double x0, double x1) {
            const Levels& l = c.levels;
            OscelotScene::drawSweepLayer(vg, l.top.data(), l.bottom.data(), l.top.data(),
                                         l.bottom.data(), W, 0, cy / p, hh / p, p,
                                         nvgRGBAf(1, 0.9f, 0, 0.35f), x0, x1);
            OscelotScene::drawSweepLayer(vg, l.rms.data(), l.rms.data(), l.rms.data(), nullptr, W,
                                         0, cy / p, hh / p, p, nvgRGBAf(1, 0.9f, 0, 0.8f), x0, x1);
        };
        gl.beginFrame(0.18f, 0.2f, 0.2f, 1);
        nvgBeginFrame(vg, float(W / p), float(H / p), float(p));
        layers(-INFINITY, INFINITY);
        gl.endFrame();
        const auto whole = gl.read();
        // In passes as the view draws them; each handed the whole layer, or what reaches it.
        auto inPasses = [&](bool cut) {
            gl.beginFrame(0.18f, 0.2f, 0.2f, 1);
            gl.endFrame();
            for (size_t k = 0; k + 1 < std::size(edges); ++k) {
                const int x0 = edges[k], x1 = edges[k + 1];
                glViewport(x0, 0, x1 - x0, H);
                nvgBeginFrame(vg, float((x1 - x0) / p), float(H / p), float(p));
                nvgTranslate(vg, float(-x0 / p), 0);
                cut ? layers(x0 / p, x1 / p) : layers(-INFINITY, INFINITY);
                nvgEndFrame(vg);
            }
            glViewport(0, 0, W, H);
            return gl.read();
        };
        const auto uncut = inPasses(false), cut = inPasses(true);
        const Difference d = compare(uncut, cut), w = compare(whole, cut);
        std::printf(
            "%s: %d of %d pixels differ from the whole layer in passes, at most by %d; "
            "%d from the whole layer, at most by %d\n",
            c.name, d.pixels, W * H, d.largest, w.pixels, w.largest);
        if (d.pixels > 0) {
            std::string file = c.name;
            std::replace(file.begin(), file.end(), ' ', '_');
            ASSERT_TRUE(uncut.writePng("oscelot_layer_uncut_" + file + ".png"));
            ASSERT_TRUE(cut.writePng("oscelot_layer_cut_" + file + ".png"));
        }
        EXPECT_LE(d.largest, 1) << c.name;
        EXPECT_LT(d.pixels, 20) << c.name;
        // Drawn moved to a pass's origin, a few edge pixels round differently.
        EXPECT_LE(w.largest, 2) << c.name;
        EXPECT_LT(w.pixels, W * H / 1000) << c.name;
    }
}

}  // namespace
