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
    static constexpr int kRoundTripTaps = 2 * kPhaseTaps;

    // factor 2, 4 or 8; anything else means 1 (pass-through). Clears both histories.
    void prepare(int factor);
    // Fills taps[0..tapCount) with the unity-DC prototype low-pass centred on `centre`.
    void design(double* taps, double centre) const;
    void clear();

    int factor() const { return factor_; }
    int tapCount() const { return tapCount_; }

    // One base-rate sample in, factor() sub-samples out (newest last). The phases run side by
    // side, each summed in four interleaved partial sums.
    void up(float x, float* sub) {
        if (factor_ == 1) {
            sub[0] = x;
            return;
        }
        upIndex_ = (upIndex_ + kRoundTripTaps - 1) & (kRoundTripTaps - 1);
        upHistory_[upIndex_] = upHistory_[upIndex_ + kRoundTripTaps] = x;
        upFilter(&upHistory_[upIndex_], sub);
    }

    // After up(): what the down-sampling filter, run at the oversampled rate, makes of the
    // sub-samples up() gave for the newest base-rate samples, computed straight from those (the
    // two filters in one, 32 taps a phase), about 8 base-rate samples back. roundTripLast is the
    // value of the position of the last sub-sample, which down() will output. roundTripAll fills
    // roundTripFactor() values evenly spaced over the base-rate period: four of them at every
    // factor (from the 4x design, the same prototype in continuous time), as many as a true-peak
    // meter reads; at factor 2 they fall between the sub-samples too, at factor 8 on every
    // second one. Factor 1: not used.
    void roundTripAll(double* v) const;
    double roundTripLast() const;
    int roundTripFactor() const { return roundTripFactor_; }

    // factor() sub-samples in (oldest first), one base-rate sample out: the prototype's taps in
    // eight interleaved partial sums (tap i into sum i mod 8) added pairwise at the end, so the
    // sums run side by side instead of as one chain of tapCount() additions.
    float down(const float* sub) {
        if (factor_ == 1) return sub[0];
        for (int j = 0; j < factor_; ++j) {
            downIndex_ = downIndex_ == 0 ? tapCount_ - 1 : downIndex_ - 1;
            downHistory_[downIndex_] = downHistory_[downIndex_ + tapCount_] = sub[j];
        }
        return float(downFilter(&downHistory_[downIndex_]));
    }

private:
    // The filters over the histories (Oversampler.cpp: built for AVX2 and the baseline, the
    // same sums in the same order in both).
    void upFilter(const double* newestFirst, float* sub) const;
    double downFilter(const double* newestFirst) const;

    int factor_ = 1;
    int tapCount_ = kPhaseTaps;
    double prototype_[kMaxTaps] = {};
    double phaseTaps_[kPhaseTaps][kMaxFactor] = {};  // tap k of every phase, unity DC gain each
    // Up and down at the oversampled rate as one filter per phase: tap k of every phase; and
    // the same for the positions of roundTripAll.
    double roundTripTaps_[kRoundTripTaps][kMaxFactor] = {};
    double roundTripAllTaps_[kRoundTripTaps][kMaxFactor] = {};
    int roundTripFactor_ = 1;
    // Histories are stored twice so that a run of consecutive entries never wraps. The up
    // history keeps the 32 newest inputs, for the round trip.
    double upHistory_[2 * kRoundTripTaps] = {};
    int upIndex_ = 0;
    double downHistory_[2 * kMaxTaps] = {};
    int downIndex_ = 0;
};

}  // namespace ostrel::dsp
