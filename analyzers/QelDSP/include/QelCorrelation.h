#pragma once
// Stereo-analysis measures: time-domain correlation, per-frequency correlation through the cross
// power spectral density, power spectra, a goniometer transform and a phase-difference measure.
//
// The class has no state: every member reads only its arguments, so one instance (or any number)
// may be used from any threads at once. The spectral members allocate their spectra on every
// call and are not meant for a real-time thread; the time-domain correlation, the goniometer and
// the phase difference allocate nothing.
//
// Samples are 32-bit floats; spectra are interleaved (real, imaginary) pairs of floats.
#include <complex>
#include <cstdint>
#include <vector>

#include "QelDSPExport.h"

class QELDSP_API QelCorrelation {
public:
    using Complex = std::complex<float>;

    // Pearson correlation of count samples, -1..1, sums in double precision. valid (when given)
    // is true when the result is a measurement: false for count <= 0, for two silent inputs
    // (both sums of squared deviations below count * 1e-10; result 0) and for a result that is
    // not finite (result 0); exactly one silent input is valid with result 0.
    float calculate_cross_correlation_time(const float* first, const float* second, int32_t count,
                                           bool* valid = nullptr) const;

    // Per-frequency correlation: out[k] = Re C[k] / sqrt(Pxx[k] Pyy[k]) clamped to -1..1, the
    // cosine of the phase difference at bin k (1 in phase, -1 opposite, 0 in quadrature), from
    // unscaled forward transforms of the first n = 2^floor(log2 count) samples of each input.
    // out holds count values. A bin where either input has no energy is NaN; so are bins n to
    // count - 1 when count is not a power of two (their spectrum is zero, never unwritten
    // memory). count <= 0 writes nothing. Transforms are capped at 2^24 points.
    void calculate_cross_correlation_cpsd(float* out, const float* first, const float* second,
                                          int32_t count) const;

    // |z|^2 of every value (hypot, squared).
    std::vector<float> calculate_psd(std::vector<Complex> spectrum) const;

    // conj(A[k]) * B[k] for every index of the first spectrum, with the standard complex
    // multiplication's infinity rules where the plain product is NaN in both parts. Throws
    // std::invalid_argument when the second spectrum is shorter than the first.
    std::vector<Complex> calculate_cpsd(std::vector<Complex> first, std::vector<Complex> second) const;

    // Every value divided by float(divisor).
    std::vector<float> calculate_psde(std::vector<float> power, int32_t divisor) const;

    // count points (a, b) = (first[i], second[i]) rotated 45 degrees counter-clockwise into
    // out[2i], out[2i + 1]: about ((a - b) / sqrt 2, (a + b) / sqrt 2). With the left channel
    // first, mono draws a vertical line and opposite phase a horizontal one. clamp limits both
    // samples to +-1/sqrt 2 first, so every point lies within the unit circle. count <= 0 writes
    // nothing.
    void goniometer(float* out, const float* first, const float* second, int32_t count,
                    bool clamp) const;

    // Mean phase angle of the first input minus that of the second, radians. A real sample's
    // phase angle is its argument as a complex number: 0 for a sample >= 0 (zero included), pi
    // for a negative one. Means in double precision; 0 for count <= 0.
    float phase_difference(const float* first, const float* second, int32_t count) const;
};
