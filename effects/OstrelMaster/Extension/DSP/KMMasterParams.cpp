// The master's parameter table: its own rows, then the embedded kernels' rows under their
// prefixes. Built once under std::call_once and never changed afterwards.
#include <cctype>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "KMCompressor.h"
#include "KMLimiter.h"
#include "KMMaster.h"
#include "KMQ.h"

namespace {

// One label per index, split at commas. A row that uses one of these strings must carry the
// matching count, here 2.
constexpr const char* kOffOn = "Off,On";
constexpr const char* kStereoMidSide = "Stereo,Mid-Side";

// Limiter rows the master leaves out: the master dithers and meters itself.
constexpr uint32_t kLimiterHidden =
    (1u << KMLimiterParamDither) | (1u << KMLimiterParamNoiseShaping) |
    (1u << KMLimiterParamAudition) | (1u << KMLimiterParamLoudnessTarget) |
    (1u << KMLimiterParamCustomTarget) | (1u << KMLimiterParamMeterReset) |
    (1u << KMLimiterParamMeterScale);
// The mask is tested by shifting it right by the address, and a shift of 32 or more on a 32-bit
// value is undefined.
static_assert(KMLimiterAddressLimit <= 32, "one bit per limiter address");

// One hand-written row, filled by position, so the order of these fields is the order of the
// initialisers below. Continuous rows have count 0 and null strings. Indexed rows run from 0 to
// count - 1 and name each step in strings.
struct Own {
    uint32_t address;
    const char* identifier;
    const char* name;
    uint32_t unit;
    float min, max, def;
    int32_t count;
    const char* strings;
    uint32_t log, presets, group;
};

constexpr uint32_t Ch = KMMasterGroupChain, EQ = KMMasterGroupEQ, Gl = KMMasterGroupGlue,
                   MB = KMMasterGroupMultiband, Im = KMMasterGroupImager,
                   Li = KMMasterGroupLimiter, Out = KMMasterGroupOutput;

// The order here is the order KMMasterParamInfoAt lists the rows in; lookups by address do not
// depend on it. The loudness target's labels must keep the order of kTargets, with Custom last at
// index 6, because the index is all that links the two.
constexpr Own kOwnHead[] = {
    {KMMasterParamInput, "input", "Input", KMParamUnitDecibels, -24, 24, 0, 0, nullptr, 0, 1, Ch},
    {KMMasterParamOutputTrim, "outputTrim", "Output Trim", KMParamUnitDecibels, -12, 0, 0, 0,
     nullptr, 0, 1, Out},
    {KMMasterParamEqOn, "eqOn", "EQ", KMParamUnitIndexed, 0, 1, 1, 2, kOffOn, 0, 1, EQ},
    {KMMasterParamGlueOn, "glueOn", "Glue", KMParamUnitIndexed, 0, 1, 1, 2, kOffOn, 0, 1, Gl},
    {KMMasterParamMultibandOn, "multibandOn", "Multiband", KMParamUnitIndexed, 0, 1, 1, 2, kOffOn,
     0, 1, MB},
    {KMMasterParamImagerOn, "imagerOn", "Imager", KMParamUnitIndexed, 0, 1, 1, 2, kOffOn, 0, 1, Im},
    {KMMasterParamLimiterOn, "limiterOn", "Limiter", KMParamUnitIndexed, 0, 1, 1, 2, kOffOn, 0, 1,
     Li},
    {KMMasterParamDither, "dither", "Dither", KMParamUnitIndexed, 0, 2, 0, 3, "Off,16 bit,24 bit",
     0, 1, Out},
    {KMMasterParamNoiseShaping, "noiseShaping", "Noise Shaping", KMParamUnitIndexed, 0, 1, 0, 2,
     kOffOn, 0, 1, Out},
    {KMMasterParamLoudnessTarget, "loudnessTarget", "Loudness Target", KMParamUnitIndexed, 0, 6, 0,
     7, "-14 LUFS (streaming),-16 LUFS (podcast),-23 LUFS (EBU R128),-24 LUFS (ATSC A/85),"
     "-8 LUFS (club),-9 LUFS (CD),Custom",
     0, 1, Out},
    {KMMasterParamCustomTarget, "customTarget", "Custom Target", KMParamUnitGeneric, -40, 0, -16, 0,
     nullptr, 0, 1, Out},
    {KMMasterParamMeterReset, "meterReset", "Reset Meters", KMParamUnitBoolean, 0, 1, 0, 0, nullptr,
     0, 0, Out},
    {KMMasterParamMonitor, "monitor", "Monitor", KMParamUnitIndexed, 0, 5, 0, 6,
     "Stereo,Mid,Side,Left,Right,Mono", 0, 0, Out},
    {KMMasterParamGlueStereoMode, "glueStereoMode", "Glue Stereo Mode", KMParamUnitIndexed, 0, 1, 0,
     2, kStereoMidSide, 0, 1, Gl},
    {KMMasterParamAnalyserView, "analyserView", "Analyser View", KMParamUnitIndexed, 0, 4, 0, 5,
     "Stereo,Mid + Side,Mid,Side,Left + Right", 0, 1, Out},
    {KMMasterParamCrossover1, "crossover1", "Crossover 1", KMParamUnitHertz, 20, 20000, 120, 0,
     nullptr, 1, 1, MB},
    {KMMasterParamCrossover2, "crossover2", "Crossover 2", KMParamUnitHertz, 20, 20000, 1000, 0,
     nullptr, 1, 1, MB},
    {KMMasterParamCrossover3, "crossover3", "Crossover 3", KMParamUnitHertz, 20, 20000, 6000, 0,
     nullptr, 1, 1, MB},
    {KMMasterParamMultibandStereoMode, "multibandStereoMode", "Multiband Stereo Mode",
     KMParamUnitIndexed, 0, 1, 0, 2, kStereoMidSide, 0, 1, MB},
};

// Band b (1..4 in identifiers and names), field f: KMMasterBandAddress(b - 1, f).
struct Field {
    // Appended to "band" and the band number: "Threshold" for band 2 becomes "band2Threshold".
    const char* id;
    const char* name;
    uint32_t unit;
    float min, max, def;
    int32_t count;
    const char* strings;
    uint32_t log, presets, group;
};
// The position in this array is the field number f passed to KMMasterBandAddress, so rows must
// stay in the order of the band field constants. A swapped pair would give each address the
// other's name and range. Width sits in the band's address block but is listed under the Imager's
// group.
constexpr Field kFields[KMMasterBandFieldCount] = {
    {"Threshold", "Threshold", KMParamUnitDecibels, -60, 0, 0, 0, nullptr, 0, 1, MB},
    {"Ratio", "Ratio", KMParamUnitRatio, 1, 20, 2, 0, nullptr, 1, 1, MB},
    {"Attack", "Attack", KMParamUnitMilliseconds, 0.1f, 200, 10, 0, nullptr, 1, 1, MB},
    {"Release", "Release", KMParamUnitMilliseconds, 10, 2000, 150, 0, nullptr, 1, 1, MB},
    {"Gain", "Gain", KMParamUnitDecibels, -12, 12, 0, 0, nullptr, 0, 1, MB},
    {"Solo", "Solo", KMParamUnitIndexed, 0, 1, 0, 2, kOffOn, 0, 0, MB},
    {"Bypass", "Bypass", KMParamUnitIndexed, 0, 1, 0, 2, kOffOn, 0, 1, MB},
    {"Width", "Width", KMParamUnitPercent, 0, 200, 100, 0, nullptr, 0, 1, Im},
    {"MidGain", "Mid Gain", KMParamUnitDecibels, -12, 12, 0, 0, nullptr, 0, 1, MB},
    {"SideGain", "Side Gain", KMParamUnitDecibels, -12, 12, 0, 0, nullptr, 0, 1, MB},
};

// Kept apart from the head so that these rows are listed after the bands' rows.
constexpr Own kOwnTail[] = {
    {KMMasterParamImagerWidth, "imagerWidth", "Stereo Width", KMParamUnitDecibels, -12, 12, 0, 0,
     nullptr, 0, 1, Im},
    {KMMasterParamImagerBalance, "imagerBalance", "Balance", KMParamUnitGeneric, -100, 100, 0, 0,
     nullptr, 0, 1, Im},
    {KMMasterParamImagerMidGain, "imagerMidGain", "Mid Gain", KMParamUnitDecibels, -12, 12, 0, 0,
     nullptr, 0, 1, Im},
    {KMMasterParamImagerSideGain, "imagerSideGain", "Side Gain", KMParamUnitDecibels, -12, 12, 0, 0,
     nullptr, 0, 1, Im},
    {KMMasterParamMonoBass, "monoBass", "Mono Bass", KMParamUnitIndexed, 0, 1, 0, 2, kOffOn, 0, 1,
     Im},
    {KMMasterParamMonoBassFrequency, "monoBassFrequency", "Mono Bass Frequency", KMParamUnitHertz,
     20, 500, 120, 0, nullptr, 1, 1, Im},
};

// The rows in listing order, with an index from address to position. The index holds positions
// rather than pointers, so it stays right when the vector reallocates during the build.
struct Table {
    std::vector<KMMasterParamInfo> rows;
    // Position in rows, or -1 for an address that has no row.
    int32_t byAddress[KMMasterAddressLimit];
    // Texts made at run time. A deque never moves its elements when it grows, so the character
    // pointers handed out stay put (a vector of strings would move short ones on reallocation).
    std::deque<std::string> texts;

