#pragma once
// Test support of the recorder panel: a scene record that owns its arrays (tracks with waves,
// takes with thumbnails, the selected take's overview), a logging host behind the callbacks and
// the action callback, and a fixture that drives the panel frame by frame under a manual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostTime.h"
#include "KMRecorderPanel.h"
#include "KitTestSupport.h"
#include "NvgRecorder.h"
#include "RecorderPanel.h"

namespace recorder_test {

using ostrel::app::panels::PanelFrame;
using ostrel::app::panels::recorder::RecorderPanel;
using ostrel::app::panels::ui::Rect;

struct Action {
    void* owner;
    int32_t code, index;
    float value;
    float x, y, w, h;
};

// Every action of every draw, in order.
inline std::vector<Action>& actions() {
    static std::vector<Action> log;
    return log;
}
inline void logAction(void* owner, int32_t code, int32_t index, float value, float x, float y,
                      float w, float h) {
    actions().push_back({owner, code, index, value, x, y, w, h});
}

// A scene's records with the arrays they point into.
struct Scene {
    static constexpr int kColumns = 400;
    std::vector<std::string> labels;
    std::vector<std::vector<float>> mins, maxs;
    std::vector<KMRecorderTrackView> tracks;
    std::vector<std::string> names, infos, details;
    std::vector<std::vector<float>> thumbs;
    std::vector<KMRecorderTakeView> takes;
    std::vector<std::vector<float>> overviewLanes;
    std::vector<const float*> overview;
    KMRecorderPanelData data{};

    // `trackCount` lanes of a 0.5-amplitude wave (about -6 dB) and `takeCount` takes.
    Scene(int trackCount, int takeCount) {
        for (int t = 0; t < trackCount; ++t) {
            labels.push_back("Input " + std::to_string(t + 1));
            std::vector<float> lo(kColumns), hi(kColumns);
            for (int i = 0; i < kColumns; ++i) {
                const float a =
                    0.5f * (0.6f + 0.4f * std::fabs(std::sin(0.05f * float(i + 17 * t))));
                lo[size_t(i)] = -a;
                hi[size_t(i)] = a;
            }
            mins.push_back(lo);
            maxs.push_back(hi);
        }
        for (int i = 0; i < takeCount; ++i) {
            names.push_back("Take " + std::to_string(i + 1));
            infos.push_back("0:42.0 \xC2\xB7 2 tracks");
            details.push_back("24-bit WAV \xC2\xB7 48 kHz");
            std::vector<float> th(128);
            for (int c = 0; c < 64; ++c) {
                const float a = 0.3f + 0.3f * std::fabs(std::sin(0.2f * float(c + i)));
                th[size_t(2 * c)] = -a;
                th[size_t(2 * c + 1)] = a;
            }
            thumbs.push_back(th);
        }
        for (int k = 0; k < 2; ++k) {
            std::vector<float> lane(2 * 600);
            for (int c = 0; c < 600; ++c) {
                const float a = 0.2f + 0.6f * std::fabs(std::sin(0.03f * float(c) + float(k)));
                lane[size_t(2 * c)] = -a;
                lane[size_t(2 * c + 1)] = a;
            }
            overviewLanes.push_back(lane);
        }
        data.selected = -1;
        data.waveColumns = kColumns;
        data.overviewColumns = 600;
        data.storageText = "118 GB free \xC2\xB7 about 190 h";
        rebuild();
    }

    // Points the records at the arrays again (after a change of the vectors).
    void rebuild() {
        tracks.clear();
        for (size_t t = 0; t < labels.size(); ++t)
            tracks.push_back({labels[t].c_str(), 0.2f, 0.1f, 0, mins[t].data(), maxs[t].data()});
        takes.clear();
        for (size_t i = 0; i < names.size(); ++i)
            takes.push_back({names[i].c_str(), infos[i].c_str(), details[i].c_str(), nullptr, 0, 0,
                             thumbs[i].data(), 64});
        overview.clear();
        for (const auto& lane : overviewLanes) overview.push_back(lane.data());
        data.trackCount = int32_t(tracks.size());
        data.tracks = tracks.data();
        data.takeCount = int32_t(takes.size());
        data.takes = takes.data();
        data.overviewCount = int32_t(overview.size());
        data.overview = overview.data();
    }
};

// The recorder's parameters at their table defaults, as the host holds them.
inline void setDefaults(kit_test::FakeHost& host) {
    host.values = {{0, -40}, {1, 5}, {2, 2}, {3, 1}, {4, 1}, {5, 0}, {6, 0}};
}

struct RecorderPanelTest : ::testing::Test {
    ostrel::platform::ManualHostClock clock{100'000'000'000ull};
    kit_test::FakeHost host;
    KMPanelCallbacks cb{};
    KMPanel* panel = nullptr;
    ostrel::testing::NvgRecorder rec;
    kit_test::DesignStateScope design;
    kit_test::PaletteScope palette{ostrel::app::panels::ostreltheme::currentPalette};
    float W = 0, H = 0;  // view points

    void SetUp() override {
        clock.install();
        rec.loadTestFont();
        setDefaults(host);
        cb = host.callbacks();
        cb.pixelRatio = 1;
        panel = KMRecorderPanelCreate();
        actions().clear();
    }
    void TearDown() override { KMRecorderPanelDestroy(panel); }

    // A view of w x h panel units at the smallest scale (1.18 points per unit).
    void sizeUnits(float w, float h) {
        W = w * 1.18f;
        H = h * 1.18f;
    }

    int frame(const KMPanelInput& in, const KMRecorderPanelData* data, bool withCallbacks = true) {
        clock.advanceSeconds(1.0 / 60);
        rec.clear();
        rec.beginFrame(W, H);
        const int again = KMRecorderPanelDraw(
            panel, rec.context(), &in, withCallbacks ? &cb : nullptr, data, &logAction, W, H);
        rec.endFrame();
        return again;
    }
    int frame(const KMRecorderPanelData* data, bool withCallbacks = true) {
        return frame(kit_test::hover(-50, -50), data, withCallbacks);
    }
    // A press and a release at (x, y) points.
    void tap(float x, float y, const KMRecorderPanelData* data, bool withCallbacks = true) {
        frame(kit_test::press(x, y), data, withCallbacks);
        frame(kit_test::release(x, y), data, withCallbacks);
    }

    RecorderPanel& state() { return *static_cast<RecorderPanel*>(PanelFrame::from(panel)); }
    float P() { return state().pointFactor; }
    // Centre of a unit rectangle, in points.
    float px(const Rect& r) { return (r.x + r.w / 2) * P(); }
    float py(const Rect& r) { return (r.y + r.h / 2) * P(); }
};

}  // namespace recorder_test
