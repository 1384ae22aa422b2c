#pragma once
// A plain model of the limiter's signal path for tests: input gain, oversampling, the lookahead
// core and down-sampling, in double precision, one sample at a time, written from the design's
// text rather than from the kernel, so that the kernel can be compared with it sample by sample.
// No DC filter, dither, audition or unity gain (their defaults are off).
//
// `guarded` selects the ceiling guard of the gain (what the kernel does): the smoothed gain is
// held under a moving average of the window minima, so that it has reached what a peak needs
// when the peak leaves the delay line; oversampled, the detector also sees what the down-sampling
// filter makes of the input (at the output samples, and with ISP between them too); with ISP the
// window and the average cover the reach of the interpolation, and estimated true peaks count
// 0.08 dB higher. Off, the model is the design as first written, whose final clamp does part of
// the limiting.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "TruePeakMeter.h"

namespace ostrel::limiter::testing {

struct ModelSettings {
    int style = 0;
    double gainDb = 0.0, ceilingDb = -0.3, attackMs = 10.0, releaseMs = 100.0;
    double lookaheadMs = 2.0;
    bool isp = false;
    int oversampling = 0;  // 0 off, 1 2x, 2 4x, 3 8x
    double transientLink = 100.0, releaseLink = 100.0;
    bool guarded = true;
};

class LimiterModel {
public:
    struct StyleRow {
        double attackScale, releaseScale, kneeDb, detectorScale;
        bool instant, adaptive;
    };
    static constexpr StyleRow kStyles[8] = {
        {1.0, 1.0, 0.0, 1.0, false, false}, {0.5, 0.6, 0.0, 1.0, false, false},
        {0.2, 0.3, 0.0, 1.0, false, false}, {1.0, 1.5, 0.0, 1.02, true, false},
        {0.7, 0.4, 0.0, 1.0, false, true},  {0.7, 0.8, 1.5, 1.0, false, true},
        {0.3, 0.5, 1.0, 1.0, false, false}, {1.5, 1.5, 6.0, 1.0, false, true},
    };

    LimiterModel(double rate, const ModelSettings& s) : s_(s), rate_(rate) {
        const StyleRow& st = kStyles[s.style];
        style_ = st;
        factor_ = s.oversampling <= 0 ? 1 : s.oversampling == 1 ? 2 : s.oversampling == 2 ? 4 : 8;
        const double osRate = factor_ * rate;
        inputGain_ = std::pow(10.0, s.gainDb / 20.0);
        ceiling_ = std::max(1e-9, std::pow(10.0, s.ceilingDb / 20.0));
        auto coef = [&](double ms) {
            const double c = 1.0 - std::exp(-1.0 / (std::max(0.01, ms) * 0.001 * osRate));
            return std::isnan(c) ? 1.0 : std::clamp(c, 0.0, 1.0);
        };
        attack_ = st.instant ? 1.0 : coef(s.attackMs * st.attackScale);
        const double release = std::min(2500.0, s.releaseMs * st.releaseScale);
        release_ = coef(release);
        fast_ = coef(0.25 * release);
        slow_ = coef(3.0 * release);
        tpInCore_ = s.isp && factor_ == 1;
        // Oversampled, the guarded core also sees what the down-sampling filter will make of its
        // input: every sub-sample with ISP, else the ones that become output samples.
        filtered_ = s.guarded && factor_ >= 2;
        const double scale = s.style == 6 ? 0.25 : 1.0;
        lookahead_ = std::max(0, int(scale * s.lookaheadMs * 0.001 * rate + 0.5));
        const int lookOs = lookahead_ * factor_;
        lineLength_ = int(rate * 0.005) * 8 + 32;
        delay_ = std::min(lineLength_ - 1, lookOs + 8 * int(tpInCore_));
        window_ = lookOs + int(tpInCore_) + 1;
        average_ = 1;
        if (s.guarded) {
            // The sample that leaves the line now entered `delay_` samples ago; the targets that
            // must hold for it are those of its own peak and, with ISP, of every peak within the
            // reach of the output's interpolation (8 base-rate samples either side).
            // The interpolator's outputs lie between the samples 8 and 7 back, and the output's
            // interpolation reaches 8 samples either side. The filtered input lags the input by
            // half the filter and reaches as far as the filter.
            if (tpInCore_) {
                window_ = delay_ - 7 + 8 + 1;
                average_ = std::max(1, delay_ - 8 - 8 + 1);
            } else if (filtered_) {
                window_ = delay_ + 1;
                average_ = std::max(1, delay_ - 16 * factor_ + 2);
            } else {
                window_ = average_ = delay_ + 1;
            }
        }
        maxHold_ = int(rate * 0.4 * factor_);
        for (int c = 0; c < 2; ++c) {
            line_[c].assign(size_t(lineLength_), 0.0);
            boxRing_[c].assign(size_t(average_), 1.0);
            boxSum_[c] = double(average_);
        }
        interp_.prepare(rate);
        designOversampler();
        if (filtered_ && (factor_ == 2 || factor_ == 8) && s.isp) {
            ModelSettings four = s;
            four.oversampling = 2;
            four.isp = false;
            four_ = std::make_unique<LimiterModel>(rate, four);
        }
    }

