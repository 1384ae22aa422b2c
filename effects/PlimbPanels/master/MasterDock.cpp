// The master panel's module dock: one group of cards per module of the chain, rebuilt from the
// parameter values every frame, with the value texts and knob positions of the master's rows.
#include <algorithm>
#include <cmath>

#include "MasterPanel.h"

namespace ostrel::app::panels::master {

namespace {

// Endings for the names in the equaliser's band menu, indexed by the band's channel value rounded
// and clamped to 0..4, so their order has to follow that parameter's values. The bytes C2 B7 are a
// middle dot in UTF-8.
constexpr const char* kPlace[5] = {"", " \xC2\xB7 Left", " \xC2\xB7 Right", " \xC2\xB7 Mid",
                                   " \xC2\xB7 Side"};

const KMMasterParamInfo* rowOf(uint32_t address) { return KMMasterParamInfoForAddress(address); }

// Splits the row's comma separated value names, keeping each item's place in the list because that
// place is the parameter value. A null row or an empty string gives an empty list; "A,,B" gives
// three items with an empty one in the middle, so later items keep their numbers.
std::vector<std::string> itemsOf(const KMMasterParamInfo* row) {
    std::vector<std::string> items;
    if (!row || !row->valueStrings || !*row->valueStrings) return items;
    const std::string all = row->valueStrings;
    size_t start = 0;
    for (;;) {
        const size_t comma = all.find(',', start);
        items.push_back(
            all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// The module's short name is part of the id, so a suffix used by several modules, such as "thr" or
// "ratio", still gives different ids.
std::string id(const MasterPanel& p, const char* suffix) {
    return std::string("master.") + kModuleShort[p.module] + "." + suffix;
}

int nearest(float v) { return int(std::lround(v)); }

}  // namespace

// A row with named values is looked up first and its unit is ignored: the value is rounded, then
// clamped to the list, so 2.6 with three names shows the last one. Other rows are formatted by
// unit, and a null row gives an empty text.
std::string valueText(const KMMasterParamInfo* row, float v) {
    if (!row) return {};
    if (row->valueCount > 0 && row->valueStrings) {
        const std::vector<std::string> items = itemsOf(row);
        if (items.empty()) return {};
        const int i = std::clamp(nearest(v), 0, int(items.size()) - 1);
        return items[size_t(i)];
    }
    switch (row->unit) {
        case 3:
            return format("%.0f%%", v);
        case 8:
            // Decimals shrink as the number grows, to keep the text short: 440 reads "440 Hz",
            // 1250 reads "1.25 kHz" and 12500 reads "12.5 kHz".
            if (v >= 10000) return format("%.1f kHz", v / 1000);
            if (v >= 1000) return format("%.2f kHz", v / 1000);
            return format("%.0f Hz", v);
        case 13:
            // Values that would round to zero are replaced by a plain 0, so -0.04 reads "+0.0 dB"
            // and the sign doesn't flicker around zero.
            return format("%+.1f dB", std::fabs(v) < 0.05f ? 0.0 : double(v));
        case 24:
            if (v < 10) return format("%.2f ms", v);
            if (v < 100) return format("%.1f ms", v);
            return format("%.0f ms", v);
        case 25:
            return v >= 99.5f ? std::string("inf:1") : format("%.1f:1", v);
        default:
            break;
    }
    // Balance is told apart by address, after the units had their turn. Within half a unit of the
    // middle it reads "C"; -30 reads "30 L" and 30 reads "30 R".
    if (row->address == KMMasterParamImagerBalance) {
        if (std::fabs(v) < 0.5f) return "C";
        return format("%.0f", std::fabs(v)) + (v < 0 ? " L" : " R");
    }
    return format("%.2f", v);
}

// Knob position 0..1 of a value, the inverse of valueOfNorm() within the range. A logarithmic row
// from 20 to 20000 puts 200 at log(10) / log(1000), about 0.33. An empty range or a null row gives
// 0 instead of dividing by zero.
float normOf(const KMMasterParamInfo* row, float v) {
    if (!row) return 0;
    const float lo = row->minValue, hi = row->maxValue;
    // The logarithm needs a positive minimum; a logarithmic row without one falls through to the
    // linear mapping. valueOfNorm() makes the same test, and the two must stay alike or a knob
    // would jump when dragged.
    if (row->logarithmic && 0 < lo && lo < hi)
        return std::clamp(float(std::log(std::max(lo, v) / lo) / std::log(hi / lo)), 0.f, 1.f);
    if (lo < hi) return std::clamp((v - lo) / (hi - lo), 0.f, 1.f);
    return 0;
}

// Value at a knob position, which is clamped first so a drag past the end stops at the limit.
// Position 0.5 on a logarithmic 20 to 20000 gives about 632; position 0.75 on a linear -12 to 12
// gives 6.
float valueOfNorm(const KMMasterParamInfo* row, float p) {
    p = std::clamp(p, 0.f, 1.f);
    if (!row) return 0;
    const float lo = row->minValue, hi = row->maxValue;
    if (row->logarithmic && 0 < lo && lo < hi)
        return float(lo * std::pow(double(hi) / lo, double(p)));
    return lo + (hi - lo) * p;
}

DockItem knob(PanelContext& ctx, uint32_t address, const char* label, int32_t group, bool right,
              const std::string& id) {
    const KMMasterParamInfo* row = rowOf(address);
    DockItem d;
    d.kind = DockItem::knob;
    d.id = id;
    d.label = label;
    d.valueText = valueText(row, ctx.value(address));
    d.key = group;
    d.alignRight = right;
    d.value = normOf(row, ctx.value(address));
    // The reference is the position of the default value; -1 lies outside 0..1 and so can't be
    // mistaken for a position.
    d.reference = row ? normOf(row, row->defaultValue) : -1;
    d.addresses = {address};
    // Address and row are captured by value because this function's locals are gone when the
    // callback runs. It receives a position, not a value, and converts it back to the parameter's
    // own units.
    d.onChange = [address, row](PanelContext& c, float p) {
        c.nudge(address, valueOfNorm(row, p));
    };
    return d;
}

DockItem menu(PanelContext& ctx, uint32_t address, const char* label, int32_t group, bool right,
              const std::string& id) {
    const KMMasterParamInfo* row = rowOf(address);
    DockItem d;
    d.kind = DockItem::menu;
    d.id = id;
    d.label = label;
    d.valueText = valueText(row, ctx.value(address));
    // The closed menu shows the loudness target's name only up to the bracket. The item list below
    // is built separately and keeps the full names.
    if (address == KMMasterParamLoudnessTarget) {
        const size_t cut = d.valueText.find(" (");
        if (cut != std::string::npos) d.valueText.resize(cut);
    }
    d.key = group;
    d.alignRight = right;
    d.value = 0;
    d.items = itemsOf(row);
    d.selected = nearest(ctx.value(address));
    // The item's index is written as the parameter value, which works because itemsOf() keeps the
    // order of the value names and counts from 0.
    d.onChoose = [address](PanelContext& c, int32_t i) { c.set(address, float(i)); };
    return d;
}

DockItem toggle(PanelContext& ctx, uint32_t address, const char* label, const char* onText,
                const char* offText, int32_t group, bool right, const std::string& id) {
    DockItem d;
    d.kind = DockItem::toggle;
    d.id = id;
    d.label = label;
    const bool on = ctx.value(address) >= 0.5f;
    d.valueText = on ? onText : offText;
    d.key = group;
    d.alignRight = right;
    d.on = on;
    d.value = 0;
    d.addresses = {address};
    // Reads the value again at the time of the tap instead of using the state captured when the
    // item was built, so it flips what is set at that moment.
    d.onTap = [address](PanelContext& c) { c.set(address, c.value(address) >= 0.5f ? 0.f : 1.f); };
    return d;
}

// There is no parameter behind a button: the tap runs the given action and the text stays as
// passed in until the item is built again.
DockItem button(const char* label, const std::string& text, int32_t group, bool right,
                const std::string& id, std::function<void(PanelContext&)> action) {
    DockItem d;
    d.kind = DockItem::button;
    d.id = id;
    d.label = label;
    d.valueText = text;
    d.key = group;
    d.alignRight = right;
    d.value = 0;
    d.onTap = std::move(action);
    return d;
}

// Items appear in the order they are added here. Group key 0 takes the switches and menus, key 1
// the knobs. The band menus keep a pointer to p in their callbacks, so the panel must outlive the
// items.
void moduleDockItems(PanelContext& ctx, MasterPanel& p) {
    auto add = [&](DockItem d) { ctx.dockItem(std::move(d)); };
    auto tog = [&](uint32_t a, const char* label, const char* suffix) {
        add(toggle(ctx, a, label, "ON", "OFF", 0, false, id(p, suffix)));
    };
    auto kn = [&](uint32_t a, const char* label, const char* suffix) {
        add(knob(ctx, a, label, 1, false, id(p, suffix)));
    };
    auto mn = [&](uint32_t a, const char* label, const char* suffix) {
        add(menu(ctx, a, label, 0, false, id(p, suffix)));
    };
    // Added ahead of the switch statement, so each module begins with its own on/off toggle
    // whatever else it shows.
    tog(kModuleSwitch[p.module], kModuleLabel[p.module], "on");
    switch (p.module) {
        case eq: {
            const int b = std::clamp(p.selectedBand, 0, 7);
            DockItem band;
            band.kind = DockItem::menu;
            band.id = id(p, "band");
            band.label = "BAND";
            band.valueText = std::to_string(b + 1);
            band.key = 0;
            band.value = 0;
            for (int n = 0; n < 8; ++n) {
                // A band takes eight addresses counted from 100, so the third band (n = 2) starts
                // at 116. Offset 0 is its active switch and offset 5 its channel.
                const uint32_t base = KMMasterEQAddress(100 + 8 * uint32_t(n));
                const int place = std::clamp(nearest(ctx.value(base + 5)), 0, 4);
                std::string item = "Band " + std::to_string(n + 1) + kPlace[place];
                if (ctx.value(base) < 0.5f) item += " (off)";
                band.items.push_back(std::move(item));
            }
            band.selected = b;
            MasterPanel* panel = &p;
            // Picking a band changes panel state and no parameter. The controls below follow at
            // the next rebuild, when selectedBand is read again.
            band.onChoose = [panel](PanelContext&, int32_t i) {
                panel->selectedBand = std::clamp(i, 0, 7);
            };
            add(std::move(band));
            // The controls keep the same ids for whichever band is selected; only the addresses
            // behind them move.
            const uint32_t base = KMMasterEQAddress(100 + 8 * uint32_t(b));
            tog(base + 0, "ACTIVE", "enabled");
            mn(base + 1, "SHAPE", "type");
            mn(base + 5, "CHANNEL", "place");
            kn(base + 2, "FREQ", "freq");
            kn(base + 3, "GAIN", "gain");
            kn(base + 4, "Q", "q");
            break;
        }
        case glue:
            mn(KMMasterGlueAddress(12), "STYLE", "style");
            mn(KMMasterParamGlueStereoMode, "STEREO", "stereo");
            kn(KMMasterGlueAddress(0), "THRESH", "thr");
            kn(KMMasterGlueAddress(1), "RATIO", "ratio");
            kn(KMMasterGlueAddress(2), "ATTACK", "att");
            kn(KMMasterGlueAddress(3), "RELEASE", "rel");
            kn(KMMasterGlueAddress(5), "MAKEUP", "mk");
            kn(KMMasterGlueAddress(6), "MIX", "mix");
            // The link knob is there only while the stereo mode is at its first value; in the
            // other modes the group is one knob shorter.
            if (ctx.value(KMMasterParamGlueStereoMode) < 0.5f)
                kn(KMMasterGlueAddress(25), "LINK", "link");
            break;
        case multi: {
            const int b = std::clamp(p.selectedSplitBand, 0, 3);
            DockItem band;
            band.kind = DockItem::menu;
            band.id = id(p, "band");
            band.label = "BAND";
            band.valueText = kBandNames[b];
            band.key = 0;
            band.value = 0;
            // The order must match the band index 0..3, since the chosen index is stored as
            // selectedSplitBand and then passed to KMMasterBandAddress().
            band.items = {"Low", "Low Mid", "High Mid", "High"};
            band.selected = b;
            MasterPanel* panel = &p;
            band.onChoose = [panel](PanelContext&, int32_t i) {
                panel->selectedSplitBand = std::clamp(i, 0, 3);
            };
            add(std::move(band));
            mn(KMMasterParamMultibandStereoMode, "STEREO", "stereo");
            tog(KMMasterBandAddress(b, KMMasterBandSolo), "SOLO", "solo");
            tog(KMMasterBandAddress(b, KMMasterBandBypass), "BYPASS", "byp");
            kn(KMMasterBandAddress(b, KMMasterBandThreshold), "THRESH", "thr");
            kn(KMMasterBandAddress(b, KMMasterBandRatio), "RATIO", "ratio");
            kn(KMMasterBandAddress(b, KMMasterBandAttack), "ATTACK", "att");
            kn(KMMasterBandAddress(b, KMMasterBandRelease), "RELEASE", "rel");
            kn(KMMasterBandAddress(b, KMMasterBandGain), "GAIN", "gain");
            kn(KMMasterBandAddress(b, KMMasterBandMidGain), "MID", "mid");
            kn(KMMasterBandAddress(b, KMMasterBandSideGain), "SIDE", "side");
            break;
        }
        case widthModule:
            mn(KMMasterParamMonitor, "LISTEN", "listen");
            for (int b = 0; b < 4; ++b) {
                // The string has to live until kn() returns; id() copies the characters, so it may
                // go away after that.
                const std::string suffix = "w" + std::to_string(b);
                kn(KMMasterBandAddress(b, KMMasterBandWidth), kW[b], suffix.c_str());
            }
            kn(KMMasterParamImagerWidth, "WIDTH", "width");
            kn(KMMasterParamImagerBalance, "BALANCE", "bal");
            kn(KMMasterParamImagerMidGain, "MID", "mid");
            kn(KMMasterParamImagerSideGain, "SIDE", "side");
            tog(KMMasterParamMonoBass, "MONO BASS", "mono");
            kn(KMMasterParamMonoBassFrequency, "MONO BELOW", "monohz");
            break;
        case limit:
            mn(KMMasterLimiterAddress(4), "STYLE", "style");
            mn(KMMasterLimiterAddress(20), "OVERSAMPLE", "os");
            tog(KMMasterLimiterAddress(6), "TRUE PEAK", "isp");
            mn(KMMasterParamDither, "DITHER", "dither");
            kn(KMMasterLimiterAddress(0), "GAIN", "gain");
            kn(KMMasterLimiterAddress(1), "CEILING", "ceil");
            kn(KMMasterLimiterAddress(2), "RELEASE", "rel");
            kn(KMMasterLimiterAddress(5), "LOOKAHEAD", "look");
            break;
        default:
            break;
    }
}

}  // namespace ostrel::app::panels::master
