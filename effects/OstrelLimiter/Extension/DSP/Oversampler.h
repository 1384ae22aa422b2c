#pragma once
// Polyphase up- and down-sampling by 2, 4 or 8 for one channel: a Kaiser-windowed sinc prototype
// of 16 taps per phase. Up and down together delay the signal by exactly 15 base-rate samples.
// Real-time safe: prepare() designs into fixed arrays, nothing allocates.
namespace ostrel::dsp {

class Oversampler {
public:
    static constexpr int kMaxFactor = 8;
    static constexpr int kPhaseTaps = 16;
    static constexpr int kMaxTaps = kPhaseTaps * kMaxFactor;

    // factor 2, 4 or 8; anything else means 1 (pass-through). Clears both histories.
    void prepare(int factor);
    // Fills taps[0..tapCount) with the unity-DC prototype low-pass centred on `centre`.
    void design(double* taps, double centre) const;
    void clear();

    int factor() const { return factor_; }
    int tapCount() const { return tapCount_; }

    // One base-rate sample in, factor() sub-samples out (newest last).
    void up(float x, float* sub)
    {
        if (factor_ == 1) {
            sub[0] = x;
            return;
        }
        upIndex_ = (upIndex_ + kPhaseTaps - 1) & (kPhaseTaps - 1);
        upHistory_[upIndex_] = upHistory_[upIndex_ + kPhaseTaps] = x;
        const double* h = &upHistory_[upIndex_];
        for (int j = 0; j < factor_; ++j) {
            const double* p = phases_[j];
            double acc = 0.0;
            for (int k = 0; k < kPhaseTaps; ++k) acc += p[k] * h[k];
            sub[j] = float(acc);
        }
    }

    // factor() sub-samples in (oldest first), one base-rate sample out.
    float down(const float* sub)
    {
        if (factor_ == 1) return sub[0];
        for (int j = 0; j < factor_; ++j) {
            downIndex_ = downIndex_ == 0 ? tapCount_ - 1 : downIndex_ - 1;
            downHistory_[downIndex_] = downHistory_[downIndex_ + tapCount_] = sub[j];
        }
        const double* h = &downHistory_[downIndex_];
        double acc = 0.0;
        for (int i = 0; i < tapCount_; ++i) acc += prototype_[i] * h[i];
        return float(acc);
    }

private:
    int factor_ = 1;
    int tapCount_ = kPhaseTaps;
    double prototype_[kMaxTaps] = {};
    double phases_[kMaxFactor][kPhaseTaps] = {};
    // Histories are stored twice so that a run of consecutive entries never wraps.
    double upHistory_[2 * kPhaseTaps] = {};
    int upIndex_ = 0;
    double downHistory_[2 * kMaxTaps] = {};
    int downIndex_ = 0;
};

}  // namespace ostrel::dsp