    int factor() const { return factor_; }
    // Base-rate delay of the whole path, as the design states it.
    int latency() const { return lookahead_ + (factor_ >= 2 ? 15 : 0) + 8 * int(tpInCore_); }
    int64_t clampHits() const { return clampHits_; }
    int64_t outputClampHits() const { return outputClampHits_; }
    // Base-rate index of the first frame whose gain the guard lowered (-1: none yet).
    int64_t firstGuarded() const { return firstGuarded_; }

    void process(double inL, double inR, double& outL, double& outR) {
        double sub[2][8];
        const double x[2] = {inL * inputGain_, inR * inputGain_};
        double filtered[2][8] = {};
        for (int c = 0; c < 2; ++c) {
            up(c, x[c], sub[c]);
            if (filtered_) roundTrip(c, x[c], sub[c], filtered[c]);
        }
        double lim[2][8];
        for (int j = 0; j < factor_; ++j) {
            const double in[2] = {sub[0][j], sub[1][j]};
            const double f[2] = {filtered[0][j], filtered[1][j]};
            double l[2];
            core(in, f, l);
            lim[0][j] = l[0];
            lim[1][j] = l[1];
        }
        double y[2];
        for (int c = 0; c < 2; ++c) {
            y[c] = down(c, lim[c]);
            // The kernel's own last clamp after down-sampling (not in the core).
            const double k = std::clamp(y[c], -ceiling_, ceiling_);
            if (float(k) != float(y[c])) ++outputClampHits_;
            y[c] = k;
        }
        outL = y[0];
        outR = y[1];
        ++frame_;
    }

private:
    double targetGain(double level) const {
        const double k = style_.kneeDb;
        if (k <= 0.0) {
            const double g = level > ceiling_ ? ceiling_ / level : 1.0;
            return std::isnan(g) ? 1.0 : std::clamp(g, 0.0, 1.0);
        }
        if (level < 1e-9) return 1.0;
        const double over = 20.0 * std::log10(level / ceiling_);
        if (over <= -k / 2) return 1.0;
        if (over < k / 2) return std::pow(10.0, -(over + k / 2) * (over + k / 2) / (2 * k) / 20.0);
        return std::pow(10.0, -over / 20.0);
    }

    double interpolatedPeak(int c, double x) {
        int& p = tpPos_[c];
        p = (p + 15) & 15;
        tpHist_[c][p] = tpHist_[c][p + 16] = x;
        double peak = 0.0;
        for (int ph = 0; ph < interp_.factor; ++ph) {
            double acc = 0.0;
            for (int j = 0; j < 16; ++j) acc += interp_.taps[ph][j] * tpHist_[c][p + j];
            peak = std::max(peak, std::fabs(acc) * (s_.guarded ? kTruePeakMargin : 1.0));
        }
        return peak;
    }

