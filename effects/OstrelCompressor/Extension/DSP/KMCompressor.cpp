/*
 * Holds the compressor's parameter descriptions as a constant table and answers queries about it
 * by row or by address. An address goes through a second, compile-time array to find its row, so a
 * lookup needs no search, and a miss gives null. The remaining functions are stateless: the static
 * gain is delegated to curveDb, automatic makeup is derived from that same gain, and a style
 * adjusts the ratio and knee a caller would then pass on to the curve.
 */
#include "KMCompressor.h"

#include "CompressorCurve.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Labels are comma-separated in value order, so index 0 is Off and 1 is On. A row using this
// string must give 2 as its value count.
constexpr const char* kOffOn = "Off,On";

// Constant rows: the table is data, so it is constant-initialised and needs no builder.
constexpr KMParamInfo kRows[] = {
    {KMCompressorParamThreshold, "threshold", "Threshold", KMParamUnitDecibels, -60.f, 0.f, 0.f, 0,
     nullptr, 0, 1},
    {KMCompressorParamRatio, "ratio", "Ratio", KMParamUnitRatio, 1.f, 100.f, 2.f, 0, nullptr, 1, 1},
    {KMCompressorParamAttack, "attack", "Attack", KMParamUnitMilliseconds, 0.005f, 250.f, 10.f, 0,
     nullptr, 1, 1},
    {KMCompressorParamRelease, "release", "Release", KMParamUnitMilliseconds, 5.f, 2500.f, 100.f, 0,
     nullptr, 1, 1},
    {KMCompressorParamKnee, "knee", "Knee", KMParamUnitDecibels, 0.f, 72.f, 6.f, 0, nullptr, 0, 1},
    {KMCompressorParamMakeup, "makeup", "Makeup", KMParamUnitDecibels, -24.f, 24.f, 0.f, 0, nullptr,
     0, 1},
    {KMCompressorParamMix, "mix", "Mix", KMParamUnitPercent, 0.f, 200.f, 100.f, 0, nullptr, 0, 1},
    {KMCompressorParamInputGain, "inputGain", "Input Gain", KMParamUnitDecibels, -24.f, 24.f, 0.f,
     0, nullptr, 0, 1},
    {KMCompressorParamOutputGain, "outputGain", "Output Gain", KMParamUnitDecibels, -24.f, 24.f,
     0.f, 0, nullptr, 0, 1},
    {KMCompressorParamRange, "range", "Range", KMParamUnitDecibels, 0.f, 60.f, 60.f, 0, nullptr, 0,
     1},
    {KMCompressorParamHold, "hold", "Hold", KMParamUnitMilliseconds, 0.f, 500.f, 0.f, 0, nullptr, 0,
     1},
    {KMCompressorParamLookahead, "lookahead", "Lookahead", KMParamUnitMilliseconds, 0.f, 20.f, 0.f,
     0, nullptr, 0, 1},
    {KMCompressorParamStyle, "style", "Style", KMParamUnitIndexed, 0.f, 7.f, 0.f, 8,
     "Clean,Classic,Punch,Vocal,Mastering,Bus,Opto,Pump", 0, 1},
    {KMCompressorParamAutoRelease, "autoRelease", "Auto Release", KMParamUnitIndexed, 0.f, 1.f, 0.f,
     2, kOffOn, 0, 1},
    {KMCompressorParamAutoGain, "autoGain", "Auto Gain", KMParamUnitIndexed, 0.f, 1.f, 0.f, 2,
     kOffOn, 0, 1},
    {KMCompressorParamDryGain, "dryGain", "Dry Gain", KMParamUnitDecibels, -60.f, 36.f, -60.f, 0,
     nullptr, 0, 1},
    {KMCompressorParamDetectorHighPass, "detectorHighPass", "Detector High-Pass",
     KMParamUnitIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 1},
    {KMCompressorParamDetectorHighPassFreq, "detectorHighPassFreq", "Detector High-Pass Freq",
     KMParamUnitHertz, 20.f, 20000.f, 100.f, 0, nullptr, 1, 1},
    {KMCompressorParamDetectorLowPass, "detectorLowPass", "Detector Low-Pass", KMParamUnitIndexed,
     0.f, 1.f, 0.f, 2, kOffOn, 0, 1},
    {KMCompressorParamDetectorLowPassFreq, "detectorLowPassFreq", "Detector Low-Pass Freq",
     KMParamUnitHertz, 20.f, 20000.f, 8000.f, 0, nullptr, 1, 1},
    // Listening to the detector is a monitoring aid, never recalled by a preset.
    {KMCompressorParamListenDetector, "listenDetector", "Listen to Detector", KMParamUnitIndexed,
     0.f, 1.f, 0.f, 2, kOffOn, 0, 0},
    {KMCompressorParamStereoLink, "stereoLink", "Stereo Link", KMParamUnitPercent, 0.f, 100.f,
     100.f, 0, nullptr, 0, 1},
    {KMCompressorParamDetection, "detection", "Detection", KMParamUnitIndexed, 0.f, 4.f, 0.f, 5,
     "Stereo,Mid,Side,Mid-biased,Side-biased", 0, 1},
};
constexpr int kRowCount = int(sizeof kRows / sizeof kRows[0]);
// Adding or removing a row stops the build here, a reminder that the header and the table test
// state this number too.
static_assert(kRowCount == 23);

