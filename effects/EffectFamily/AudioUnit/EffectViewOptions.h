#pragma once
// The view options of the effect plug-ins (parameters 900..912 that only the user interface
// reads), as the effect frame publishes them. The rows are the kit's table (KMViewOptions.h);
// this header only names each plug-in's list for the units.
#include <cstdint>
#include <span>

#include "KMViewOptions.h"

namespace ostrel::effects {

using EffectViewOptionRow = KMViewOption;

inline constexpr uint32_t kViewOptionFirst = KMViewOptionFirst;
inline constexpr uint32_t kViewOptionCount = KMViewOptionCount;
inline constexpr bool isViewOptionAddress(uint64_t a) {
    return a >= kViewOptionFirst && a < kViewOptionFirst + kViewOptionCount;
}

// The rows of one plug-in kind, in publication order.
constexpr std::span<const EffectViewOptionRow> viewOptionRows(int32_t kind) {
    int32_t count = 0;
    const KMViewOption* rows = KMViewOptions(kind, count);
    return {rows, size_t(count)};
}

inline constexpr std::span<const EffectViewOptionRow> kEqualizerViewOptions =
    viewOptionRows(KMViewOptionKindEqualizer);
inline constexpr std::span<const EffectViewOptionRow> kCompressorLimiterViewOptions =
    viewOptionRows(KMViewOptionKindCompressor);
inline constexpr std::span<const EffectViewOptionRow> kMasterViewOptions =
    viewOptionRows(KMViewOptionKindMaster);

}  // namespace ostrel::effects
