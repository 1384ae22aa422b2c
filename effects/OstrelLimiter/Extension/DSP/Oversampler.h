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
    // The most base-rate frames one block call takes.
    static constexpr int kMaxBlockFrames = 32;

    // factor 2, 4 or 8; anything else means 1 (pass-through). Clears both histories.
    void prepare(int factor);
    // Fills taps[0..tapCount) with the unity-DC prototype low-pass centred on `centre`.
    void design(double* taps, double centre) const;
    void clear();

    int factor() const { return factor_; }
    int tapCount() const { return tapCount_; }

    // `frames` (≤ kMaxBlockFrames) base-rate samples in, factor() sub-samples out for each
    // (sub[f x factor() + j], newest last). The phases run side by side, each summed in four
    // interleaved partial sums.
    void upBlock(const float* x, int frames, float* sub);
    void up(float x, float* sub) { upBlock(&x, 1, sub); }

    // After upBlock(): what the down-sampling filter, run at the oversampled rate, makes of the
    // sub-samples upBlock() gave for the newest base-rate samples, computed straight from those
    // (the two filters in one, 32 taps a phase), about 8 base-rate samples back, for each of the
    // last `frames` base-rate samples, oldest first (at most those of the last upBlock()).
    // roundTripLast is the value of the position of the last sub-sample, which downBlock() will
    // output. roundTripAll fills roundTripFactor() values evenly spaced over the base-rate period:
    // four of them at every factor (from the 4x design, the same prototype in continuous time), as
    // many as a true-peak meter reads; at factor 2 they fall between the sub-samples too, at factor
    // 8 on every second one. Factor 1: not used.
    void roundTripAllBlock(int frames, double* v) const;  // v[f x roundTripFactor() + j]
    void roundTripLastBlock(int frames, double* v) const;
    void roundTripAll(double* v) const { roundTripAllBlock(1, v); }
    double roundTripLast() const {
        double v;
        roundTripLastBlock(1, &v);
        return v;
    }
    int roundTripFactor() const { return roundTripFactor_; }

    // frames x factor() sub-samples in (oldest first), `frames` (≤ kMaxBlockFrames) base-rate
    // samples out: the prototype's taps in eight interleaved partial sums (tap i into sum i mod
    // 8) added pairwise at the end, so the sums run side by side instead of as one chain of
    // tapCount() additions.
    void downBlock(const float* sub, int frames, float* out);
    // downBlock() for two channels of the same factor at once, each load of the taps serving
    // both: the same outputs.
    static void downBlockPair(Oversampler& a, Oversampler& b, const float* subA, const float* subB,
                              int frames, float* outA, float* outB);
    float down(const float* sub) {
        float y;
        downBlock(sub, 1, &y);
        return y;
    }

private:
    // Appends frames x factor() sub-samples to the down history; returns the newest of the
    // first frame.
    const double* toDownLine(const float* sub, int frames);

    int factor_ = 1;
    int tapCount_ = kPhaseTaps;
    // The prototype with each run of four taps reversed: down-sampling reads its history oldest
    // first, four at a time, so tap i meets the sub-sample i back in a lane of its own sum.
    alignas(32) double prototypeByFours_[kMaxTaps] = {};
    // Tap k of every phase, unity DC gain each.
    alignas(32) double phaseTaps_[kPhaseTaps][kMaxFactor] = {};
    // Up and down at the oversampled rate as one filter per phase: tap k of every phase; and
    // the same for the positions of roundTripAll.
    double roundTripTaps_[kRoundTripTaps][kMaxFactor] = {};
    alignas(32) double roundTripAllTaps_[kRoundTripTaps][kMaxFactor] = {};
    int roundTripFactor_ = 1;

    // Histories, oldest first: the newest samples the filters still reach, then those of the
    // blocks since; moved to the front when the next block would not fit. The up history keeps
    // the 32 newest inputs, for the round trip.
    static constexpr int kLineFrames = 2 * kMaxBlockFrames;
    static constexpr int kUpKept = kRoundTripTaps - 1;
    double upLine_[kUpKept + kLineFrames] = {};
    int upEnd_ = kUpKept;  // one past the newest input
    // The down history keeps one sample more than the filter reaches, so that at factors 4 and 8
    // its reads of four start on a vector's boundary (it and the taps are aligned for that).
    static constexpr int kDownKept = kMaxTaps;
    alignas(32) double downLine_[kDownKept + kLineFrames * kMaxFactor] = {};
    int downEnd_ = kDownKept;
};

}  // namespace ostrel::dsp
