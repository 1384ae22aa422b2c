#pragma once
// The parameter table's internal side, for the kernel: address -> row, and the row numbers of
// the global parameters.
#include <cstdint>

#include "KMQ.h"

namespace ostrel::q {

inline constexpr int kParamCount = 64;
inline constexpr int kBandCount = KMQBandCount;

// Row numbers (the kernel's parameter store uses the same order).
inline constexpr int kRowOutputGain = 0;
// Fields KMQBandEnabled .. KMQBandQ.
inline constexpr int bandFieldRow(int band, int field) { return 1 + 5 * band + field; }
inline constexpr int placementRow(int band) { return 41 + band; }
inline constexpr int slopeRow(int band) { return 49 + band; }
inline constexpr int kRowPhaseInvert = 57;
inline constexpr int kRowOutputPan = 58;
inline constexpr int kRowPanMode = 59;
inline constexpr int kRowGainScale = 60;
inline constexpr int kRowAutoGain = 61;
inline constexpr int kRowSoloBand = 62;
inline constexpr int kRowQFollowsGain = 63;

// Row 0..63 of an address, or -1 when the address has no row.
int rowIndex(uint32_t address);

}  // namespace ostrel::q
