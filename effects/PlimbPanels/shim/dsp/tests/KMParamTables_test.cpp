// Every plug-in's parameter table keeps the contract of KMParamInfo.h: rows found again through
// their addresses, no row where there is no address, defaults inside their ranges, value texts
// that match their counts; and every address and identifier stays what states and presets
// stored. The rows whose other values matter to users and stored files are checked by each
// plug-in's own table test.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "KMCompressor.h"
#include "KMLimiter.h"
#include "KMMaster.h"
#include "KMParamInfo.h"
#include "KMQ.h"
#include "KMShaper.h"

namespace {

// An address as the code names it, the number states and presets store, and the identifier they
// store it under: neither number nor identifier ever changes.
struct Pin {
    // `address` comes from the plug-in's constant or address function and `number` is written out
    // in this test. Keeping both means that renumbering a constant makes the two disagree, instead
    // of the pin moving along with it.
    uint32_t address, number;
    std::string identifier;
};

// masterPins() reuses this list, so a row added here is also expected in the master's table unless
// its number is filtered out there. The order of the pins does not matter, because the test looks
// each one up by number.
std::vector<Pin> limiterPins() {
    return {
        {KMLimiterParamGain, 0, "gain"},
        {KMLimiterParamCeiling, 1, "ceiling"},
        {KMLimiterParamRelease, 2, "release"},
        {KMLimiterParamAttack, 3, "attack"},
        {KMLimiterParamStyle, 4, "style"},
        {KMLimiterParamLookahead, 5, "lookahead"},
        {KMLimiterParamIsp, 6, "isp"},
        {KMLimiterParamOversampling, 20, "oversampling"},
        {KMLimiterParamDither, 21, "dither"},
        {KMLimiterParamNoiseShaping, 22, "noiseShaping"},
        {KMLimiterParamTransientLink, 23, "transientLink"},
        {KMLimiterParamReleaseLink, 24, "releaseLink"},
        {KMLimiterParamDcFilter, 25, "dcFilter"},
        {KMLimiterParamUnityGain, 26, "unityGain"},
        {KMLimiterParamAudition, 27, "audition"},
        {KMLimiterParamLoudnessTarget, 28, "loudnessTarget"},
        {KMLimiterParamCustomTarget, 29, "customTarget"},
        {KMLimiterParamMeterReset, 30, "meterReset"},
        {KMLimiterParamMeterScale, 31, "meterScale"},
    };
}

// The master embeds this list whole at offset 2000, so each row here needs a counterpart there:
// "threshold" at 0 is also expected at 2000 as "glueThreshold".
std::vector<Pin> compressorPins() {
    return {
        {KMCompressorParamThreshold, 0, "threshold"},
        {KMCompressorParamRatio, 1, "ratio"},
        {KMCompressorParamAttack, 2, "attack"},
        {KMCompressorParamRelease, 3, "release"},
        {KMCompressorParamKnee, 4, "knee"},
        {KMCompressorParamMakeup, 5, "makeup"},
        {KMCompressorParamMix, 6, "mix"},
        {KMCompressorParamInputGain, 7, "inputGain"},
        {KMCompressorParamOutputGain, 8, "outputGain"},
        {KMCompressorParamRange, 9, "range"},
        {KMCompressorParamHold, 10, "hold"},
        {KMCompressorParamLookahead, 11, "lookahead"},
        {KMCompressorParamStyle, 12, "style"},
        {KMCompressorParamAutoRelease, 13, "autoRelease"},
        {KMCompressorParamAutoGain, 14, "autoGain"},
        {KMCompressorParamDryGain, 15, "dryGain"},
        {KMCompressorParamDetectorHighPass, 20, "detectorHighPass"},
        {KMCompressorParamDetectorHighPassFreq, 21, "detectorHighPassFreq"},
        {KMCompressorParamDetectorLowPass, 22, "detectorLowPass"},
        {KMCompressorParamDetectorLowPassFreq, 23, "detectorLowPassFreq"},
        {KMCompressorParamListenDetector, 24, "listenDetector"},
        {KMCompressorParamStereoLink, 25, "stereoLink"},
        {KMCompressorParamDetection, 26, "detection"},
    };
}

// Band b's fields at `first` + `stride` b + field, named "band<b + 1><field>".
void addBandPins(std::vector<Pin>& pins, int32_t bands, const std::vector<const char*>& fields,
                 uint32_t (*address)(int32_t, int32_t), uint32_t first, uint32_t stride) {
    // For the equalizer (first 100, stride 8), b = 2 and f = 3 give 100 + 16 + 3 = 119 and
    // "band3Gain". The number is worked out here and the address by the plug-in's own function, so
    // a changed layout shows up as a mismatch.
    for (int32_t b = 0; b < bands; ++b)
        for (int32_t f = 0; f < int32_t(fields.size()); ++f)
            pins.push_back({address(b, f), first + stride * uint32_t(b) + uint32_t(f),
                            "band" + std::to_string(b + 1) + fields[size_t(f)]});
}

std::vector<Pin> qPins() {
    std::vector<Pin> pins = {
        {KMQParamOutputGain, 10, "outputGain"}, {KMQParamPhaseInvert, 11, "phaseInvert"},
        {KMQParamOutputPan, 12, "outputPan"},   {KMQParamPanMode, 13, "panMode"},
        {KMQParamGainScale, 14, "gainScale"},   {KMQParamAutoGain, 15, "autoGain"},
        {KMQParamSoloBand, 16, "soloBand"},     {KMQParamQFollowsGain, 17, "qFollowsGain"},
    };
    // A name's position is its field number, so the order must follow the plug-in's field
    // constants. Swapping two names would pin each identifier to the other's address.
    const std::vector<const char*> fields = {"Enabled", "Type",      "Freq", "Gain",
                                             "Q",       "Placement", "Slope"};
    // These checks run when a test calls the builder, so a failure is reported in that test. A new
    // band field fails here until it has a name in the list.
    EXPECT_EQ(int(fields.size()), KMQBandFieldCount);
    EXPECT_EQ(KMQBandSlope, 6);
    // Seven fields in a stride of 8 leave one number free after each band: band 1 takes 100 to 106
    // and band 2 starts at 108. No row may answer at the free number 107.
    addBandPins(
        pins, KMQBandCount, fields, [](int32_t b, int32_t f) { return KMQBandAddress(b, f); }, 100,
        8);
    return pins;
}

// The numbers must run from 0 without a gap, because the shaper's table entry below looks rows up
// by using the address as the index.
std::vector<Pin> shaperPins() {
    return {
        {KMShaperParamDepth, 0, "depth"},
        {KMShaperParamSmooth, 1, "smooth"},
        {KMShaperParamMix, 2, "mix"},
        {KMShaperParamOutput, 3, "output"},
        {KMShaperParamSpan, 4, "span"},
        {KMShaperParamTrigger, 5, "trigger"},
        {KMShaperParamRate, 6, "rate"},
        {KMShaperParamPhase, 7, "phase"},
        {KMShaperParamCurve, 8, "curve"},
        {KMShaperParamVelocity, 9, "velocity"},
        {KMShaperParamMidiChannel, 10, "midiChannel"},
        {KMShaperParamNoteLow, 11, "noteLow"},
        {KMShaperParamNoteHigh, 12, "noteHigh"},
    };
}

// The master's own rows, then the embedded modules' under their offsets and prefixes (without the
// limiter rows the master leaves out: it dithers and meters itself).
std::vector<Pin> masterPins() {
    std::vector<Pin> pins = {
        {KMMasterParamInput, 0, "input"},
        {KMMasterParamOutputTrim, 1, "outputTrim"},
        {KMMasterParamEqOn, 2, "eqOn"},
        {KMMasterParamGlueOn, 3, "glueOn"},
        {KMMasterParamMultibandOn, 4, "multibandOn"},
        {KMMasterParamImagerOn, 5, "imagerOn"},
        {KMMasterParamLimiterOn, 6, "limiterOn"},
        {KMMasterParamDither, 7, "dither"},
        {KMMasterParamNoiseShaping, 8, "noiseShaping"},
        {KMMasterParamLoudnessTarget, 9, "loudnessTarget"},
        {KMMasterParamCustomTarget, 10, "customTarget"},
        {KMMasterParamMeterReset, 11, "meterReset"},
        {KMMasterParamMonitor, 12, "monitor"},
        {KMMasterParamGlueStereoMode, 13, "glueStereoMode"},
        {KMMasterParamAnalyserView, 14, "analyserView"},
        {KMMasterParamCrossover1, 100, "crossover1"},
        {KMMasterParamCrossover2, 101, "crossover2"},
        {KMMasterParamCrossover3, 102, "crossover3"},
        {KMMasterParamMultibandStereoMode, 103, "multibandStereoMode"},
        {KMMasterParamImagerWidth, 160, "imagerWidth"},
        {KMMasterParamImagerBalance, 161, "imagerBalance"},
        {KMMasterParamImagerMidGain, 162, "imagerMidGain"},
        {KMMasterParamImagerSideGain, 163, "imagerSideGain"},
        {KMMasterParamMonoBass, 164, "monoBass"},
        {KMMasterParamMonoBassFrequency, 165, "monoBassFrequency"},
    };
    // As with the equalizer's fields, the position is the field number. Ten fields fill the stride
    // of 10, so band 1 takes 110 to 119 and band 2 starts at 120. There is room for five bands
    // before imagerWidth at 160.
    const std::vector<const char*> fields = {"Threshold", "Ratio",   "Attack", "Release",
                                             "Gain",      "Solo",    "Bypass", "Width",
                                             "MidGain",   "SideGain"};
    EXPECT_EQ(int(fields.size()), KMMasterBandFieldCount);
    addBandPins(
        pins, KMMasterBandCount, fields,
        [](int32_t b, int32_t f) { return KMMasterBandAddress(b, f); }, 110, 10);
    // Derives the master's pins from a module's. The address goes through the master's mapping
    // function, while the number is simply the offset plus the module's number. The limiter's
    // "release" at 2 becomes 3002, "limiterRelease", and the equalizer's "band1Freq" at 102
    // becomes 1102, "eqBand1Freq".
    const auto embed = [&](const std::vector<Pin>& module, uint32_t (*address)(uint32_t),
                           uint32_t offset, const char* prefix) {
        for (const Pin& p : module) {
            std::string id = p.identifier;
            // The identifier must not be empty here. The cast is needed because std::toupper is
            // undefined for negative values other than EOF, which a plain char can hold.
            id[0] = char(std::toupper(static_cast<unsigned char>(id[0])));
            pins.push_back({address(p.address), offset + p.number, prefix + id});
        }
    };
    embed(
        qPins(), [](uint32_t a) { return KMMasterEQAddress(a); }, 1000, "eq");
    embed(
        compressorPins(), [](uint32_t a) { return KMMasterGlueAddress(a); }, 2000, "glue");
    std::vector<Pin> shown;
    // Keeps 0 to 6, 20 and 23 to 26, which is 12 of the 19 limiter rows. Dither, noise shaping and
    // everything from the audition row at 27 upwards are dropped.
    for (const Pin& p : limiterPins())
        if (p.number < 21 || (p.number > 22 && p.number < 27)) shown.push_back(p);
    embed(
        shown, [](uint32_t a) { return KMMasterLimiterAddress(a); }, 3000, "limiter");
    return pins;
}

// Gives the plug-ins' differently typed accessors one shape, so the same tests run on each table.
// `at` takes a row index and `forAddress` a parameter address; both must return null when there is
// no row.
struct Table {
    const char* name;
    int count;
    const KMParamInfo* (*at)(int index);
    const KMParamInfo* (*forAddress)(uint32_t address);
    uint32_t addressLimit;  // no row at this address or any above it
    // A function rather than a stored list, so that the expectations inside the builders run
    // within a test and not while the globals are being initialised.
    std::vector<Pin> (*pins)();
};

// Another plug-in's table joins all four tests by getting an entry here. The lambdas adapt index
// and return types to the pointers in Table. The equalizer's limit is the address where a band
// after the last one would begin.
const Table kTables[] = {
    {"Q", int(KMQParamCountGet()), [](int i) { return KMQParamInfoAt(uint32_t(i)); },
     KMQParamInfoForAddress, KMQBandAddress(KMQBandCount, 0), qPins},
    {"Compressor", KMCompressorParamCountGet(),
     [](int i) { return KMCompressorParamInfoAt(uint32_t(i)); }, KMCompressorParamInfoForAddress,
     KMCompressorAddressLimit, compressorPins},
    {"Limiter", KMLimiterParamCountGet(), [](int i) { return KMLimiterParamInfoAt(uint32_t(i)); },
     KMLimiterParamInfoForAddress, KMLimiterAddressLimit, limiterPins},
    {"Master", KMMasterParamCountGet(),
     [](int i) -> const KMParamInfo* { return KMMasterParamInfoAt(i); },
     [](uint32_t a) -> const KMParamInfo* { return KMMasterParamInfoForAddress(a); },
     KMMasterAddressLimit, masterPins},
    {"Shaper", KMShaperParamCountGet(), [](int i) { return KMShaperParamInfoAt(uint32_t(i)); },
     // The shaper's address is its row's index.
     [](uint32_t a) { return KMShaperParamInfoAt(a); }, KMShaperAddressLimit, shaperPins},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, test
// listings and failures would show the raw bytes of the struct.
void PrintTo(const Table& t, std::ostream* os) { *os << t.name; }

class KMParamTables : public ::testing::TestWithParam<Table> {};

// Splits at commas and keeps empty pieces, so that the caller can reject them: "Off,On" gives two
// texts, "Off,,On" gives three with an empty one in the middle, and an empty list gives a single
// empty text. `list` must not be null.
std::vector<std::string> valueTexts(const char* list) {
    std::vector<std::string> out(1);
    for (const char* c = list; *c; ++c) {
        if (*c == ',')
            out.emplace_back();
        else
            out.back() += *c;
    }
    return out;
}

TEST_P(KMParamTables, EveryRowIsFoundAgainThroughItsAddressAndNoOtherAddressHasOne) {
    const Table& t = GetParam();
    ASSERT_GT(t.count, 0);
    // The index one past the end must already give null, so a caller can walk the rows until it
    // meets null.
    EXPECT_EQ(t.at(t.count), nullptr);
    EXPECT_EQ(t.at(t.count + 1000), nullptr);

    std::set<uint32_t> addresses;
    std::set<std::string> identifiers;
    for (int i = 0; i < t.count; ++i) {
        const KMParamInfo* row = t.at(i);
        ASSERT_NE(row, nullptr) << t.name << " row " << i;
        // insert().second is false when the value was already there, so a duplicate address fails
        // at its second row. The identifiers are checked in the same way below.
        EXPECT_TRUE(addresses.insert(row->address).second) << t.name << " " << row->address;
        // Fatal, because building a std::string from a null identifier for the set below would be
        // undefined.
        ASSERT_NE(row->identifier, nullptr) << t.name << " " << row->address;
        ASSERT_NE(row->name, nullptr) << t.name << " " << row->address;
        EXPECT_STRNE(row->identifier, "") << t.name << " " << row->address;
        EXPECT_STRNE(row->name, "") << t.name << " " << row->address;
        EXPECT_TRUE(identifiers.insert(row->identifier).second) << t.name << " " << row->identifier;
        EXPECT_LT(row->address, t.addressLimit) << t.name << " " << row->identifier;
        // Compares pointers, not contents: the lookup has to return the very row that the index
        // gave, so an equal copy would fail.
        EXPECT_EQ(t.forAddress(row->address), row) << t.name << " " << row->identifier;
    }
    // Covers the gaps between rows as well as the 1000 addresses from the limit upwards.
    // `addresses` was filled from the rows above, so that loop has to come first.
    for (uint32_t a = 0; a < t.addressLimit + 1000; ++a) {
        if (addresses.count(a)) continue;
        EXPECT_EQ(t.forAddress(a), nullptr) << t.name << " " << a;
    }
    // The largest possible address, far outside the sweep, where a lookup that adds to the address
    // would wrap around to a small number.
    EXPECT_EQ(t.forAddress(UINT32_MAX), nullptr) << t.name;
}

// Equal counts plus a successful lookup for each pin make this work in both directions: a removed
// or renumbered row fails its lookup, and an added row without a pin fails the count.
TEST_P(KMParamTables, AddressesAndIdentifiersNeverChange) {
    const Table& t = GetParam();
    const std::vector<Pin> pins = t.pins();
    EXPECT_EQ(int(pins.size()), t.count) << t.name;  // every row is pinned
    for (const Pin& p : pins) {
        EXPECT_EQ(p.address, p.number) << t.name << " " << p.identifier;
        const KMParamInfo* row = t.forAddress(p.number);
        ASSERT_NE(row, nullptr) << t.name << " " << p.number;
        // One side is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(row->identifier, p.identifier) << t.name << " " << p.number;
    }
}

TEST_P(KMParamTables, DefaultsLieInsideTheirRangesAndFlagsAreBooleans) {
    const Table& t = GetParam();
    const std::set<uint32_t> units = {
        KMParamUnitGeneric,      KMParamUnitIndexed,        KMParamUnitBoolean,  KMParamUnitPercent,
        KMParamUnitHertz,        KMParamUnitMidiNoteNumber, KMParamUnitDecibels, KMParamUnitDegrees,
        KMParamUnitMilliseconds, KMParamUnitRatio,
    };
    for (int i = 0; i < t.count; ++i) {
        const KMParamInfo* row = t.at(i);
        ASSERT_NE(row, nullptr);
        // Needed besides the order checks below, since a range from minus infinity to infinity
        // would pass those.
        EXPECT_TRUE(std::isfinite(row->minValue) && std::isfinite(row->maxValue) &&
                    std::isfinite(row->defaultValue))
            << t.name << " " << row->identifier;
        // Strictly less, so a row with a single possible value fails, while a default may sit on
        // either end of its range.
        EXPECT_LT(row->minValue, row->maxValue) << t.name << " " << row->identifier;
        EXPECT_LE(row->minValue, row->defaultValue) << t.name << " " << row->identifier;
        EXPECT_LE(row->defaultValue, row->maxValue) << t.name << " " << row->identifier;
        EXPECT_TRUE(units.count(row->unit)) << t.name << " " << row->identifier << " " << row->unit;
        EXPECT_LE(row->logarithmic, 1u) << t.name << " " << row->identifier;
        EXPECT_LE(row->inPresets, 1u) << t.name << " " << row->identifier;
        // A logarithmic control needs a range above 0.
        if (row->logarithmic) {
            EXPECT_GT(row->minValue, 0.f) << t.name << " " << row->identifier;
        }
        if (row->unit == KMParamUnitBoolean) {
            EXPECT_TRUE(row->minValue == 0.f && row->maxValue == 1.f)
                << t.name << " " << row->identifier;
        }
    }
}

TEST_P(KMParamTables, ValueTextsNameEveryIndexOfTheirRange) {
    const Table& t = GetParam();
    for (int i = 0; i < t.count; ++i) {
        const KMParamInfo* row = t.at(i);
        ASSERT_NE(row, nullptr);
        // The count and the pointer have to agree: a row without texts has a null list, and a row
        // with a count has a list to split.
        if (row->valueCount == 0) {
            EXPECT_EQ(row->valueStrings, nullptr) << t.name << " " << row->identifier;
            continue;
        }
        // Fatal, because valueTexts() reads through the pointer.
        ASSERT_NE(row->valueStrings, nullptr) << t.name << " " << row->identifier;
        const std::vector<std::string> texts = valueTexts(row->valueStrings);
        EXPECT_EQ(int(texts.size()), row->valueCount) << t.name << " " << row->identifier;
        for (const std::string& text : texts)
            EXPECT_FALSE(text.empty()) << t.name << " " << row->identifier;
        EXPECT_EQ(row->unit, uint32_t(KMParamUnitIndexed)) << t.name << " " << row->identifier;
        EXPECT_EQ(row->minValue, 0.f) << t.name << " " << row->identifier;
        // Indices start at 0, so three texts need a range of 0 to 2 and 2 + 1 matches the count. A
        // longer range would have indices without a text, and a shorter one would leave texts out
        // of reach.
        EXPECT_EQ(row->maxValue + 1.f, float(row->valueCount)) << t.name << " " << row->identifier;
        // The default selects a text, so it has to be a whole index; 1.5 would lie inside the
        // range but name nothing.
        EXPECT_EQ(row->defaultValue, std::round(row->defaultValue))
            << t.name << " " << row->identifier;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTable, KMParamTables, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<Table>& p) {
                             // The table's name becomes the last part of the test's name, as in
                             // EveryTable/KMParamTables.AddressesAndIdentifiersNeverChange/Master.
                             // GoogleTest requires these names to be unique, not empty and free of
                             // spaces and punctuation.
                             return std::string(p.param.name);
                         });

}  // namespace