    void core(const double* in, const double* filtered, double* limited) {
        double peak[2];
        for (int c = 0; c < 2; ++c) {
            line_[c][size_t(write_)] = in[c];
            if (tpInCore_) {
                peak[c] = interpolatedPeak(c, in[c]);
                // The samples on either side of the interpolated ones count too.
                if (s_.guarded)
                    peak[c] = std::max({peak[c], std::fabs(tpHist_[c][tpPos_[c] + 7]),
                                        std::fabs(tpHist_[c][tpPos_[c] + 8])});
            } else {
                peak[c] = std::fabs(in[c]);
            }
            if (filtered_) peak[c] = std::max(peak[c], filtered[c]);
        }
        const double maxPeak = std::max(peak[0], peak[1]);
        const double tl = s_.transientLink * 0.01, rl = s_.releaseLink * 0.01;
        double next[2];
        bool released[2] = {false, false};
        double minima[2];
        for (int c = 0; c < 2; ++c) {
            const double level = ((1 - tl) * peak[c] + tl * maxPeak) * style_.detectorScale;
            const double target = targetGain(level);
            auto& q = queue_[c];
            while (!q.empty() && !(target > q.back().second)) q.pop_back();
            q.emplace_back(counter_, target);
            while (counter_ - q.front().first >= uint64_t(window_)) q.pop_front();
            const double m = q.front().second;
            minima[c] = m;
            const double g = gain_[c];
            if (g > m) {
                next[c] = g + (m - g) * attack_;
                if (hold_[c] < maxHold_) ++hold_[c];
            } else {
                const double k =
                    style_.adaptive
                        ? fast_ + (slow_ - fast_) * std::min(double(hold_[c]) / maxHold_, 1.0)
                        : release_;
                next[c] = g + (m - g) * k;
                released[c] = true;
            }
        }
        const double low = std::min(next[0], next[1]);
        for (int c = 0; c < 2; ++c) {
            if (released[c]) {
                if (rl > 0)
                    next[c] = std::max((1 - rl) * next[c] + rl * std::min(low, next[c]), gain_[c]);
                if (next[c] > 0.999) hold_[c] = 0;
            }
            if (s_.guarded) {
                std::vector<double>& ring = boxRing_[c];
                boxSum_[c] += minima[c] - ring[size_t(boxAt_)];
                ring[size_t(boxAt_)] = minima[c];
                const double bound =
                    boxSum_[c] >= average_ ? 1.0 : boxSum_[c] / average_ * kGuardMargin;
                if (next[c] > bound) {
                    next[c] = bound;
                    if (firstGuarded_ < 0) firstGuarded_ = frame_;
                }
            }
            gain_[c] = std::isnan(next[c]) ? 1.0 : std::clamp(next[c], 0.0, 1.0);
        }
        if (s_.guarded && ++boxAt_ == average_) boxAt_ = 0;
        int r = write_ - delay_;
        if (r < 0) r += lineLength_;
        for (int c = 0; c < 2; ++c) {
            const double d = line_[c][size_t(r)];
            const double v = gain_[c] * d;
            const double y = std::clamp(v, -ceiling_, ceiling_);
            if (float(y) != float(v)) ++clampHits_;
            limited[c] = y;
        }
        if (++write_ >= lineLength_) write_ = 0;
        ++counter_;
    }

    void designOversampler() {
        const int f = factor_;
        taps_ = 16 * f;
        if (f == 1) return;
        proto_.assign(size_t(taps_), 0.0);
        auto i0 = [](double x) {
            double sum = 0, term = 1;
            for (int k = 0; k < 30; ++k) {
                if (k > 0) term *= (x / 2) / k;
                sum += term * term;
            }
            return sum;
        };
        const double c = 0.92 / f;
        double total = 0;
        for (int i = 0; i < taps_; ++i) {
            const double t = i - (taps_ - 1) / 2.0;
            const double sinc =
                std::fabs(c * t) < 1e-12 ? 1.0 : std::sin(M_PI * c * t) / (M_PI * c * t);
            const double r = t / (taps_ / 2.0);
            proto_[size_t(i)] = sinc * i0(8 * std::sqrt(std::max(0.0, 1 - r * r))) / i0(8);
            total += proto_[size_t(i)];
        }
        for (double& h : proto_) h /= total;
        phase_.assign(size_t(f), std::vector<double>(16));
        for (int p = 0; p < f; ++p) {
            double sum = 0;
            for (int k = 0; k < 16; ++k) sum += proto_[size_t(p + k * f)];
            for (int k = 0; k < 16; ++k)
                phase_[size_t(p)][size_t(k)] = sum != 0 ? proto_[size_t(p + k * f)] / sum : 0.0;
        }
        for (int c2 = 0; c2 < 2; ++c2) {
            upHist_[c2].size(16);
            downHist_[c2].size(taps_);
            filterHist_[c2].size(taps_);
        }
    }