    // Takes over the text and returns a pointer that lasts as long as the table. That holds only
    // while nothing is removed from texts or changed in it.
    const char* keep(std::string s) {
        texts.push_back(std::move(s));
        return texts.back().c_str();
    }

    // The size before the push is the new row's position, so the index must be written first. The
    // address is used as a subscript unchecked and must be below KMMasterAddressLimit. A second
    // row with the same address would take over the lookup while both stayed in the list.
    void add(const KMMasterParamInfo& row) {
        byAddress[row.address] = int32_t(rows.size());
        rows.push_back(row);
    }

    // The texts here are string literals, which live as long as the program, so they need no
    // keep().
    void addOwn(const Own& o) {
        KMMasterParamInfo r{};
        r.address = o.address;
        r.identifier = o.identifier;
        r.name = o.name;
        r.unit = o.unit;
        r.minValue = o.min;
        r.maxValue = o.max;
        r.defaultValue = o.def;
        r.valueCount = o.count;
        r.valueStrings = o.strings;
        r.logarithmic = o.log;
        r.inPresets = o.presets;
        r.group = o.group;
        add(r);
    }

    // Copies the kernel's own row, then replaces what differs in the master. The copy has to come
    // first or it would overwrite the new address and texts. An identifier "mix" under the prefix
    // "glue" would become "glueMix".
    void addEmbedded(const KMParamInfo& src, uint32_t offset, const char* idPrefix,
                     const char* namePrefix, uint32_t group) {
        KMMasterParamInfo r{};
        static_cast<KMParamInfo&>(r) = src;
        r.address = src.address + offset;
        std::string id = src.identifier ? src.identifier : "";
        // The cast matters: toupper is undefined for negative values, which a plain char can hold.
        // An empty identifier leaves just the prefix.
        if (!id.empty()) id[0] = char(std::toupper(static_cast<unsigned char>(id[0])));
        r.identifier = keep(idPrefix + id);
        r.name = keep(std::string(namePrefix) + (src.name ? src.name : ""));
        r.group = group;
        add(r);
    }

