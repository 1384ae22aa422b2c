#pragma once
// The shaper's curve model: the normal form, the built-in curves, evaluation and rasterising into
// the kernel's 1024-entry table, and the custom curve's state encoding. Pure functions on values;
// any thread. rasterize() allocates nothing; the encoding functions use std::vector.
#include <optional>
#include <span>
#include <vector>

#include "KMShaper.h"

namespace ostrel::shaper {

// The built-in curve 1 ... 11 (Duck ... Triangle) in normal form; any other index gives Flat.
KMShaperCurve shapeCurve(int32_t index);

// Brings a curve into normal form in place: count 1 ... 64 (an empty curve becomes the single
// point (0, 1, Linear)); x finite in 0 ... 0.9999 (NaN -> 0), y finite in 0 ... 1 (NaN -> 1);
// shapes 0 ... 2 (others -> Linear); stably sorted by x; first x exactly 0.
void normalize(KMShaperCurve& curve);

// The curve's level at phase x in 0 ... 1, single precision. Needs count >= 1.
float evaluate(const KMShaperCurve& curve, float x);

// Fills table[0 ... 1023] with the levels at phases k / 1024. A curve with count <= 0 gives 1.
void rasterize(const KMShaperCurve& curve, float* table);

// The state encoding: x, y, shape per point, in point order (3 * count numbers).
std::vector<double> encodeCurve(const KMShaperCurve& curve);

// Reads the state encoding: steps of three while a full step exists and fewer than 64 points are
// read; a step with a non-number (nullopt) is skipped; trailing elements are ignored. The result
// is normalised, so nothing read can leave the normal form (no step at all gives (0, 1, Linear)).
KMShaperCurve decodeCurve(std::span<const std::optional<double>> numbers);

}  // namespace ostrel::shaper
