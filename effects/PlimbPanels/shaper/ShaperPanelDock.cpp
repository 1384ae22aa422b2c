// The shaper panel's dock cards: trigger and span (or rate) and phase under TIMING, MIDI channel,
// note range and velocity under MIDI while the unit takes MIDI, and depth, smoothing, mix and
// output under SHAPE. Rebuilt from the parameter values every frame.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ShaperPanel.h"

namespace ostrel::app::panels::shaper {

namespace {

// Turns the current parameter values into an ordered row of cards, handed one at a time to
// ctx.dockItem. dockItems decides which cards exist; knobItem and menuItem fill them in, with
// texts from knobText and noteName. Knobs work in positions 0..1, so knobNorm and knobValue must
// stay inverses: one places the knob, the other turns a moved knob back into a parameter value.
// Handlers write to the parameters through the context they are called with, and the next build
// reads the result. The numbers here are the keys that join a card to its heading in groupByKey.
enum Group { kTiming = 0, kMidi = 1, kShape = 2 };

// The text is also the tail of the card's id in knobItem, so rewording a label changes an id such
// as "shaper.DEPTH" with it.
const char* knobLabel(uint32_t address) {
    switch (address) {
        case KMShaperParamDepth: return "DEPTH";
        case KMShaperParamSmooth: return "SMOOTH";
        case KMShaperParamMix: return "MIX";
        case KMShaperParamOutput: return "OUTPUT";
        case KMShaperParamRate: return "RATE";
        case KMShaperParamPhase: return "PHASE";
        default: return "";
    }
}

// Whole-number parameters are held as floats; rounding to the nearest keeps 2.9999 at 3, where a
// plain cast would give 2.
int rounded(float v) { return int(std::lround(v)); }

}  // namespace

std::string noteName(int note) {
    static const char* const kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                           "F#", "G",  "G#", "A",  "A#", "B"};
    // Clamping comes first because a negative note would give a negative remainder and index
    // before the table.
    note = std::clamp(note, 0, 127);
    // Octaves are numbered from -2: note 60 gives 60 % 12 = 0 and 60 / 12 - 2 = 3, so "C3"; note
    // 127 gives "G8".
    return std::string(kNames[note % 12]) + std::to_string(note / 12 - 2);
}

std::string knobText(uint32_t address, float value) {
    char text[32];
    switch (address) {
        case KMShaperParamSmooth:
            std::snprintf(text, sizeof text, "%.1f ms", double(value));
            break;
        case KMShaperParamOutput:
            // Values that would round to zero are replaced by 0.0, or -0.04 would print as "-0.0
            // dB" instead of "+0.0 dB".
            std::snprintf(text, sizeof text, "%+.1f dB", std::fabs(value) < 0.05f ? 0.0 : double(value));
            break;
        case KMShaperParamRate:
            std::snprintf(text, sizeof text, value < 10 ? "%.2f Hz" : "%.1f Hz", double(value));
            break;
        case KMShaperParamPhase:
            std::snprintf(text, sizeof text, "%.0f\u00b0", double(value));
            break;
        default:
            // Percent is the fallback, which the velocity menu relies on for its card text
            // although velocity has no knob here.
            std::snprintf(text, sizeof text, "%.0f%%", double(value));
            break;
    }
    return text;
}

// Each case must mirror the one in knobValue; a range changed in only one of them makes the knob
// jump when it is moved.
float knobNorm(uint32_t address, float value) {
    float p;
    switch (address) {
        // The square root gives short times more travel: 12.5 ms of 50 sits at sqrt(0.25) = 0.5.
        // The max keeps a negative value from becoming NaN, which the clamp below would let
        // through.
        case KMShaperParamSmooth: p = std::sqrt(std::max(value, 0.f) / 50); break;
        case KMShaperParamOutput: p = (value + 24) / 36; break;
        // Logarithmic from 0.05 to 20 Hz; the divisor is ln(400), the log of that ratio. 1 Hz
        // gives ln(20) / ln(400) = 0.5. Raising the value to 0.05 first keeps zero out of the
        // logarithm.
        case KMShaperParamRate: p = std::log(std::max(value, 0.05f) / 0.05f) / 5.9914646f; break;
        case KMShaperParamPhase: p = value / 360; break;
        default: p = value / 100; break;
    }
    return std::clamp(p, 0.f, 1.f);
}