    // What the down-sampling filter at the oversampled rate makes of the sub-samples, at every
    // sub-sample with ISP (at 2x and 8x at the four points of the 4x design: between the
    // sub-samples, on every second one), else at the one down-sampling outputs.
    void roundTrip(int c, double x, const double* sub, double* peaks) {
        for (int j = 0; j < factor_; ++j) {
            const double* h = filterHist_[c].push(sub[j]);
            if (s_.isp || j == factor_ - 1) {
                double acc = 0;
                for (int i = 0; i < taps_; ++i) acc += proto_[size_t(i)] * h[i];
                peaks[j] = std::fabs(acc) * (s_.isp ? kTruePeakMargin : 1.0);
            }
        }
        if ((factor_ == 2 || factor_ == 8) && s_.isp) {
            double sub4[4] = {};
            four_->up(c, x, sub4);
            for (int j = 0; j < 4; ++j) {
                const double* h = four_->filterHist_[c].push(sub4[j]);
                double acc = 0;
                for (int i = 0; i < four_->taps_; ++i) acc += four_->proto_[size_t(i)] * h[i];
                sub4[j] = std::fabs(acc) * kTruePeakMargin;
            }
            for (int j = 0; j < factor_; ++j)
                peaks[j] = factor_ == 2 ? std::max(sub4[2 * j], sub4[2 * j + 1]) : sub4[j / 2];
        }
    }

    // Newest first.
    void up(int c, double x, double* sub) {
        if (factor_ == 1) {
            sub[0] = x;
            return;
        }
        const double* h = upHist_[c].push(x);
        for (int j = 0; j < factor_; ++j) {
            double acc = 0;
            for (int k = 0; k < 16; ++k) acc += phase_[size_t(j)][size_t(k)] * h[k];
            sub[j] = acc;
        }
    }

    double down(int c, const double* sub) {
        if (factor_ == 1) return sub[0];
        const double* h = nullptr;
        for (int j = 0; j < factor_; ++j) h = downHist_[c].push(sub[j]);
        double acc = 0;
        for (int i = 0; i < taps_; ++i) acc += proto_[size_t(i)] * h[i];
        return acc;
    }

    // The guard's bound lies this little under the window's average, so that rounding never
    // lifts a guarded sample over the ceiling.
    static constexpr double kGuardMargin = 1.0 - 0x1p-20;
    // How much higher an estimated true peak counts, for the points between those estimated.
    static constexpr double kTruePeakMargin = 1.0093;
    std::unique_ptr<LimiterModel> four_;

    ModelSettings s_;
    StyleRow style_{};
    double rate_;
    int factor_ = 1, taps_ = 16;
    double inputGain_ = 1, ceiling_ = 1;
    double attack_ = 1, release_ = 1, fast_ = 1, slow_ = 1;
    bool tpInCore_ = false, filtered_ = false;
    int lookahead_ = 0, lineLength_ = 1, delay_ = 0, window_ = 1, average_ = 1, maxHold_ = 1;
    std::vector<double> line_[2];
    int write_ = 0;
    uint64_t counter_ = 0;
    std::deque<std::pair<uint64_t, double>> queue_[2];
    double gain_[2] = {1, 1};
    int hold_[2] = {0, 0};
    std::vector<double> boxRing_[2];
    double boxSum_[2] = {0, 0};
    int boxAt_ = 0;
    dsp::TruePeakInterpolator interp_;
    double tpHist_[2][32] = {};
    int tpPos_[2] = {0, 0};
    std::vector<double> proto_;
    std::vector<std::vector<double>> phase_;
    // The newest values first, stored twice so that they never wrap.
    struct History {
        std::vector<double> v;
        int n = 1, at = 0;
        void size(int count) {
            n = count;
            v.assign(size_t(2 * n), 0.0);
            at = 0;
        }
        const double* push(double x) {
            at = at == 0 ? n - 1 : at - 1;
            v[size_t(at)] = v[size_t(at + n)] = x;
            return &v[size_t(at)];
        }
    };
    History upHist_[2], downHist_[2], filterHist_[2];
    int64_t clampHits_ = 0, outputClampHits_ = 0, firstGuarded_ = -1, frame_ = 0;
};

}  // namespace ostrel::limiter::testing