// Row of each address below the limit, -1 for none.
constexpr auto kAddressRow = [] {
    std::array<int, KMCompressorAddressLimit> rows{};
    // Row 0 is a real row, so the zeros from initialisation can't mean "none"; -1 can.
    for (int& r : rows) r = -1;
    // Row and address differ after the gap at 16..19: address 20 maps to row 16. An address of 27
    // or more would index past the array, which constant evaluation rejects at compile time. Two
    // rows with the same address would compile, and the later one would win.
    for (int i = 0; i < kRowCount; ++i) rows[kRows[i].address] = i;
    return rows;
}();

}  // namespace

extern "C" {

int KMCompressorParamCountGet(void) { return kRowCount; }

const KMParamInfo* KMCompressorParamInfoAt(uint32_t row)
{
    // The comparison is unsigned, so a negative index converted by a caller becomes a huge number
    // and also yields null.
    return row < uint32_t(kRowCount) ? &kRows[row] : nullptr;
}

const KMParamInfo* KMCompressorParamInfoForAddress(uint32_t address)
{
    // The limit is tested first because it guards the array read to its right.
    if (address >= KMCompressorAddressLimit || kAddressRow[address] < 0) return nullptr;
    return &kRows[kAddressRow[address]];
}

float KMCompressorGainDb(float inputDb, float thresholdDb, float ratio, float kneeDb, float rangeDb)
{
    return ostrel::compressor::curveDb(inputDb, thresholdDb, ratio, kneeDb, rangeDb);
}

float KMCompressorAutoGainDb(float thresholdDb, float ratio, float kneeDb, float rangeDb)
{
    // Threshold -20, ratio 4, no knee: 0 dBFS is 20 dB over, the gain is 20 * (1/4 - 1) = -15, so
    // the makeup is 15 dB. With a range of 10 the gain stops at -10 and the makeup at 10.
    return -KMCompressorGainDb(0.f, thresholdDb, ratio, kneeDb, rangeDb);
}

void KMCompressorStyleCurve(int style, float ratio, float kneeDb, float* outRatio, float* outKneeDb)
{
    // Works on the by-value copies, so a style that changes one value hands the other back as
    // given. Styles without a case, including numbers outside the table, change neither.
    switch (style) {
    // 72 is the knee row's maximum: a knee of 6 becomes 18, while 66 would become 78 and is held
    // at 72.
    case 3: kneeDb = std::min(kneeDb + 12.f, 72.f); break;
    case 4:
    // A floor, not an offset: a knee of 3 rises to 6, a knee of 9 stays 9.
    case 5: kneeDb = std::max(kneeDb, 6.f); break;
    case 6: kneeDb = std::max(kneeDb, 12.f); break;
    case 7: ratio = std::max(ratio, 4.f); break;
    default: break;
    }
    if (outRatio) *outRatio = ratio;
    if (outKneeDb) *outKneeDb = kneeDb;
}

// Equals the ratio row's maximum, so the top of that parameter's travel is the infinite ratio;
// change both together.
float KMCompressorRatioInfinity(void) { return 100.f; }
// Equals the dry gain row's minimum and default, so the dry path starts off.
float KMCompressorDryOffDb(void) { return -60.f; }

}  // extern "C"