float knobValue(uint32_t address, float p) {
    // A position beyond either end gives the end value, so a knob moved too far can't leave the
    // parameter's range.
    p = std::clamp(p, 0.f, 1.f);
    switch (address) {
        case KMShaperParamSmooth: return 50 * p * p;
        case KMShaperParamOutput: return 36 * p - 24;
        // Equal steps multiply the rate equally: 0 gives 0.05 Hz, 0.5 gives 0.05 * 20 = 1 Hz and 1
        // gives 20 Hz.
        case KMShaperParamRate: return 0.05f * std::pow(400.f, p);
        case KMShaperParamPhase: return 360 * p;
        default: return 100 * p;
    }
}

DockItem knobItem(PanelContext& ctx, uint32_t address, int group, bool alignRight) {
    const float v = ctx.value(address);
    const KMParamInfo* row = KMShaperParamInfoAt(address);
    DockItem it;
    it.kind = DockItem::knob;
    it.label = knobLabel(address);
    it.id = "shaper." + it.label;
    it.valueText = knobText(address, v);
    it.key = group;
    it.alignRight = alignRight;
    it.value = knobNorm(address, v);
    // The default is stored as a knob position like value, not in the parameter's unit; without an
    // info row it falls to 0.
    it.reference = row ? knobNorm(address, row->defaultValue) : 0;
    it.addresses = {address};
    // The address is captured by value because the handler is called after this function has
    // returned.
    it.onChange = [address](PanelContext& c, float p) { c.nudge(address, knobValue(address, p)); };
    return it;
}

// The text is separate from the items so that a card can show a value the list lacks; current is
// then -1.
DockItem menuItem(const char* id, const char* label, const std::string& text,
                  std::vector<std::string> items, int current, int group,
                  std::function<void(PanelContext&, int32_t)> onChoose) {
    DockItem it;
    it.kind = DockItem::menu;
    it.id = id;
    it.label = label;
    it.valueText = text;
    it.items = std::move(items);
    it.selected = current;
    it.key = group;
    it.onChoose = std::move(onChoose);
    return it;
}

