/*
 * Compares two channels sample by sample, bin by bin or as points in a plane. The per-bin path
 * transforms each input with spectrum, takes powers from calculate_psd and the product from
 * calculate_cpsd, then normalises one by the other. The time-domain, goniometer and phase members
 * work straight on the samples and use none of the others.
 */
#include "QelCorrelation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "QelFFT.h"

namespace {

// The largest k with 2^k <= count (count >= 1), capped at the largest transform. Integer bit
// arithmetic: a float log2 rounds counts just below a power of two up to it, which would make
// the transform longer than the input.
int64_t floorLog2(int32_t count) {
    // For count 12 the loop passes 2, 4 and 8 and stops at 16, giving k = 3; count 1 gives 0.
    int64_t k = 0;
    while (k < ostrel::fft::kMaxLog2Size && (int64_t(1) << (k + 1)) <= int64_t(count)) ++k;
    return k;
}

// Spectrum of count bins from count real samples: the transform fills the first n bins, the rest
// stay zero.
std::vector<QelCorrelation::Complex> spectrum(const float* x, int32_t count, int64_t log2n) {
    // Both vectors start as zeros. The transform writes only n values, so this is what keeps the
    // bins from n on at zero.
    std::vector<QelCorrelation::Complex> in(static_cast<size_t>(count)), out(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) in[size_t(i)] = {x[i], 0.0f};
    qel::FFT fft(log2n);
    fft.perform(in.data(), out.data(), false);
    return out;
}

}  // namespace

float QelCorrelation::calculate_cross_correlation_time(const float* first, const float* second,
                                                       int32_t count, bool* valid) const {
    // Cleared first, so every early return of 0 below reports no measurement unless it sets the
    // flag itself.
    if (valid) *valid = false;
    if (count <= 0) return 0;
    double sx = 0, sy = 0;
    for (int32_t i = 0; i < count; ++i) {
        sx += double(first[i]);
        sy += double(second[i]);
    }
    // The means need a full pass of their own before deviations can be summed; removing them is
    // why a constant offset has no effect.
    const double mx = sx / count, my = sy / count;
    double sxx = 0, syy = 0, sxy = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double dx = double(first[i]) - mx, dy = double(second[i]) - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    // Scales with count, so it is a mean squared deviation of 1e-10: for 256 samples the sum must
    // reach 2.56e-8.
    const double eps = count * 1e-10;  // silence threshold
    const bool silentX = sxx < eps, silentY = syy < eps;
    if (silentX && silentY) return 0;
    if (silentX || silentY) {
        if (valid) *valid = true;
        return 0;
    }
    const double r = sxy / std::sqrt(sxx * syy);
    // NaN sums compare false with eps, so they pass the silence tests and are stopped here.
    if (!std::isfinite(r)) return 0;
    if (valid) *valid = true;
    // Rounding can carry r slightly beyond 1 in size.
    return float(std::clamp(r, -1.0, 1.0));
}

void QelCorrelation::calculate_cross_correlation_cpsd(float* out, const float* first,
                                                      const float* second, int32_t count) const {
    if (count <= 0) return;
    const int64_t log2n = floorLog2(count);
    // Both spectra are count long, so calculate_cpsd cannot throw on their lengths.
    const std::vector<Complex> x = spectrum(first, count, log2n);
    const std::vector<float> pxx = calculate_psd(x);
    const std::vector<Complex> y = spectrum(second, count, log2n);
    const std::vector<float> pyy = calculate_psd(y);
    const std::vector<Complex> c = calculate_cpsd(x, y);
    for (int32_t k = 0; k < count; ++k) {
        const size_t i = size_t(k);
        // With X = (1, 2) and Y = (3, -1), C is (1, -7) and the powers are 5 and 10, so v = 1 /
        // sqrt(50), about 0.141. A zero power makes this 0 / 0, hence NaN.
        const float v = c[i].real() / std::sqrt(pxx[i] * pyy[i]);
        out[k] = std::clamp(v, -1.0f, 1.0f);  // NaN passes through
    }
}

std::vector<float> QelCorrelation::calculate_psd(std::vector<Complex> spectrum) const {
    std::vector<float> power(spectrum.size());
    for (size_t k = 0; k < spectrum.size(); ++k) {
        const float m = std::hypot(spectrum[k].real(), spectrum[k].imag());
        power[k] = m * m;
    }
    return power;
}

std::vector<QelCorrelation::Complex> QelCorrelation::calculate_cpsd(std::vector<Complex> first,
                                                                    std::vector<Complex> second) const {
    // The loop indexes second by first's length; a longer second is accepted and its tail ignored.
    if (second.size() < first.size())
        throw std::invalid_argument("calculate_cpsd: the second spectrum is shorter than the first");
    std::vector<Complex> cross(first.size());
    for (size_t k = 0; k < first.size(); ++k) {
        const float ar = first[k].real(), ai = first[k].imag();
        const float br = second[k].real(), bi = second[k].imag();
        Complex plain(ar * br + ai * bi, ar * bi - ai * br);
        // The library multiplication recovers infinities the plain formula turns into NaN.
        if (std::isnan(plain.real()) && std::isnan(plain.imag())) plain = std::conj(first[k]) * second[k];
        cross[k] = plain;
    }
    return cross;
}

std::vector<float> QelCorrelation::calculate_psde(std::vector<float> power, int32_t divisor) const {
    const float d = float(divisor);
    for (float& p : power) p /= d;
    return power;
}

void QelCorrelation::goniometer(float* out, const float* first, const float* second, int32_t count,
                                bool clamp) const {
    constexpr float kLimit = 0.70710677f;  // 1/sqrt 2
    for (int32_t i = 0; i < count; ++i) {
        float a = first[i], b = second[i];
        if (clamp) {
            a = std::clamp(a, -kLimit, kLimit);
            b = std::clamp(b, -kLimit, kLimit);
        }
        // The point's angle in 0..2 pi, the axes set exactly.
        float theta = std::atan(b / a);
        // atan covers only -pi/2 to pi/2, so the left half needs pi added and the lower right
        // quadrant 2 pi. For (-0.3, 0.8), atan gives -1.212 and theta becomes 1.930.
        if (a < 0)
            theta += 3.14159265f;
        else if (a > 0 && b < 0)
            theta += 6.2831853f;
        // Replaces the infinite or NaN quotient left by a == 0. At (0, 0) the angle chosen does
        // not matter, since r is 0.
        if (a == 0)
            theta = b > 0 ? 1.57079633f : 4.71238898f;
        else if (b == 0)
            theta = a > 0 ? 0.0f : 3.14159265f;
        const float r = std::sqrt(a * a + b * b);
        const float turned = float(double(theta) + 0.78539816);  // + pi/4
        out[2 * i] = r * std::cos(turned);
        out[2 * i + 1] = r * std::sin(turned);
    }
}

float QelCorrelation::phase_difference(const float* first, const float* second, int32_t count) const {
    if (count <= 0) return 0;
    constexpr double kPi = 3.14159265358979323846;
    double a = 0, b = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Only the sign counts, not the size: one negative sample in four against none gives pi /
        // 4.
        a += first[i] < 0 ? kPi : 0.0;
        b += second[i] < 0 ? kPi : 0.0;
    }
    return float(a / count - b / count);
}