    Table() {
        // Every entry must read as "no row" before the first add(), since zero would point at the
        // first row.
        for (int32_t& i : byAddress) i = -1;
        // Saves reallocations only; more rows than this still work.
        rows.reserve(220);
        for (const Own& o : kOwnHead) addOwn(o);
        for (int b = 1; b <= KMMasterBandCount; ++b)
            for (int f = 0; f < KMMasterBandFieldCount; ++f) {
                // Bands count from 1 in texts and from 0 in addresses: b = 2 with f = 0 gives
                // "band2Threshold" at KMMasterBandAddress(1, 0).
                const Field& d = kFields[f];
                KMMasterParamInfo r{};
                r.address = KMMasterBandAddress(b - 1, f);
                r.identifier = keep("band" + std::to_string(b) + d.id);
                r.name = keep("Band " + std::to_string(b) + " " + d.name);
                r.unit = d.unit;
                r.minValue = d.min;
                r.maxValue = d.max;
                r.defaultValue = d.def;
                r.valueCount = d.count;
                r.valueStrings = d.strings;
                r.logarithmic = d.log;
                r.inPresets = d.presets;
                r.group = d.group;
                add(r);
            }
        for (const Own& o : kOwnTail) addOwn(o);

        // Null rows and rows at address 1000 or above are left out, here and for the Glue. An
        // address without a row is unknown to the master kernel, which ignores attempts to set it.
        for (uint32_t i = 0; i < KMQParamCountGet(); ++i)
            if (const KMParamInfo* s = KMQParamInfoAt(i); s && s->address < 1000)
                addEmbedded(*s, KMMasterEQOffset, "eq", "EQ ", EQ);
        for (int i = 0; i < KMCompressorParamCountGet(); ++i)
            if (const KMParamInfo* s = KMCompressorParamInfoAt(uint32_t(i)); s && s->address < 1000)
                addEmbedded(*s, KMMasterGlueOffset, "glue", "Glue ", Gl);
        for (int i = 0; i < KMLimiterParamCountGet(); ++i) {
            const KMParamInfo* s = KMLimiterParamInfoAt(uint32_t(i));
            // The limit has to be tested before the shift: it keeps the shift count below 32.
            if (!s || s->address >= KMLimiterAddressLimit || (kLimiterHidden >> s->address) & 1u)
                continue;
            addEmbedded(*s, KMMasterLimiterOffset, "limiter", "Limiter ", Li);
        }
    }
};

// The first call builds the table and allocates. The kernel's constructor looks rows up, so the
// work is done before that kernel renders. Threads that arrive during the build wait in call_once
// until it ends.
const Table& table() {
    static std::once_flag once;
    static Table* t = nullptr;
    // Built on first use; the static object below is destroyed at exit.
    std::call_once(once, [] {
        static Table built;
        t = &built;
    });
    return *t;
}

struct Target {
    float lufs, ceiling;
};
// In the order of the loudness target's labels: index 3 is "-24 LUFS (ATSC A/85)" and gives -24
// with a ceiling of -2.
constexpr Target kTargets[6] = {{-14, -1}, {-16, -1}, {-23, -1}, {-24, -2}, {-8, -0.3f}, {-9, -0.3f}};

// int(index + 0.5) without undefined conversions: -1 for NaN and values far out of range.
int targetIndex(float index) {
    const double v = double(index) + 0.5;
    // Written as a negated range test because both comparisons are false for NaN, which then takes
    // this return too. In range, 2.4 becomes 2.9 and gives 2, while 2.5 gives 3.
    if (!(v > -2.0 && v < 100.0)) return -1;
    return int(v);
}

// Indexed by the group number that rows carry, so the order must follow the group constants.
constexpr const char* kModuleNames[KMMasterGroupCount] = {"Chain",  "EQ",      "Glue",  "Multiband",
                                                          "Imager", "Limiter", "Output"};

}  // namespace

