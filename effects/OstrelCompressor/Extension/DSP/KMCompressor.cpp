#include "KMCompressor.h"

#include "CompressorCurve.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kIndexed = 1, kPercent = 3, kHertz = 8, kDecibels = 13, kMilliseconds = 24,
                   kRatio = 25;
constexpr const char* kOffOn = "Off,On";

// Constant rows: the table is data, so it is constant-initialised and needs no builder.
constexpr KMParamInfo kRows[] = {
    {0, "threshold", "Threshold", kDecibels, -60.f, 0.f, 0.f, 0, nullptr, 0, 1},
    {1, "ratio", "Ratio", kRatio, 1.f, 100.f, 2.f, 0, nullptr, 1, 1},
    {2, "attack", "Attack", kMilliseconds, 0.005f, 250.f, 10.f, 0, nullptr, 1, 1},
    {3, "release", "Release", kMilliseconds, 5.f, 2500.f, 100.f, 0, nullptr, 1, 1},
    {4, "knee", "Knee", kDecibels, 0.f, 72.f, 6.f, 0, nullptr, 0, 1},
    {5, "makeup", "Makeup", kDecibels, -24.f, 24.f, 0.f, 0, nullptr, 0, 1},
    {6, "mix", "Mix", kPercent, 0.f, 200.f, 100.f, 0, nullptr, 0, 1},
    {7, "inputGain", "Input Gain", kDecibels, -24.f, 24.f, 0.f, 0, nullptr, 0, 1},
    {8, "outputGain", "Output Gain", kDecibels, -24.f, 24.f, 0.f, 0, nullptr, 0, 1},
    {9, "range", "Range", kDecibels, 0.f, 60.f, 60.f, 0, nullptr, 0, 1},
    {10, "hold", "Hold", kMilliseconds, 0.f, 500.f, 0.f, 0, nullptr, 0, 1},
    {11, "lookahead", "Lookahead", kMilliseconds, 0.f, 20.f, 0.f, 0, nullptr, 0, 1},
    {12, "style", "Style", kIndexed, 0.f, 7.f, 0.f, 8,
     "Clean,Classic,Punch,Vocal,Mastering,Bus,Opto,Pump", 0, 1},
    {13, "autoRelease", "Auto Release", kIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 1},
    {14, "autoGain", "Auto Gain", kIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 1},
    {15, "dryGain", "Dry Gain", kDecibels, -60.f, 36.f, -60.f, 0, nullptr, 0, 1},
    {20, "detectorHighPass", "Detector High-Pass", kIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 1},
    {21, "detectorHighPassFreq", "Detector High-Pass Freq", kHertz, 20.f, 20000.f, 100.f, 0,
     nullptr, 1, 1},
    {22, "detectorLowPass", "Detector Low-Pass", kIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 1},
    {23, "detectorLowPassFreq", "Detector Low-Pass Freq", kHertz, 20.f, 20000.f, 8000.f, 0,
     nullptr, 1, 1},
    // Listening to the detector is a monitoring aid, never recalled by a preset.
    {24, "listenDetector", "Listen to Detector", kIndexed, 0.f, 1.f, 0.f, 2, kOffOn, 0, 0},
    {25, "stereoLink", "Stereo Link", kPercent, 0.f, 100.f, 100.f, 0, nullptr, 0, 1},
    {26, "detection", "Detection", kIndexed, 0.f, 4.f, 0.f, 5,
     "Stereo,Mid,Side,Mid-biased,Side-biased", 0, 1},
};
constexpr int kRowCount = int(sizeof kRows / sizeof kRows[0]);
static_assert(kRowCount == 23);

// Row of each address 0..26, -1 for none.
constexpr int kAddressRow[27] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                 14, 15, -1, -1, -1, -1, 16, 17, 18, 19, 20, 21, 22};

}  // namespace

extern "C" {

int KMCompressorParamCountGet(void) { return kRowCount; }

const KMParamInfo* KMCompressorParamInfoAt(uint32_t row)
{
    return row < uint32_t(kRowCount) ? &kRows[row] : nullptr;
}

const KMParamInfo* KMCompressorParamInfoForAddress(uint32_t address)
{
    if (address >= 27 || kAddressRow[address] < 0) return nullptr;
    return &kRows[kAddressRow[address]];
}

float KMCompressorGainDb(float inputDb, float thresholdDb, float ratio, float kneeDb, float rangeDb)
{
    return ostrel::compressor::curveDb(inputDb, thresholdDb, ratio, kneeDb, rangeDb);
}

float KMCompressorAutoGainDb(float thresholdDb, float ratio, float kneeDb, float rangeDb)
{
    return -KMCompressorGainDb(0.f, thresholdDb, ratio, kneeDb, rangeDb);
}

void KMCompressorStyleCurve(int style, float ratio, float kneeDb, float* outRatio, float* outKneeDb)
{
    switch (style) {
    case 3: kneeDb = std::min(kneeDb + 12.f, 72.f); break;
    case 4:
    case 5: kneeDb = std::max(kneeDb, 6.f); break;
    case 6: kneeDb = std::max(kneeDb, 12.f); break;
    case 7: ratio = std::max(ratio, 4.f); break;
    default: break;
    }
    if (outRatio) *outRatio = ratio;
    if (outKneeDb) *outKneeDb = kneeDb;
}

float KMCompressorRatioInfinity(void) { return 100.f; }
float KMCompressorDryOffDb(void) { return -60.f; }

}  // extern "C"
