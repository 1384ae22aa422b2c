#pragma once
// Test support of the panel kit: a logging fake host behind KMPanelCallbacks, pointer scripts,
// and scopes that put the kit's process-wide palette and design state back.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KMPanel.h"
#include "NvgRecorder.h"
#include "PanelTheme.h"
#include "QelBeat.h"
#include "nanovg.h"

namespace kit_test {

// The host side of a panel: parameter values by address, and a log of every edit, tap and value
// read. Values follow the edits' change phase, so a phase 2 reads back what phase 1 set.
class FakeHost {
public:
    struct Edit {
        uint32_t address;
        float value;
        int32_t phase;
        bool operator==(const Edit& o) const {
            return address == o.address && value == o.value && phase == o.phase;
        }
    };

    std::map<uint32_t, float> values;
    std::vector<Edit> edits;
    std::vector<int32_t> taps;  // `which` of every tap call
    bool followEdits = true;    // a change phase sets the value

    KMPanelCallbacks callbacks() {
        KMPanelCallbacks cb{};
        cb.context = this;
        cb.value = &FakeHost::valueOf;
        cb.edit = &FakeHost::editOf;
        cb.tap = &FakeHost::tapOf;
        cb.sampleRate = 48000;
        cb.pixelRatio = 2;
        for (float& v : cb.viewOptions) v = -1;
        return cb;
    }

private:
    static float valueOf(void* self, uint32_t address) {
        auto* h = static_cast<FakeHost*>(self);
        const auto it = h->values.find(address);
        return it == h->values.end() ? 0.f : it->second;
    }
    static void editOf(void* self, uint32_t address, float value, int32_t phase) {
        auto* h = static_cast<FakeHost*>(self);
        h->edits.push_back({address, value, phase});
        if (phase == 1 && h->followEdits) h->values[address] = value;
    }
    static intptr_t tapOf(void* self, int32_t which, float* left, float* right, intptr_t maxFrames) {
        auto* h = static_cast<FakeHost*>(self);
        h->taps.push_back(which);
        intptr_t n = maxFrames < 4 ? maxFrames : 4;
        for (intptr_t i = 0; i < n; ++i) {
            if (left) left[i] = float(which + 1);
            if (right) right[i] = -float(which + 1);
        }
        return n;
    }
};

// Input builders, points.
inline KMPanelInput hover(float x, float y) {
    KMPanelInput in{};
    in.x = x;
    in.y = y;
    return in;
}
inline KMPanelInput press(float x, float y, bool doubleTap = false) {
    KMPanelInput in = hover(x, y);
    in.down = 1;
    in.pressed = 1;
    in.doubleTap = doubleTap ? 1 : 0;
    return in;
}
inline KMPanelInput held(float x, float y) {
    KMPanelInput in = hover(x, y);
    in.down = 1;
    return in;
}
inline KMPanelInput release(float x, float y) {
    KMPanelInput in = hover(x, y);
    in.released = 1;
    return in;
}

// Makes `palette` current for the scope's life.
class PaletteScope {
public:
    explicit PaletteScope(const ostrel::app::panels::ostreltheme::Palette* palette)
        : saved_(ostrel::app::panels::ostreltheme::currentPalette) {
        ostrel::app::panels::ostreltheme::currentPalette = palette;
    }
    ~PaletteScope() { ostrel::app::panels::ostreltheme::currentPalette = saved_; }

private:
    const ostrel::app::panels::ostreltheme::Palette* saved_;
};

// Clears the design state and puts it back afterwards.
class DesignStateScope {
public:
    DesignStateScope() {
        namespace t = ostrel::app::panels::theme;
        saved_[0] = t::gDesignPerPt;
        saved_[1] = t::gFoldTop;
        saved_[2] = t::gFoldBottom;
        saved_[3] = t::gFoldLeft;
        saved_[4] = t::gFoldRight;
        saved_[5] = t::gMeterColumnPt;
        t::gFoldTop = t::gFoldBottom = t::gFoldLeft = t::gFoldRight = 0;
    }
    ~DesignStateScope() {
        namespace t = ostrel::app::panels::theme;
        t::gDesignPerPt = saved_[0];
        t::gFoldTop = saved_[1];
        t::gFoldBottom = saved_[2];
        t::gFoldLeft = saved_[3];
        t::gFoldRight = saved_[4];
        t::gMeterColumnPt = saved_[5];
    }

private:
    float saved_[6];
};

// Registers a bold system face as "sans-bold" (the view host registers the real ones).
inline int loadBoldFont(NVGcontext* vg) {
    const std::string path = ostrel::testing::fontFilePath("sans:bold");
    return path.empty() ? -1 : nvgCreateFont(vg, "sans-bold", path.c_str());
}
// Registers "sans" and "sans-bold"; the regular face's id, or -1.
inline int loadFonts(NVGcontext* vg) {
    const std::string path = ostrel::testing::fontFilePath("sans");
    const int sans = path.empty() ? -1 : nvgCreateFont(vg, "sans", path.c_str());
    loadBoldFont(vg);
    return sans;
}

// Publishes a reading into a slot the way its one writer does.
inline void publish(QelBeatSlot& slot, int source, bool playing, double tempo, double bar,
                    double seconds, int numerator = 4, int denominator = 4) {
    QelBeatTransport t;
    t.source = source;
    t.playing = playing ? 1 : 0;
    t.numerator = numerator;
    t.denominator = denominator;
    t.tempo = tempo;
    t.bar = bar;
    const double beatsPerBar = numerator > 0 && denominator > 0 ? numerator * 4.0 / denominator : 4;
    t.barsPerSecond = playing ? tempo / 60.0 / beatsPerBar : 0;
    t.seconds = seconds;
    t.updated = seconds;
    qel_beat_write_slot(&slot, t);
}

}  // namespace kit_test