extern "C" {

int KMMasterParamCountGet(void) { return int(table().rows.size()); }

// The pointer stays valid until the table is destroyed at exit, as no row is added after the
// build.
const KMMasterParamInfo* KMMasterParamInfoAt(int index) {
    const Table& t = table();
    if (index < 0 || size_t(index) >= t.rows.size()) return nullptr;
    return &t.rows[size_t(index)];
}

// Null means that no parameter lives at this address, either past the limit or in a gap. The
// kernel uses this as its test for a valid address.
const KMMasterParamInfo* KMMasterParamInfoForAddress(uint32_t address) {
    if (address >= KMMasterAddressLimit) return nullptr;
    const Table& t = table();
    const int32_t i = t.byAddress[address];
    return i < 0 ? nullptr : &t.rows[size_t(i)];
}

// Custom (index 6), NaN and indices out of range all give the caller's own value.
float KMMasterTargetLufs(float index, float custom) {
    const int i = targetIndex(index);
    return i >= 0 && i < 6 ? kTargets[i].lufs : custom;
}

// NaN stands for "no ceiling of its own", as with Custom. Callers must test with isnan, since
// comparing with NaN by == is false.
float KMMasterTargetCeiling(float index) {
    const int i = targetIndex(index);
    return i >= 0 && i < 6 ? kTargets[i].ceiling : std::nanf("");
}

const char* KMMasterModuleName(uint32_t index) {
    return index < KMMasterGroupCount ? kModuleNames[index] : "";
}

}  // extern "C"