void dockItems(PanelContext& ctx, int trigger, int span, bool receivesMIDI) {
    ctx.groupByKey.clear();
    ctx.groupByKey = {{kTiming, "TIMING"}, {kMidi, "MIDI"}, {kShape, "SHAPE"}};

    // 1. Trigger: the MIDI triggers only while the unit takes MIDI; a stored MIDI trigger still
    // names itself on the card, with nothing checked.
    std::vector<std::string> triggers;
    for (int i = 0; i < (receivesMIDI ? 6 : 3); ++i) triggers.push_back(KMShaperTriggerName(i));
    // Taken before the call below moves the list away, since it depends on the list's size.
    // Trigger 4 gives -1 with three entries and 4 with six.
    const int triggerIndex = trigger < int(triggers.size()) && trigger >= 0 ? trigger : -1;
    ctx.dockItem(menuItem("shaper.trigger", "TRIGGER", KMShaperTriggerName(trigger),
                          std::move(triggers), triggerIndex, kTiming,
                          [](PanelContext& c, int32_t i) { c.set(KMShaperParamTrigger, float(i)); }));

    // 2. Rate in Free, else the span.
    if (trigger == 2) {
        ctx.dockItem(knobItem(ctx, KMShaperParamRate, kTiming, false));
    } else {
        std::vector<std::string> spans;
        for (int i = 0; i <= 6; ++i) spans.push_back(KMShaperSpanName(i));
        // An out-of-range span checks nothing, while the card still shows whatever name
        // KMShaperSpanName gives for it.
        ctx.dockItem(menuItem("shaper.span", "SPAN", KMShaperSpanName(span), std::move(spans),
                              span >= 0 && span <= 6 ? span : -1, kTiming,
                              [](PanelContext& c, int32_t i) { c.set(KMShaperParamSpan, float(i)); }));
    }
    // 3.
    ctx.dockItem(knobItem(ctx, KMShaperParamPhase, kTiming, false));

    if (receivesMIDI) {
        // 4. Channel.
        const int channel = rounded(ctx.value(KMShaperParamMidiChannel));
        // "Omni" at index 0 makes each menu index equal to its channel number, so the choice is
        // stored without conversion.
        std::vector<std::string> channels{"Omni"};
        for (int i = 1; i <= 16; ++i) channels.push_back("Channel " + std::to_string(i));
        ctx.dockItem(menuItem("shaper.channel", "CHANNEL",
                              channel == 0 ? std::string("Omni") : std::to_string(channel),
                              std::move(channels), channel >= 0 && channel <= 16 ? channel : -1,
                              kMidi, [](PanelContext& c, int32_t i) {
                                  c.set(KMShaperParamMidiChannel, float(i));
                              }));

        // 5. Note range: all notes, or one of eleven octaves.
        const int low = rounded(ctx.value(KMShaperParamNoteLow));
        const int high = rounded(ctx.value(KMShaperParamNoteHigh));
        std::vector<std::string> ranges{"All Notes"};
        // Only exact ranges are checked. The full range is tested first and the loop leaves a
        // match alone, so 0 stays reserved for "All Notes".
        int current = low == 0 && high == 127 ? 0 : -1;
        for (int k = 0, i = 1; k <= 120; k += 12, ++i) {
            // The last octave is cut short at the top of the MIDI range: k = 120 gives 120 to 127,
            // not 131.
            const int top = std::min(k + 11, 127);
            ranges.push_back(noteName(k) + " \u2013 " + noteName(top));
            if (current < 0 && k == low && top == high) current = i;
        }
        // A range that matches no entry is still written out, as in "C#3–A#3", and a single note
        // is named once.
        const std::string text = current == 0  ? std::string("All")
                                 : low == high ? noteName(low)
                                               : noteName(low) + "\u2013" + noteName(high);
        ctx.dockItem(menuItem("shaper.notes", "NOTES", text, std::move(ranges), current, kMidi,
                              [](PanelContext& c, int32_t i) {
                                  if (i <= 0) {
                                      c.set(KMShaperParamNoteLow, 0);
                                      c.set(KMShaperParamNoteHigh, 127);
                                  } else {
                                      // Inverts the loop that built the list: entry 6 gives 12 * 6
                                      // - 12 = 60 and 12 * 6 - 1 = 71. Changing the order of the
                                      // entries must change this too.
                                      c.set(KMShaperParamNoteLow, float(12 * i - 12));
                                      c.set(KMShaperParamNoteHigh, float(std::min(12 * i - 1, 127)));
                                  }
                              }));

        // 6. Velocity amount.
        const float velocity = ctx.value(KMShaperParamVelocity);
        // Stays -1 for an amount between the steps. The steps are 25 apart and the tolerance is
        // 0.5, so no more than one can match: 75.3 checks index 3, 30 checks none.
        int velocityIndex = -1;
        for (int i = 0; i < 5; ++i)
            if (std::fabs(velocity - float(kVel[i])) < 0.5f) velocityIndex = i;
        ctx.dockItem(menuItem("shaper.velocity", "VELOCITY",
                              velocity < 0.5f ? std::string("Off")
                                              : knobText(KMShaperParamVelocity, velocity),
                              {"Off", "25 %", "50 %", "75 %", "100 %"}, velocityIndex, kMidi,
                              [](PanelContext& c, int32_t i) {
                                  // The menu passes an index, not a percentage; the clamp keeps it
                                  // inside kVel.
                                  c.set(KMShaperParamVelocity, float(kVel[std::clamp(i, 0, 4)]));
                              }));
    }

    // 7 .. 10.
    for (uint32_t a : {KMShaperParamDepth, KMShaperParamSmooth, KMShaperParamMix, KMShaperParamOutput})
        ctx.dockItem(knobItem(ctx, a, kShape, true));
}

}  // namespace ostrel::app::panels::shaper
